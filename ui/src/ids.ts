// Ids the page makes: a short prefix and the current time in milliseconds.
export const ID_PREFIXES = {
  session: 'session-',
  branch: 'branch-',
  agent: 'agent-',
  app: 'app-',
  customModel: 'custom-',
  workspace: 'ws-',
} as const;

export function makeId(prefix: string, now: number = Date.now()): string {
  return prefix + now;
}

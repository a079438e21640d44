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

/** makeId's id, or with "-1", "-2"… after it while one of `taken` has it (two made within one millisecond). */
export function makeUniqueId(prefix: string, now: number, taken: readonly { id: string }[]): string {
  let id = makeId(prefix, now);
  for (let n = 1; taken.some((x) => x.id === id); n++) id = `${makeId(prefix, now)}-${n}`;
  return id;
}

// The two globals the desktop shell injects at document start. Every bridge
// access of the page goes through this module.
export const INTERNAL_BRIDGE_GLOBAL = '__QUORVANE_INTERNALS__';
export const PUBLIC_API_GLOBAL = '__QUORVANE__';

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void>;
}

function globalsOf(): Record<string, unknown> | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as Record<string, unknown>);
}

export function isNativeShell(): boolean {
  const w = globalsOf();
  return !!w && (w[INTERNAL_BRIDGE_GLOBAL] != null || w[PUBLIC_API_GLOBAL] != null);
}

function isBridge(value: unknown): value is ShellBridge {
  return (
    !!value &&
    typeof (value as ShellBridge).invoke === 'function' &&
    typeof (value as ShellBridge).listen === 'function'
  );
}

/** The bridge object to call: the internal one first, else the public API. */
export function shellBridge(): ShellBridge | null {
  const w = globalsOf();
  if (!w) return null;
  for (const name of [INTERNAL_BRIDGE_GLOBAL, PUBLIC_API_GLOBAL]) {
    if (isBridge(w[name])) return w[name];
  }
  return null;
}

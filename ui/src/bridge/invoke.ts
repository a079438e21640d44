import { isNativeShell, shellBridge, type ShellEvent } from '../shell';

export type CommandArgs = Record<string, unknown>;

function noBridge(): Error {
  return new Error('The desktop bridge is not available in this window.');
}

/** The raw bridge call for views that talk to the backend directly. */
export function invoke<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(noBridge());
  return bridge.invoke(command, args) as Promise<T>;
}

/**
 * A bridge call inside the shell; outside it, an immediate rejection naming the
 * command, so the page keeps working on its local fallbacks in a plain browser.
 */
export function invokeOrPreview<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  if (!isNativeShell()) return Promise.reject(new Error(`Browser preview mode: ${command}`));
  return invoke<T>(command, args);
}

/** The settings page's form of the wrapper: the rejection does not name the command. */
export function invokeOrPreviewBare<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  if (!isNativeShell()) return Promise.reject(new Error('Browser preview mode'));
  return invoke<T>(command, args);
}

/** Subscribes to a backend event; outside the shell the subscription does nothing. */
export async function listenOrNoop(
  event: string,
  handler: (e: ShellEvent) => void,
): Promise<() => void> {
  const bridge = shellBridge();
  if (!isNativeShell() || !bridge) return () => {};
  return bridge.listen(event, handler);
}

/** The text of a rejection: the shell rejects with the error text itself. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

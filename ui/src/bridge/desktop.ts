// Desktop integration the window shell offers beside the command bridge
// (`window.__QUORVANE_INTERNALS__.desktop`): the login autostart entry of the installed program.
// Outside the shell there is no desktop to integrate with, and every call rejects.
import { INTERNAL_BRIDGE_GLOBAL } from '../shell';

export interface DesktopChannel {
  /** Whether an autostart entry for this program exists. */
  launchOnStartup(): Promise<boolean>;
  /** Writes (true) or removes (false) the autostart entry; answers whether it is now present. */
  setLaunchOnStartup(enabled: boolean): Promise<boolean>;
}

const PREVIEW_ERROR = 'Browser preview mode';

function isChannel(value: unknown): value is DesktopChannel {
  const c = value as Record<string, unknown> | null | undefined;
  return !!c && typeof c.launchOnStartup === 'function' && typeof c.setLaunchOnStartup === 'function';
}

export function desktopChannel(): DesktopChannel | null {
  const internals = (globalThis as Record<string, unknown>)[INTERNAL_BRIDGE_GLOBAL] as { desktop?: unknown } | undefined;
  return isChannel(internals?.desktop) ? internals.desktop : null;
}

export function setLaunchOnStartup(enabled: boolean): Promise<boolean> {
  const channel = desktopChannel();
  return channel ? channel.setLaunchOnStartup(enabled) : Promise.reject(new Error(PREVIEW_ERROR));
}

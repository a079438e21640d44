// What the office suite hands its tool modules; tools import this, never the registry that loads them.
//
// Contract for a tool module:
// - It exports one component taking `OfficeToolProps`. `showToast` is the suite's single status toast;
//   `setFileHooks` lets a tool that handles the bar's New, Open or Save itself take them over while it
//   is mounted (the suite calls the hook instead of sending the "rozevazavi-file-action" event; it still
//   shows "Started new <tool> workspace" after New). Tools without hooks hear the bar through that window
//   event ({tool, action, name, content}) if they care.
// - A row with `keepMounted` stays mounted (hidden) after its first use while the suite lives, so its
//   unsaved view state survives tool switches; it gets `active: false` while hidden and must not react
//   to page-wide keys then.
// - A row with `openByEvent` gets the bar's Open as the event without a file (it opens its own picker);
//   other tools without an open hook get the universal text-file input.

export type FileAction = 'new' | 'open' | 'save';
export type OfficeFileHooks = Partial<Record<FileAction, () => void>>;

/** What the suite hands every tool. */
export interface OfficeToolProps {
  /** Shows the suite's status toast ("✨" is added by the suite) and clears it after `ms`. */
  showToast: (message: string, ms: number) => void;
  /** Takes over the bar's actions for this tool while mounted; null gives them back. */
  setFileHooks?: (hooks: OfficeFileHooks | null) => void;
  /** False while a kept-mounted tool is hidden behind another one. */
  active?: boolean;
}

/** The page-wide event through which the bar reaches tools without their own file handling. */
export const FILE_ACTION_EVENT = 'rozevazavi-file-action';

export interface FileActionDetail {
  tool: string;
  action: FileAction;
  name?: string;
  content?: string;
}

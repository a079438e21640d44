// The custom apps' rules: which addresses may be framed or opened, the editor's records, the
// simulated agent's answer and the notes page's figures.
import type { CustomApp } from '../../nav/appGroups';
import { endpoint } from '../../endpoints';
import { graphemeLength } from '../../text/length';
import { maybe, oneOf, record, str, type Shape } from '../../storage/shapes';

export type AppType = CustomApp['type'];

export const APP_TYPES: readonly { value: AppType; label: string; category: string }[] = [
  { value: 'web', label: 'Web App (Embedded URL)', category: 'Web Tool' },
  { value: 'agent', label: 'Custom AI Agent', category: 'Agent' },
  { value: 'doc', label: 'Private Notes Workspace', category: 'Notes' },
];

export const defaultCategory = (type: AppType) => APP_TYPES.find((t) => t.value === type)?.category ?? 'Web Tool';

/** Apps as the root hands them over; a record without the basics is not shown. */
export const appShape: Shape<CustomApp> = record<CustomApp>({
  id: str,
  createdAt: (v) => (typeof v === 'string' ? v : ''),
  name: str,
  icon: (v) => (typeof v === 'string' ? v : ''),
  category: (v) => (typeof v === 'string' ? v : ''),
  description: maybe(str),
  type: oneOf('web', 'agent', 'doc'),
  url: maybe(str),
  systemPrompt: maybe(str),
  notes: maybe(str),
  accentColor: maybe(str),
});

/** The address a web app page shows when its app has none. */
export const defaultAppAddress = () => endpoint('custom_app_default');

export type FrameCheck = { ok: true; href: string } | { ok: false; reason: string };

/**
 * Whether an address may be shown in the app frame: only http(s) pages of another origin. A frame of
 * the page's own origin would run with the page's rights (the frame allows scripts and same-origin),
 * and javascript:, data:, blob: and file: addresses would run or read inside the page. The address is
 * parsed as the browser will (blanks trimmed, tabs and line breaks dropped, scheme case folded), and
 * the frame gets the parsed form.
 */
export function frameAddress(text: string, pageOrigin: string): FrameCheck {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return { ok: false, reason: 'This is not a web address.' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { ok: false, reason: `${url.protocol} addresses are not opened here; only http:// and https:// pages are.` };
  }
  if (url.origin === pageOrigin) {
    return { ok: false, reason: "This app's own pages are not opened inside an app frame." };
  }
  return { ok: true, href: url.href };
}

/** The address "Open External" may open: http(s) only. */
export function externalAddress(text: string): string | null {
  try {
    const url = new URL(text.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export interface EditorFields {
  name: string;
  icon: string;
  type: AppType;
  category: string;
  url: string;
  systemPrompt: string;
  description: string;
}

export function createFields(): EditorFields {
  return { name: '', icon: '⚡', type: 'web', category: 'Web Tool', url: 'https://', systemPrompt: '', description: '' };
}

export function editFields(app: CustomApp): EditorFields {
  return {
    name: app.name,
    icon: app.icon,
    type: app.type,
    category: app.category || 'Custom',
    url: app.url ?? '',
    systemPrompt: app.systemPrompt ?? '',
    description: app.description ?? '',
  };
}

/** A new app from the editor; undefined while the name is blank. */
export function createdApp(f: EditorFields, now: Date): CustomApp | undefined {
  const name = f.name.trim();
  if (!name) return undefined;
  const app: CustomApp = {
    id: `app-${now.getTime()}`,
    name,
    icon: f.icon.trim() || '⚡',
    category: f.category.trim() || defaultCategory(f.type),
    type: f.type,
    createdAt: now.toISOString(),
  };
  if (f.description.trim()) app.description = f.description.trim();
  if (f.type === 'web') app.url = f.url.trim();
  if (f.type === 'agent') app.systemPrompt = f.systemPrompt.trim();
  if (f.type === 'doc') app.notes = `# ${name}\n\n`;
  return app;
}

/** The stored app with the editor's changes; undefined while the name is blank. */
export function editedApp(app: CustomApp, f: EditorFields): CustomApp | undefined {
  const name = f.name.trim();
  if (!name) return undefined;
  const next: CustomApp = {
    ...app,
    name,
    icon: f.icon.trim() || '⚡',
    category: f.category.trim() || app.category,
    description: f.description.trim() || undefined,
    type: f.type,
  };
  if (f.type === 'web') next.url = f.url.trim();
  if (f.type === 'agent') next.systemPrompt = f.systemPrompt.trim();
  return next;
}

export type GalleryFilter = 'all' | AppType;
export const GALLERY_FILTERS: readonly { id: GalleryFilter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'web', label: 'Web' },
  { id: 'agent', label: 'Agent' },
  { id: 'doc', label: 'Notes' },
];

export function galleryApps(apps: readonly CustomApp[], filter: GalleryFilter, search: string): CustomApp[] {
  const needle = search.trim().toLowerCase();
  return apps.filter(
    (a) =>
      (filter === 'all' || a.type === filter) &&
      (!needle ||
        a.name.toLowerCase().includes(needle) ||
        (a.description ?? '').toLowerCase().includes(needle) ||
        a.category.toLowerCase().includes(needle)),
  );
}

export const NOTES_PREFIX = 'quorvane_custom_app_notes_';
export const notesKey = (id: string) => NOTES_PREFIX + id;

/** The notes a notes page opens with: the stored ones, else the app's own, else a starter text. */
export function initialNotes(app: CustomApp, stored: string | null): string {
  if (stored !== null) return stored;
  if (app.notes) return app.notes;
  return `# ${app.name}\n\nEnter your custom notes, instructions, or documentation.`;
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

/** Characters as people see them (an emoji counts one). */
export const characterCount = (text: string) => graphemeLength(text);

export const AGENT_DEFAULT_INSTRUCTIONS = 'You are a tailored private agent assisting the user with specialized tasks.';

/** The simulated agent's answer; no model is asked. */
export function agentOutput(name: string | undefined, prompt: string, instructions: string | undefined): string {
  return [
    `[Agent Response: ${name || 'Custom Agent'}]`,
    '',
    `Based on your prompt: "${prompt}"`,
    '',
    'Execution verified by local Quorvane sandbox environment.',
    `System Prompt Applied: "${instructions || 'Autonomous edge specialist'}"`,
    '',
    'Task completed locally with zero cloud leakage.',
  ].join('\n');
}

export const AGENT_RUN_MS = 700;

export const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals';
export const FRAME_ALLOW = 'clipboard-read; clipboard-write; camera; microphone; geolocation';

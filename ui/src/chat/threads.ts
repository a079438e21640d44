import type { ChatThreadRecord } from '../bridge/records';
import { cutGraphemes, graphemeLength } from '../text/length';
import type { UiMessage, UiThread } from './types';

export const DEFAULT_THREAD_ID = 'default-session';
export const DEFAULT_THREAD_TITLE = 'New chat';
const FIRST_MESSAGE_TITLE_LENGTH = 25;
const FORK_TITLE_LENGTH = 18;

/** Title of a thread made with "New Chat" when `count` threads exist. */
export function newThreadTitle(count: number): string {
  return `New chat (${count + 1})`;
}

/** Title a thread takes from its first message (lengths in user-perceived characters). */
export function firstMessageTitle(text: string): string {
  return graphemeLength(text) > FIRST_MESSAGE_TITLE_LENGTH ? `${cutGraphemes(text, FIRST_MESSAGE_TITLE_LENGTH)}...` : text;
}

/** Title of a branch forked from a thread with this title. */
export function forkTitle(title: string | undefined): string {
  const base = cutGraphemes((title || 'Session').replace(/^🌿\s*/u, ''), FORK_TITLE_LENGTH);
  return `🌿 ${base} (Branch)`;
}

/** The title a rename commits, or null when it changes nothing. */
export function renamedTitle(text: string): string | null {
  const trimmed = text.trim();
  return trimmed ? trimmed : null;
}

function toUiRole(role: string): UiMessage['role'] {
  return role === 'user' ? 'user' : 'assistant';
}

export function threadsFromRecords(records: ChatThreadRecord[]): UiThread[] {
  return records.map((record) => ({
    id: record.id,
    title: record.title,
    createdAt: record.created_at,
    messages: (record.messages ?? []).map((m) => ({ role: toUiRole(m.role), content: m.content })),
  }));
}

export function messagesFromHistory(history: { role: string; content: string }[]): UiMessage[] {
  return history.map((m) => ({ role: toUiRole(m.role), content: m.content }));
}

/** Case-insensitive title filter of the history panel and the sidebar. */
export function filterThreads(threads: UiThread[], query: string): UiThread[] {
  const q = query.toLowerCase();
  return q ? threads.filter((t) => t.title.toLowerCase().includes(q)) : threads;
}

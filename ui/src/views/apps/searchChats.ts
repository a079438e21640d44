// The conversation search's rules over the root's threads.
import type { UiThread } from '../../chat/types';

export const QUICK_FILTERS = ['Rust', 'Solana Escrow', 'Medical Folding', 'God Mode', 'Ollama', 'Tokenomics'];

export const isBranch = (t: UiThread) => t.id.startsWith('branch-') || t.title.includes('🌿');

/** The title as listed: without a leading branch mark and its blanks. */
export const shownTitle = (title: string) => title.replace(/^🌿\s*/u, '');

export function matchingThreads(threads: readonly UiThread[], search: string): UiThread[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...threads];
  return threads.filter(
    (t) => t.title.toLowerCase().includes(query) || t.messages.some((m) => m.content.toLowerCase().includes(query)),
  );
}

export const messageCount = (n: number) => `${n} msg${n === 1 ? '' : 's'}`;

export function lastMessage(t: UiThread): string {
  return t.messages.length ? t.messages[t.messages.length - 1].content : 'Empty session';
}

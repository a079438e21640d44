// What the page reads of a turn the backend's local engines answer (chat_with_ai): the id it runs
// under so that Stop can end it, the notice that follows an answer the store refused, and the
// failure of an engine that was reached but gave no answer.

/** A fresh id for one chat_with_ai call. */
export function newTurnId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return `turn-${[...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

const NOT_SAVED = /\n\n\*\[This turn could not be saved: ([^\n]*)\]\*$/;

/** The notice the page shows when a turn's messages could not be stored. */
export function notSavedNotice(cause: string): string {
  return `This turn could not be saved: ${cause}`;
}

/** The backend's answer split into the reply and, when the store refused the turn, the cause. */
export function splitSaveNotice(answer: string): { reply: string; notSaved: string | null } {
  const match = NOT_SAVED.exec(answer);
  if (!match) return { reply: answer, notSaved: null };
  return { reply: answer.slice(0, match.index), notSaved: match[1] };
}

const ENGINE_FAILED = 'LOCAL_MODEL_FAILED: ';

/** The cause when the backend reached a local engine that gave no answer; null for any other rejection. */
export function engineFailure(error: unknown): string | null {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text.startsWith(ENGINE_FAILED) ? text.slice(ENGINE_FAILED.length) : null;
}

/** The answer shown (and stored) when the local engine was reached but failed, and nothing else answered. */
export function engineFailureNotice(label: string, cause: string): string {
  return `[Local AI Error — ${label}]\n\nThe local engine was reached but could not answer: ${cause}`;
}

// Reply ratings kept on this machine as preference pairs (chosen / rejected) with personal data
// scrubbed. Nothing here sends them anywhere.
import { redactPii } from '../cloud/redact';
import { setItemOrReport } from '../storage/storageFull';
import { classifyLane, type SpecialistLane } from './lanes';

export const FEEDBACK_KEY = 'quorvane_optin_dpo_feedback_v1';
export const FEEDBACK_LIMIT = 200;
// Each stored text is capped so that 200 samples stay well inside the storage quota.
export const FEEDBACK_TEXT_LIMIT = 2000;

export type FeedbackRating = 'up' | 'down';

export interface FeedbackSample {
  eval_group_id: string;
  kind: 'user_feedback_dpo';
  track: SpecialistLane;
  rating: FeedbackRating;
  prompt: string;
  chosen: string;
  rejected: string;
  source: 'quorvane-desktop-optin-feedback';
  timestamp_utc: string;
}

export const FALLBACK_CHOSEN = 'Answer concisely, follow instructions accurately, and avoid repetition loops or ungrounded claims.';
export const FALLBACK_REJECTED = 'Unhelpful, off-topic, or unverified response.';

/** At most `limit` code points, never splitting a surrogate pair. */
export function capCodePoints(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return Array.from(text).slice(0, limit).join('');
}

function scrub(text: string): string {
  return capCodePoints(redactPii(text.trim()), FEEDBACK_TEXT_LIMIT);
}

function isSample(value: unknown): value is FeedbackSample {
  const s = value as FeedbackSample | null;
  return !!s && typeof s === 'object' && typeof s.eval_group_id === 'string' && typeof s.prompt === 'string';
}

export function readFeedbackSamples(): FeedbackSample[] {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage?.getItem(FEEDBACK_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter(isSample) : [];
  } catch {
    return [];
  }
}

export interface FeedbackInput {
  id: string;
  prompt: string;
  reply: string;
  rating: FeedbackRating;
  workspaceId?: string;
}

export function recordReplyFeedback(input: FeedbackInput, now: Date = new Date()): FeedbackSample[] {
  const current = readFeedbackSamples();
  const prompt = scrub(input.prompt);
  const reply = scrub(input.reply);
  if (!prompt || !reply) return current;
  const up = input.rating === 'up';
  const sample: FeedbackSample = {
    eval_group_id: `desktop-fb-${input.id}`,
    kind: 'user_feedback_dpo',
    track: classifyLane(prompt, input.workspaceId),
    rating: input.rating,
    prompt,
    chosen: up ? reply : FALLBACK_CHOSEN,
    rejected: up ? FALLBACK_REJECTED : reply,
    source: 'quorvane-desktop-optin-feedback',
    timestamp_utc: now.toISOString(),
  };
  const list = [sample, ...current.filter((s) => s.eval_group_id !== sample.eval_group_id)].slice(0, FEEDBACK_LIMIT);
  setItemOrReport(FEEDBACK_KEY, JSON.stringify(list));
  return list;
}

import { beforeEach, describe, expect, it } from 'vitest';
import {
  FALLBACK_CHOSEN,
  FALLBACK_REJECTED,
  FEEDBACK_KEY,
  FEEDBACK_LIMIT,
  FEEDBACK_TEXT_LIMIT,
  readFeedbackSamples,
  recordReplyFeedback,
} from '../src/chat/feedback';
import { STORAGE_FULL_EVENT } from '../src/storage/storageFull';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});

const NOW = new Date('2025-01-31T12:00:00.000Z');

describe('reply feedback', () => {
  it('stores a scrubbed preference pair, newest first', () => {
    const list = recordReplyFeedback(
      { id: 't-1', prompt: ' write to jane@example.com or 555-123-4567 ', reply: 'SSN 123-45-6789, key sk-abcdefghijklmnopqrst', rating: 'up' },
      NOW,
    );
    expect(list).toHaveLength(1);
    expect(list[0]).toEqual({
      eval_group_id: 'desktop-fb-t-1',
      kind: 'user_feedback_dpo',
      track: 'office_comms',
      rating: 'up',
      prompt: 'write to [REDACTED_EMAIL] or [REDACTED_PHONE]',
      chosen: 'SSN [REDACTED_SSN], key [REDACTED_API_KEY]',
      rejected: FALLBACK_REJECTED,
      source: 'quorvane-desktop-optin-feedback',
      timestamp_utc: '2025-01-31T12:00:00.000Z',
    });
    expect(Object.keys(JSON.parse(storage.getItem(FEEDBACK_KEY) as string)[0])).toEqual(Object.keys(list[0]));
  });

  it('rating the same reply again swaps the pair in place', () => {
    recordReplyFeedback({ id: 'a', prompt: 'p', reply: 'r', rating: 'up' }, NOW);
    recordReplyFeedback({ id: 'b', prompt: 'p', reply: 'r', rating: 'up' }, NOW);
    const list = recordReplyFeedback({ id: 'a', prompt: 'p', reply: 'r', rating: 'down' }, NOW);
    expect(list.map((s) => s.eval_group_id)).toEqual(['desktop-fb-a', 'desktop-fb-b']);
    expect([list[0].chosen, list[0].rejected]).toEqual([FALLBACK_CHOSEN, 'r']);
  });

  it('stores nothing for a reply without a prompt', () => {
    expect(recordReplyFeedback({ id: 'x', prompt: '  ', reply: 'r', rating: 'up' })).toEqual([]);
    expect(storage.getItem(FEEDBACK_KEY)).toBeNull();
  });

  it('keeps 200 samples and drops the oldest', () => {
    for (let i = 0; i <= FEEDBACK_LIMIT; i++) recordReplyFeedback({ id: `m${i}`, prompt: 'p', reply: 'r', rating: 'up' }, NOW);
    const list = readFeedbackSamples();
    expect(list).toHaveLength(FEEDBACK_LIMIT);
    expect(list[0].eval_group_id).toBe(`desktop-fb-m${FEEDBACK_LIMIT}`);
    expect(list.some((s) => s.eval_group_id === 'desktop-fb-m0')).toBe(false);
  });

  it('caps the stored text without splitting a character, and reports a refused write', () => {
    const long = '😀'.repeat(FEEDBACK_TEXT_LIMIT + 50);
    const [sample] = recordReplyFeedback({ id: 'big', prompt: long, reply: long, rating: 'down' }, NOW);
    expect(Array.from(sample.prompt)).toHaveLength(FEEDBACK_TEXT_LIMIT);
    expect(sample.prompt.endsWith('😀')).toBe(true);

    const reported: string[] = [];
    const target = new EventTarget();
    Object.defineProperty(globalThis, 'window', { value: target, configurable: true });
    target.addEventListener(STORAGE_FULL_EVENT, (e) => reported.push((e as CustomEvent<{ key: string }>).detail.key));
    storage.failWrites = true;
    recordReplyFeedback({ id: 'refused', prompt: 'p', reply: 'r', rating: 'up' }, NOW);
    expect(reported).toEqual([FEEDBACK_KEY]);
    delete (globalThis as { window?: unknown }).window;
  });

  it('reads an unreadable list as empty', () => {
    storage.setItem(FEEDBACK_KEY, '{bad');
    expect(readFeedbackSamples()).toEqual([]);
    storage.setItem(FEEDBACK_KEY, '{"a":1}');
    expect(readFeedbackSamples()).toEqual([]);
  });
});

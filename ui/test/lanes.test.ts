import { describe, expect, it } from 'vitest';
import { classifyLane, isRepetitionLoop, LANE_TOKEN_BUDGETS } from '../src/chat/lanes';

describe('specialist lanes', () => {
  it.each([
    ['Fix this bug in my email template', undefined, 'coding_tools'],
    ['Summarize the attached PDF', undefined, 'grounded_rag'],
    ['Write a memo', undefined, 'office_comms'],
    ['hello', undefined, 'assistant_triage'],
    ['decode this', undefined, 'coding_tools'],
    ['a postscript note', undefined, 'coding_tools'],
    ['more storage', undefined, 'grounded_rag'],
    ['hello', 'open-source', 'grounded_rag'],
    ['python please', 'open-source', 'coding_tools'],
    ['DRAFT A LETTER', undefined, 'office_comms'],
  ])('%j in %j is %s', (prompt, workspace, lane) => {
    expect(classifyLane(prompt, workspace)).toBe(lane);
  });

  it('budgets the reply length per lane', () => {
    expect(LANE_TOKEN_BUDGETS).toEqual({ office_comms: 1024, coding_tools: 1536, grounded_rag: 1024, assistant_triage: 768 });
  });
});

describe('repetition guard', () => {
  const sentence = 'The quick brown fox jumps over the lazy dog now. '; // 49 characters
  const distinct = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(0x4e00 + i)).join('');

  it.each([
    ['179 repeated characters', 'ab'.repeat(89) + 'a', false],
    ['a 60-character sentence four times', (sentence + 'x'.repeat(11)).repeat(4), true],
    ['360 distinct characters', distinct(360), false],
    ['a loop early in a long reply that moved on', sentence.repeat(5) + distinct(400), false],
    ['white space only', ' '.repeat(400), false],
    ['a loop at the end of a long reply', distinct(2000) + sentence.repeat(4), true],
  ])('%s: %s', (_name, text, loop) => {
    expect(isRepetitionLoop(text)).toBe(loop);
  });
});

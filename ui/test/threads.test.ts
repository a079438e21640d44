import { describe, expect, it } from 'vitest';
import { filterThreads, firstMessageTitle, forkTitle, newThreadTitle, renamedTitle, threadsFromRecords } from '../src/chat/threads';
import { ID_PREFIXES, makeId } from '../src/ids';

describe('ids', () => {
  it('are the prefix and the milliseconds', () => {
    expect(makeId(ID_PREFIXES.session, 1700000000123)).toBe('session-1700000000123');
  });

  it.each([
    ['session', 'session-'],
    ['branch', 'branch-'],
    ['agent', 'agent-'],
    ['app', 'app-'],
    ['customModel', 'custom-'],
    ['workspace', 'ws-'],
  ] as const)('%s prefix is %s', (name, prefix) => {
    expect(ID_PREFIXES[name]).toBe(prefix);
  });
});

describe('thread titles', () => {
  it.each([
    [0, 'New chat (1)'],
    [2, 'New chat (3)'],
  ])('a new thread among %i is titled %s', (count, title) => {
    expect(newThreadTitle(count)).toBe(title);
  });

  it.each([
    ['Short question', 'Short question'],
    ['x'.repeat(25), 'x'.repeat(25)],
    ['Exactly twenty-six chars!!', 'Exactly twenty-six chars!...'],
  ])('first message %j titles the thread %j', (text, title) => {
    expect(firstMessageTitle(text)).toBe(title);
  });

  it.each([
    ['🌿 Budget review for the next quarter (Branch)', '🌿 Budget review for  (Branch)'],
    ['Trip', '🌿 Trip (Branch)'],
    ['', '🌿 Session (Branch)'],
    [undefined, '🌿 Session (Branch)'],
  ])('forking %j gives %j', (title, fork) => {
    expect(forkTitle(title)).toBe(fork);
  });

  it.each([
    ['   ', null],
    [' Plans ', 'Plans'],
  ])('renaming to %j commits %j', (text, title) => {
    expect(renamedTitle(text)).toBe(title);
  });
});

it('turns store records into page threads', () => {
  const threads = threadsFromRecords([
    { id: 't1', title: 'A', created_at: '09:00', messages: [{ role: 'user', content: 'hi', thread_id: 't1' }, { role: 'assistant', content: 'yo', thread_id: 't1' }] },
  ]);
  expect(threads).toEqual([{ id: 't1', title: 'A', createdAt: '09:00', messages: [{ role: 'user', content: 'hi' }, { role: 'assistant', content: 'yo' }] }]);
  expect(filterThreads(threads, 'a')).toHaveLength(1);
  expect(filterThreads(threads, 'b')).toHaveLength(0);
});

import { beforeEach, describe, expect, it } from 'vitest';
import {
  NOTEBOOKS_KEY,
  SAMPLE_NOTEBOOKS,
  appendBlock,
  badgeFor,
  deleteNotebook,
  enginePrompt,
  extensionFor,
  firstFencedBlock,
  newNotebook,
  readNotebooks,
  relayPrompt,
  todayUtc,
  type Notebook,
} from '../src/views/coding/notebooks';
import { isStartReport, outcomeText, preparedOutput, readReport, TIMEOUT_TEXT } from '../src/views/coding/runner';
import { installStorage, type MemoryStorage } from './fakeStorage';

describe('fenced blocks', () => {
  it.each([
    ['```rust\nfn a() {}\n```', 'fn a() {}\n'],
    ['text\n```\nplain\n```', 'plain\n'],
    ['```ts\none\n```\n\n```ts\ntwo\n```', 'one\n'],
    ['```ts const x = 1```', null],
    ['```c++\nint x;\n```', null],
    ['no fence at all', null],
    ['```js\nunclosed', null],
    ['``` js\nspace before the word\n```', null],
    ['```\n```', ''],
  ])('%j', (reply, code) => {
    expect(firstFencedBlock(reply)).toBe(code);
  });

  it('appends the first non-empty block, trimmed, after a blank line', () => {
    expect(appendBlock('// file', 'Here:\n```ts\n  const a = 1;\n\n```\nand\n```ts\nsecond\n```')).toBe('// file\n\nconst a = 1;');
    expect(appendBlock('// file', '```ts\n   \n```')).toBeNull();
    expect(appendBlock('// file', '<script>alert(1)</script>')).toBeNull();
  });
});

describe('notebooks', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installStorage();
  });

  it.each([
    ['Rust', 'rs', 'RS'],
    ['TypeScript', 'ts', 'TS'],
    ['Python', 'py', 'PY'],
    ['Solidity', 'sol', 'TS'],
    ['Markdown', 'md', 'TS'],
    ['Cobol', 'md', 'TS'],
  ])('%s: extension %s, badge %s', (language, ext, badge) => {
    expect(extensionFor(language)).toBe(ext);
    expect(badgeFor(language)).toBe(badge);
  });

  const good = { id: 'g', title: 'G', language: 'Rust', content: 'x', updatedAt: '2026-01-01' };
  it.each([
    ['missing', null, SAMPLE_NOTEBOOKS.map((n) => n.id), false],
    ['not JSON', '[{', SAMPLE_NOTEBOOKS.map((n) => n.id), false],
    ['an object', '{"id":"x"}', SAMPLE_NOTEBOOKS.map((n) => n.id), false],
    ['empty', '[]', SAMPLE_NOTEBOOKS.map((n) => n.id), false],
    ['good', JSON.stringify([good, { ...good, id: 'h' }]), ['g', 'h'], true],
    [
      'mixed',
      JSON.stringify([
        { id: 'a', title: 'A', language: 'Rust', content: 'x', updatedAt: '2026-01-01' },
        { id: 'b', title: 'B', language: 'Haskell', content: 'x', updatedAt: '2026-01-01' },
        { id: 'c', title: 3, language: 'Rust', content: 'x', updatedAt: '2026-01-01' },
        { id: 'a', title: 'A again', language: 'Python', content: 'y', updatedAt: '2026-01-02' },
      ]),
      ['a'],
      false,
    ],
  ])('reads a stored list that is %s', (_, text, ids, stored) => {
    if (text !== null) storage.setItem(NOTEBOOKS_KEY, text);
    expect(readNotebooks()).toEqual({ list: expect.any(Array), stored });
    expect(readNotebooks().list.map((n) => n.id)).toEqual(ids);
  });

  it('names an untitled script by the count and stamps the date in universal time', () => {
    const late = new Date('2026-03-01T23:30:00-05:00');
    const nb = newNotebook(SAMPLE_NOTEBOOKS, '   ', 'Python', late);
    expect(nb).toEqual({
      id: `note-${late.getTime()}`,
      title: 'Script_4',
      language: 'Python',
      content: '// Script_4\n// Language: Python\n\n',
      updatedAt: '2026-03-02',
    });
    expect(todayUtc(late)).toBe('2026-03-02');
    expect(newNotebook([...SAMPLE_NOTEBOOKS, nb], 'Guard', 'Rust', late).id).toBe(`note-${late.getTime()}-1`);
  });

  it.each([
    ['the active one', 'note-2', 'note-2', 'note-1'],
    ['another one', 'note-3', 'note-2', 'note-2'],
    ['the first while it is active', 'note-1', 'note-1', 'note-2'],
  ])('deleting %s leaves the right notebook active', (_, id, active, after) => {
    const result = deleteNotebook(SAMPLE_NOTEBOOKS, id, active)!;
    expect(result.list.map((n) => n.id)).not.toContain(id);
    expect(result.activeId).toBe(after);
  });

  it('never deletes the last notebook', () => {
    expect(deleteNotebook([SAMPLE_NOTEBOOKS[0]], 'note-1', 'note-1')).toBeNull();
  });

  it('builds the engine and relay prompts around a fenced copy of the file', () => {
    const nb: Notebook = { id: 'n', title: 'Guard', language: 'TypeScript', content: 'let a = 1;', updatedAt: '2026-01-01' };
    expect(enginePrompt(nb, 'audit it')).toBe(
      'You are the Quorvane Sovereign AI Code Engineer. The user is editing a TypeScript file named "Guard".\n' +
        'Current File Contents:\n```typescript\nlet a = 1;\n```\n' +
        'Assist with high-performance code, security audits, or optimizations. If you provide code replacements or additions, format them inside standard fenced code blocks.\n\n' +
        'User Request: audit it',
    );
    expect(relayPrompt(nb, 'audit it')).toBe('File "Guard" (TypeScript):\n```typescript\nlet a = 1;\n```\n\nUser Request: audit it');
  });
});

describe('runner outputs', () => {
  it('prepares the languages that are not run here, whatever the source', () => {
    expect(preparedOutput('typescript')).toBeNull();
    expect(preparedOutput('html')).toBeNull();
    expect(preparedOutput('rust')).toMatch(/Program exited with status: 0 \(Success\)\nExecution time: .+$/);
    expect(preparedOutput('python')).toMatch(/^\[Preview Simulator — Python Output \(Not Executed Locally\)\]/);
    expect(preparedOutput('solana')).toContain('Compute Units Consumed: 1,842 of 200,000 CU');
  });

  it.each([
    [{ outcome: 'ok', logs: [] }, /\n={50}\nProgram executed cleanly with no stdout\.\n\nExit code: 0$/],
    [{ outcome: 'ok', logs: ['a', 'b'] }, /\n={50}\na\nb\n\nExit code: 0$/],
    [{ outcome: 'error', error: 'boom', logs: ['a'] }, /^a\n❌ Runtime Error: boom$/],
    [{ outcome: 'error', error: '', logs: [] }, /^❌ Runtime Error: Unknown error$/],
    [{ outcome: 'worker-error', message: '' }, /^❌ Sandbox Worker Error: Execution failed$/],
    [{ outcome: 'create-error', message: 'denied' }, /^❌ Runtime Error: denied$/],
    [{ outcome: 'timeout' }, new RegExp(`^${TIMEOUT_TEXT.replace(/[.()]/g, '\\$&')}$`)],
  ] as const)('%j', (result, text) => {
    expect(outcomeText(result as Parameters<typeof outcomeText>[0])).toMatch(text);
  });

  it.each([
    [{ type: 'quorvane-runner-result', outcome: 'ok', logs: ['x', 2, null] }, { outcome: 'ok', logs: ['x', '2', 'null'] }],
    [{ type: 'quorvane-runner-result', outcome: 'ok', logs: 'not a list' }, { outcome: 'ok', logs: [] }],
    [{ type: 'quorvane-runner-result', outcome: 'timeout' }, null],
    [{ type: 'other', outcome: 'ok', logs: [] }, null],
    ['quorvane-runner-result', null],
    [null, null],
    [{ type: 'quorvane-runner-started' }, null],
  ])('reads the report %j', (data, expected) => {
    expect(readReport(data)).toEqual(expected);
  });

  it('tells the word that the script started from a result and from anything else', () => {
    expect(isStartReport({ type: 'quorvane-runner-started' })).toBe(true);
    for (const data of [{ type: 'quorvane-runner-result', outcome: 'ok', logs: [] }, 'quorvane-runner-started', null, {}]) {
      expect(isStartReport(data)).toBe(false);
    }
  });
});

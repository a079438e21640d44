import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ingestIntoKnowledge, localSummary, MAX_INGEST_CHARS, RAG_UPDATED_EVENT, sheetToMarkdown } from '../src/knowledge/ingest';
import { readLibraryDocs, uniqueLocalId, utf8Length } from '../src/knowledge/libraryDocs';
import { INTERNAL_BRIDGE_GLOBAL } from '../src/shell';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
let events: unknown[];

function installWindow(extra: Record<string, unknown> = {}) {
  events = [];
  vi.stubGlobal('window', {
    dispatchEvent: (e: CustomEvent) => (events.push({ type: e.type, detail: e.detail }), true),
    ...extra,
  });
}

function installShell(answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  installWindow({
    [INTERNAL_BRIDGE_GLOBAL]: {
      invoke: (cmd: string, args: Record<string, unknown>) => (calls.push({ cmd, args }), answer(cmd, args)),
      listen: async () => () => {},
    },
  });
  return calls;
}

beforeEach(() => {
  storage = installStorage();
  installWindow();
});
afterEach(() => vi.unstubAllGlobals());

describe('local summaries', () => {
  it.each([
    ['notes.md', '\n\n## Budget plan\nsecond', 'doc', 10, 'Budget plan'],
    ['a.md', '   \n- * # Item one', 'doc', 3, 'Item one'],
    ['x.md', '---\n# Real title', 'doc', 3, 'Real title'],
    ['empty.md', '  \n\t\n', 'doc', 0, 'Document: empty.md'],
    ['Budget.csv', 'a,b', 'sheet', 42, 'Structured Spreadsheet (42 bytes) with financial/grid records'],
    ['main.rs', 'fn main(){}', 'code', 11, 'Developer code module (11 bytes) in rs'],
    ['Makefile', 'all:', 'code', 4, 'Developer code module (4 bytes) in Makefile'],
    ['trailing.', 'x', 'code', 1, 'Developer code module (1 bytes) in script'],
  ] as const)('%s (%s)', (name, text, category, size, expected) => {
    expect(localSummary(name, text, category, size)).toBe(expected);
  });

  it('cuts a long first line to 120 characters without splitting a pair', () => {
    expect(localSummary('a', 'x'.repeat(200), 'doc', 0)).toBe('x'.repeat(120));
    expect(localSummary('a', 'x'.repeat(119) + '😀tail', 'doc', 0)).toBe('x'.repeat(119) + '😀');
  });
});

describe('sizes and cuts', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['é', 2],
    ['€', 3],
    ['😀', 4],
  ])('UTF-8 length of %j is %i', (text, bytes) => expect(utf8Length(text)).toBe(bytes));

  it('hands out unique ids within one millisecond', () => {
    const a = uniqueLocalId([], 5_000_000);
    const b = uniqueLocalId([], 5_000_000);
    const c = uniqueLocalId([b + 1], 5_000_000);
    expect(new Set([a, b, c]).size).toBe(3);
    expect(c).toBe(b + 2);
  });
});

describe('ingestIntoKnowledge', () => {
  it('outside the shell records the document locally and says so', async () => {
    const answer = await ingestIntoKnowledge({ name: 'notes.md', content: '\n\n## Budget plan\nsecond line', category: 'doc' });
    expect(answer.success).toBe(true);
    expect(answer.message).toBe('Indexed "notes.md" into local RAG knowledge memory.');
    expect(answer.doc).toMatchObject({ name: 'notes.md', path: 'rag://doc/notes.md', summary: 'Budget plan', size_bytes: 26 });
    expect(readLibraryDocs()).toEqual([answer.doc]);
    expect(storage.keys()).toContain('quorvane_library_docs_last_saved');
    expect(events).toEqual([{ type: RAG_UPDATED_EVENT, detail: answer.doc }]);
  });

  it('treats an unknown category as "doc", path included', async () => {
    const answer = await ingestIntoKnowledge({ name: 'x.txt', content: 'hello', category: 'spreadsheet' });
    expect(answer.doc.path).toBe('rag://doc/x.txt');
    expect(answer.doc.summary).toBe('hello');
  });

  it('keeps one record per name, newest first, and distinct ids in one millisecond', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    await ingestIntoKnowledge({ name: 'notes.md', content: 'one' });
    await ingestIntoKnowledge({ name: 'other.md', content: 'two' });
    await ingestIntoKnowledge({ name: 'notes.md', content: 'three' });
    const docs = readLibraryDocs();
    expect(docs.map((d) => [d.name, d.summary])).toEqual([
      ['notes.md', 'three'],
      ['other.md', 'two'],
    ]);
    expect(docs[0].id).not.toBe(docs[1].id);
    vi.restoreAllMocks();
  });

  it('cuts the content to 100,000 characters before measuring and sending it', async () => {
    const calls = installShell(async () => null);
    const content = '  ' + 'é'.repeat(250_000) + '  ';
    const answer = await ingestIntoKnowledge({ name: 'big.txt', content });
    const sent = calls[0].args as { name: string; content: string; sizeBytes: number };
    expect(calls[0].cmd).toBe('ingest_document_data');
    expect(sent.content).toHaveLength(MAX_INGEST_CHARS);
    expect(sent.sizeBytes).toBe(2 * MAX_INGEST_CHARS);
    // An empty answer from the store: the local record stands in, with the success message.
    expect(answer.message).toBe('Successfully vectorized & indexed "big.txt" into RAG memory!');
    expect(answer.doc.size_bytes).toBe(200_000);
  });

  it('counts the 100,000 in code points, so an emoji is one and a cut never splits one', async () => {
    const calls = installShell(async () => null);
    await ingestIntoKnowledge({ name: 'e.txt', content: '😀'.repeat(60_000) });
    await ingestIntoKnowledge({ name: 'f.txt', content: 'a' + '😀'.repeat(100_000) });
    const sent = calls.map((c) => c.args.content as string);
    expect(sent[0]).toBe('😀'.repeat(60_000));
    expect([...sent[1]]).toHaveLength(MAX_INGEST_CHARS);
    expect(sent[1].endsWith('😀')).toBe(true);
    expect(calls[1].args.sizeBytes).toBe(1 + 4 * 99_999);
  });

  it("inside the shell stores the store's record", async () => {
    const record = { id: 7, name: 'n.md', path: 'n.md', size_bytes: 3, summary: 'abc', created_at: 'now', workspace_id: 'default', chunk_count: 1 };
    installShell(async () => record);
    const answer = await ingestIntoKnowledge({ name: 'n.md', content: 'abc' });
    expect(answer.doc).toEqual(record);
    expect(readLibraryDocs()).toEqual([record]);
  });

  it('a refusing store falls back to the local record without showing the refusal', async () => {
    installShell(async () => Promise.reject('database is locked'));
    const answer = await ingestIntoKnowledge({ name: 'r.md', content: 'x', category: 'code' });
    expect(answer.message).toBe('Indexed "r.md" into local RAG knowledge memory.');
    expect(answer.doc.path).toBe('rag://code/r.md');
  });

  it('drops stored entries of the wrong shape and survives a stored non-list', async () => {
    storage.setItem('quorvane_library_docs', JSON.stringify([{ id: 'x' }, 5, { id: 1, name: 'kept.md' }]));
    await ingestIntoKnowledge({ name: 'new.md', content: 'n' });
    expect(readLibraryDocs().map((d) => d.name)).toEqual(['new.md', 'kept.md']);
    storage.setItem('quorvane_library_docs', '{"not":"a list"}');
    await ingestIntoKnowledge({ name: 'again.md', content: 'n' });
    expect(readLibraryDocs().map((d) => d.name)).toEqual(['again.md']);
  });

  it('still answers success when storage is full', async () => {
    storage.failWrites = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const answer = await ingestIntoKnowledge({ name: 'q.md', content: 'x' });
    expect(answer.success).toBe(true);
    expect(events.map((e) => (e as { type: string }).type)).toContain('quorvane-storage-full');
    vi.restoreAllMocks();
  });
});

describe('sheetToMarkdown', () => {
  it('writes the header, separator and numbered rows, skipping blank ones', () => {
    const rows = [
      ['Item', ''],
      ['Rent', '1200'],
      ['', ' '],
      ['A|B', '5'],
    ];
    expect(sheetToMarkdown('Q1', rows)).toBe(
      '# Spreadsheet: Q1\n\n| Row | Item | Col B |\n|:---:|:---|:---|\n| 2 | Rent | 1200 |\n| 4 | A\\|B | 5 |\n',
    );
  });

  it.each([[[]], [undefined as unknown as string[][]]])('an empty sheet has no final line feed', (rows) => {
    expect(sheetToMarkdown('Q1', rows)).toBe('# Sheet: Q1\n(Empty Spreadsheet)');
  });

  it('counts missing rows and cells as empty', () => {
    // eslint-disable-next-line no-sparse-arrays
    const rows = [[' A ', 'B'], , ['x', undefined as unknown as string]];
    expect(sheetToMarkdown('S', rows)).toBe('# Spreadsheet: S\n\n| Row | A | B |\n|:---:|:---|:---|\n| 3 | x |  |\n');
  });
});

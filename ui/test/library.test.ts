import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LibraryDoc } from '../src/knowledge/libraryDocs';
import { readLibraryDocs } from '../src/knowledge/libraryDocs';
import { fetchWorkspaceDocs, mergeDocs, removeDoc, uploadFile } from '../src/views/library/documents';
import { formatDate, formatSize } from '../src/views/library/format';
import { buildStars, categoryOf, projectStar, rotatePoint, starAt, starVisible, START_CAMERA } from '../src/views/library/galaxy';
import { INTERNAL_BRIDGE_GLOBAL } from '../src/shell';
import { installStorage, type MemoryStorage } from './fakeStorage';

function doc(id: number, name: string, size = 100, extra: Partial<LibraryDoc> = {}): LibraryDoc {
  return { id, name, path: name, size_bytes: size, summary: '', created_at: '2025-01-31T12:00:00.000Z', ...extra };
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
  vi.stubGlobal('window', { dispatchEvent: () => true });
});
afterEach(() => vi.unstubAllGlobals());

describe('formats', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 3.25, '3.3 MB'],
    [5 * 1024 ** 3, '5 GB'],
  ])('%d bytes -> %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it('shows text that is not a date unchanged', () => {
    expect(formatDate('yesterday')).toBe('yesterday');
    expect(formatDate('2025-01-31T12:00:00.000Z')).toMatch(/2025/);
  });
});

describe('galaxy layout', () => {
  it.each([
    ['a.RS', 'code'],
    ['x.json', 'code'],
    ['r.pdf', 'pdf'],
    ['t.tsv', 'data'],
    ['c.yml', 'data'],
    ['notes.md', 'doc'],
    ['Makefile', 'doc'],
  ])('%s is %s', (name, category) => expect(categoryOf(name)).toBe(category));

  it('with no documents shows the eight seed stars, the system one included', () => {
    const stars = buildStars([]);
    expect(stars.map((s) => s.id)).toEqual(['seed-1', 'seed-2', 'seed-3', 'seed-4', 'seed-5', 'seed-6', 'seed-7', 'seed-8']);
    expect(stars[5]).toMatchObject({ category: 'system', color: '#a855f7', glowColor: 'rgba(168, 85, 247, 0.45)', dateStr: 'Local Memory' });
    expect(stars.filter((s) => starVisible(s, 'code', '')).map((s) => s.id)).toEqual(['seed-1', 'seed-3']);
    expect(stars.filter((s) => starVisible(s, 'all', '')).length).toBe(8);
  });

  it('places documents on the golden-angle sphere', () => {
    const stars = buildStars([doc(1, 'a.rs', 0), doc(2, 'b.pdf', 1_000_000), doc(3, 'c.md', 10)]);
    // First document: h = 1, ring 0, on the pole at reach 140.
    expect(stars[0]).toMatchObject({ id: 'user-1', docId: 1, category: 'code', color: '#10b981', glowColor: 'rgba(16,185,129,0.5)' });
    expect(stars[0].x).toBeCloseTo(0);
    expect(stars[0].y).toBeCloseTo(105);
    expect(stars[0].radius).toBe(6);
    expect(stars[1].radius).toBeCloseTo(Math.min(10, Math.log10(1_000_010) * 1.8));
    const g = Math.PI * (3 - Math.sqrt(5));
    const h = 1 - (2 / 3) * 2;
    const r = Math.sqrt(1 - h * h);
    expect(stars[2].x).toBeCloseTo(Math.cos(g * 2) * r * 200);
    expect(stars[2].z).toBeCloseTo(Math.sin(g * 2) * r * 200);
    expect(stars[2].summary).toBe('Indexed in local SQLite vector store.');
    // Seeds follow at index N + s.
    const seed0 = stars[3];
    expect(seed0.id).toBe('seed-1');
    expect(seed0.y).toBeCloseTo(180 * 0.7);
  });

  it('links near stars, and same-category stars a little further apart', () => {
    const stars = buildStars([doc(1, 'a.md'), doc(2, 'b.md')]);
    for (let n = 0; n < stars.length; n++) {
      for (let m = n + 1; m < stars.length; m++) {
        const d = Math.hypot(stars[n].x - stars[m].x, stars[n].y - stars[m].y, stars[n].z - stars[m].z);
        const linked = d < 145 || (stars[n].category === stars[m].category && d < 180);
        expect(stars[n].connections.includes(m)).toBe(linked);
      }
      expect(stars[n].connections.every((m) => m > n)).toBe(true);
    }
  });

  it('filters by text in the name or summary, ignoring case', () => {
    const [star] = buildStars([doc(1, 'Budget.md', 5, { summary: 'Quarterly PLAN' })]);
    expect(starVisible(star, 'all', 'plan')).toBe(true);
    expect(starVisible(star, 'all', 'BUDGET')).toBe(true);
    expect(starVisible(star, 'all', 'tax')).toBe(false);
    expect(starVisible(star, 'pdf', '')).toBe(false);
  });

  it('rotates and projects, and picks the star under the pointer', () => {
    expect(rotatePoint(1, 0, 0, { rotX: 0, rotY: 0, zoom: 420 })).toEqual({ u: 1, v: 0, w: 0 });
    const turned = rotatePoint(1, 0, 0, { rotX: 0, rotY: Math.PI / 2, zoom: 420 });
    expect(turned.u).toBeCloseTo(0);
    expect(turned.w).toBeCloseTo(1);
    const stars = buildStars([doc(1, 'a.md')]);
    const p = projectStar(stars[3], START_CAMERA, 900, 560);
    const visible = new Set(stars.map((_, i) => i));
    expect(starAt(stars, visible, START_CAMERA, 900, 560, p.sx + 3, p.sy - 3)).toBe(3);
    expect(starAt(stars, new Set(), START_CAMERA, 900, 560, p.sx, p.sy)).toBeNull();
  });
});

describe('documents', () => {
  it('merges store and page records by name and size, keeping first places', () => {
    const merged = mergeDocs([doc(1, 'a.md', 10), doc(2, 'b.md', 20)], [doc(9, 'b.md', 20, { summary: 'page' }), doc(8, 'a.md', 11)]);
    expect(merged.map((d) => [d.id, d.name])).toEqual([
      [1, 'a.md'],
      [9, 'b.md'],
      [8, 'a.md'],
    ]);
  });

  it('outside the shell uploads become page records that survive and keep other workspaces', async () => {
    const file = (name: string, text: string, type = 'text/markdown') => ({ name, type, size: text.length, text: async () => text });
    const a = await uploadFile(file('notes.md', '# Hello\nworld'), 'default');
    const b = await uploadFile(file('notes2.md', 'x'.repeat(1301)), 'coding');
    const pdf = await uploadFile(file('scan.pdf', 'binary', 'application/pdf'), 'default');
    expect(a).toMatchObject({ stored: false, doc: { path: 'rag://default/notes.md', summary: '# Hello\nworld', chunk_count: 1, workspace_id: 'default' } });
    expect(b.doc.chunk_count).toBe(3);
    expect(pdf.doc.summary).toBe('[Binary Document: scan.pdf, type: application/pdf]');
    expect((await fetchWorkspaceDocs('default')).map((d) => d.name)).toEqual(['scan.pdf', 'notes.md']);
    await removeDoc(a.doc);
    expect(readLibraryDocs().map((d) => d.name)).toEqual(['scan.pdf', 'notes2.md']);
  });

  it('two uploads in the same millisecond stay two records', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_800_000_000_000);
    const f = { name: 'same.md', type: '', size: 1, text: async () => 'a' };
    const one = await uploadFile(f, 'default');
    const two = await uploadFile(f, 'default');
    expect(one.doc.id).not.toBe(two.doc.id);
    expect(readLibraryDocs()).toHaveLength(2);
    vi.restoreAllMocks();
  });

  it('a 250,000-character file is sent with its first 100,000', async () => {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    vi.stubGlobal('window', {
      dispatchEvent: () => true,
      [INTERNAL_BRIDGE_GLOBAL]: {
        invoke: async (cmd: string, args: Record<string, unknown>) => {
          calls.push({ cmd, args });
          return doc(5, 'big.txt', 250_000, { workspace_id: 'default', chunk_count: 9 });
        },
        listen: async () => () => {},
      },
    });
    const result = await uploadFile({ name: 'big.txt', type: 'text/plain', size: 250_000, text: async () => 'y'.repeat(250_000) }, 'default');
    expect(result.stored).toBe(true);
    expect(calls[0].cmd).toBe('ingest_workspace_document_cmd');
    expect((calls[0].args.content as string).length).toBe(100_000);
    expect(calls[0].args.sizeBytes).toBe(250_000);
    expect(readLibraryDocs()).toEqual([]);
  });

  it('inside the shell a refused delete keeps the record and answers the error', async () => {
    storage.setItem('quorvane_library_docs', JSON.stringify([doc(1, 'keep.md')]));
    vi.stubGlobal('window', {
      dispatchEvent: () => true,
      [INTERNAL_BRIDGE_GLOBAL]: { invoke: async () => Promise.reject('database is locked'), listen: async () => () => {} },
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await removeDoc(doc(1, 'keep.md'))).toEqual({ ok: false, error: 'database is locked' });
    expect(readLibraryDocs()).toHaveLength(1);
    vi.restoreAllMocks();
  });
});

describe('link budget', () => {
  it('draws every link of a small library and a share of a large one', async () => {
    const { linksPerStar } = await import('../src/views/library/galaxy');
    const small = buildStars(Array.from({ length: 20 }, (_, i) => doc(i, `d${i}.md`)));
    expect(linksPerStar(small, new Set(small.map((_, i) => i)))).toBe(Infinity);
    const large = buildStars(Array.from({ length: 600 }, (_, i) => doc(i, `d${i}.md`)));
    const all = new Set(large.map((_, i) => i));
    expect(linksPerStar(large, all)).toBe(Math.floor(3000 / large.length));
    expect(linksPerStar(large, all, 100)).toBe(2);
  });
});

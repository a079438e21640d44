// The page's modules import one way: no file reaches itself through its imports. Every import counts,
// type-only and lazy `import()` ones too, since each ties the two modules' designs together.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../src');
const EXTENSIONS = ['.ts', '.tsx'];
// `from '…'` of static imports and re-exports, and `import('…')`.
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*)['"](\.{1,2}\/[^'"]+)['"]/g;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return EXTENSIONS.some((ext) => name.endsWith(ext)) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

function resolveImport(from: string, specifier: string, known: Set<string>): string | null {
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, ...EXTENSIONS.map((e) => base + e), ...EXTENSIONS.map((e) => join(base, 'index' + e))]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

/** Import graph of the given files: file -> files it imports (outside files and assets left out). */
function importGraph(files: string[], read: (file: string) => string): Map<string, string[]> {
  const known = new Set(files);
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const text = read(file);
    const targets = new Set<string>();
    for (const match of text.matchAll(SPECIFIER)) {
      const target = resolveImport(file, match[1], known);
      if (target) targets.add(target);
    }
    graph.set(file, [...targets]);
  }
  return graph;
}

/** The graph's loops: each strongly connected group of two or more files (or a file importing itself). */
function importLoops(graph: Map<string, string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const loops: string[][] = [];
  const visit = (node: string) => {
    index.set(node, next);
    low.set(node, next++);
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node)!, index.get(to)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || (graph.get(node) ?? []).includes(node)) loops.push(group.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return loops;
}

describe('import graph', () => {
  it('finds a loop, a self-import and type-only and lazy imports in a small graph', () => {
    const files: Record<string, string> = {
      '/p/a.ts': "import type { B } from './b';",
      '/p/b.tsx': "export { c } from './dir';",
      '/p/dir/index.ts': "const a = () => import('../a');",
      '/p/self.ts': "import { x } from './self';",
      '/p/leaf.ts': "import { useState } from 'react';\nimport './style.css';",
    };
    const loops = importLoops(importGraph(Object.keys(files), (f) => files[f]));
    expect(loops).toEqual([['/p/a.ts', '/p/b.tsx', '/p/dir/index.ts'], ['/p/self.ts']]);
  });

  it('the page has no import loop', () => {
    const graph = importGraph(sources(SRC), (f) => readFileSync(f, 'utf8'));
    expect(graph.size).toBeGreaterThan(100);
    expect(importLoops(graph).map((loop) => loop.map((f) => relative(SRC, f)))).toEqual([]);
  });
});

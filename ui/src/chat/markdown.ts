// The chat's own small Markdown subset: blocks and inline spans as data. The
// React side (MarkdownView) turns them into elements; raw HTML is never parsed.

export type MarkdownBlock =
  | { type: 'code'; lang: string; text: string }
  | { type: 'hr' }
  | { type: 'heading'; level: number; text: string }
  | { type: 'table'; headers: string[]; rows: string[][] }
  | { type: 'ul'; items: string[] }
  | { type: 'ol'; items: string[] }
  | { type: 'paragraph'; text: string };

export interface ReasoningSplit {
  reasoning: string | null;
  body: string;
}

const THINK_PAIR = /<think>([\s\S]*?)<\/think>/i;
const THINK_OPEN = /<think>/i;

/** Separates a reasoning model's "<think>" section from its answer. */
export function splitReasoning(text: string): ReasoningSplit {
  const pair = THINK_PAIR.exec(text);
  if (pair) {
    const reasoning = pair[1].trim();
    const body = (text.slice(0, pair.index) + text.slice(pair.index + pair[0].length)).trim();
    return { reasoning: reasoning || null, body };
  }
  const open = THINK_OPEN.exec(text);
  if (open) {
    const reasoning = text.slice(open.index + open[0].length).trim();
    return { reasoning: reasoning || 'Thinking...', body: text.slice(0, open.index).trim() };
  }
  return { reasoning: null, body: text };
}

const FENCE = /^```/;
const RULE = /^[-*_]{3,}$/;
const HEADING = /^(#{1,4})\s+(.+)$/;
const TABLE_SEPARATOR = /^\|?(\s*:?-+:?\s*\|)+\s*:?-+:?\s*\|?$/;
const BULLET = /^\s*[-*•]\s+(.*)$/;
const NUMBERED = /^\s*\d+\.\s+(.*)$/;

function isTableStart(lines: string[], i: number): boolean {
  return lines[i].includes('|') && i + 1 < lines.length && TABLE_SEPARATOR.test(lines[i + 1].trim());
}

function startsBlock(lines: string[], i: number): boolean {
  const trimmed = lines[i].trim();
  return (
    FENCE.test(trimmed) ||
    RULE.test(trimmed) ||
    HEADING.test(trimmed) ||
    isTableStart(lines, i) ||
    BULLET.test(lines[i]) ||
    NUMBERED.test(lines[i])
  );
}

export function tableCells(line: string): string[] {
  return line
    .trim()
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((cell) => cell.trim());
}

function collectList(lines: string[], start: number, marker: RegExp): { items: string[]; next: number } {
  const items: string[] = [];
  let i = start;
  while (i < lines.length) {
    const m = marker.exec(lines[i]);
    if (!m) break;
    items.push(m[1]);
    i++;
  }
  return { items, next: i };
}

export function parseMarkdownBlocks(text: string): MarkdownBlock[] {
  const lines = text.replace(/\r\n/g, '\n').split('\n');
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const trimmed = line.trim();

    if (FENCE.test(trimmed)) {
      const lang = trimmed.slice(3).trim();
      const code: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i].trim())) code.push(lines[i++]);
      if (i < lines.length) i++; // the closing fence
      blocks.push({ type: 'code', lang, text: code.join('\n') });
      continue;
    }
    if (trimmed === '') {
      i++;
      continue;
    }
    if (RULE.test(trimmed)) {
      blocks.push({ type: 'hr' });
      i++;
      continue;
    }
    const heading = HEADING.exec(trimmed);
    if (heading) {
      blocks.push({ type: 'heading', level: heading[1].length, text: heading[2] });
      i++;
      continue;
    }
    if (isTableStart(lines, i)) {
      const headers = tableCells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].includes('|') && lines[i].trim() !== '') rows.push(tableCells(lines[i++]));
      blocks.push({ type: 'table', headers, rows });
      continue;
    }
    if (BULLET.test(line)) {
      const list = collectList(lines, i, BULLET);
      blocks.push({ type: 'ul', items: list.items });
      i = list.next;
      continue;
    }
    if (NUMBERED.test(line)) {
      const list = collectList(lines, i, NUMBERED);
      blocks.push({ type: 'ol', items: list.items });
      i = list.next;
      continue;
    }
    const paragraph = [line];
    i++;
    while (i < lines.length && lines[i].trim() !== '' && !startsBlock(lines, i)) paragraph.push(lines[i++]);
    blocks.push({ type: 'paragraph', text: paragraph.join('\n') });
  }
  return blocks;
}

export type InlineSpan =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'italic'; text: string }
  | { kind: 'link'; text: string; href: string };

// In priority order for matches that start at the same position.
const INLINE_PATTERNS: { kind: InlineSpan['kind']; re: RegExp }[] = [
  { kind: 'code', re: /`([^`]+)`/ },
  { kind: 'bold', re: /\*\*([^*]+)\*\*/ },
  { kind: 'italic', re: /\*([^*]+)\*/ },
  { kind: 'link', re: /\[([^\]]+)\]\((https?:\/\/[^)]+)\)/ },
];

/** Splits a line of text into plain text and non-nesting inline spans. */
export function parseInline(text: string): InlineSpan[] {
  const spans: InlineSpan[] = [];
  let rest = text;
  while (rest) {
    let best: { kind: InlineSpan['kind']; match: RegExpExecArray } | null = null;
    for (const { kind, re } of INLINE_PATTERNS) {
      const match = re.exec(rest);
      if (match && (!best || match.index < best.match.index)) best = { kind, match };
    }
    if (!best) {
      spans.push({ kind: 'text', text: rest });
      break;
    }
    if (best.match.index > 0) spans.push({ kind: 'text', text: rest.slice(0, best.match.index) });
    spans.push(
      best.kind === 'link'
        ? { kind: 'link', text: best.match[1], href: best.match[2] }
        : { kind: best.kind, text: best.match[1] },
    );
    rest = rest.slice(best.match.index + best.match[0].length);
  }
  return spans;
}

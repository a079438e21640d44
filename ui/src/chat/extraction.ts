// Plain text from a file the user picks, inside the page: Word documents (.docx) from their ZIP
// container, PDF text operators (plain and FlateDecode streams), anything else as UTF-8 unless it
// looks binary. Every step is bounded: the input size, the inflated bytes, and the text collected
// (the caller says how much it keeps); every scan moves forward only.
import { Inflate, Unzlib } from 'fflate';

export const MAX_INPUT_BYTES = 50 * 1024 * 1024;
export const MAX_INFLATED_BYTES = 64 * 1024 * 1024;

export interface ExtractOptions {
  /** Characters the caller keeps; collection stops once this many are gathered. */
  maxChars?: number;
}

class InflateLimitError extends Error {
  constructor() {
    super(`Compressed data expands beyond ${MAX_INFLATED_BYTES / (1024 * 1024)} MB.`);
  }
}

/** A running budget of inflated bytes shared by every stream of one file. */
class InflateBudget {
  private used = 0;

  inflate(data: Uint8Array, format: 'raw' | 'zlib'): Uint8Array {
    const chunks: Uint8Array[] = [];
    let size = 0;
    const collect = (chunk: Uint8Array) => {
      size += chunk.length;
      this.used += chunk.length;
      if (this.used > MAX_INFLATED_BYTES) throw new InflateLimitError();
      chunks.push(chunk);
    };
    const stream = format === 'raw' ? new Inflate(collect) : new Unzlib(collect);
    // Pushed in slices so that a bomb is stopped after a slice's worth of output, not after all of it.
    const SLICE = 16 * 1024;
    for (let at = 0; at < data.length; at += SLICE) {
      stream.push(data.subarray(at, Math.min(data.length, at + SLICE)), at + SLICE >= data.length);
    }
    if (!data.length) stream.push(data, true);
    const out = new Uint8Array(size);
    let offset = 0;
    for (const chunk of chunks) {
      out.set(chunk, offset);
      offset += chunk.length;
    }
    return out;
  }
}

// ---------------------------------------------------------------- .docx

const ZIP_LOCAL = [0x50, 0x4b, 0x03, 0x04];
const DOCUMENT_PART = 'word/document.xml';
export const MISSING_DOCUMENT_PART = 'Could not locate word/document.xml inside .docx archive.';

function u16(bytes: Uint8Array, at: number): number {
  return bytes[at] | (bytes[at + 1] << 8);
}

function u32(bytes: Uint8Array, at: number): number {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000;
}

function hasSignature(bytes: Uint8Array, at: number, signature: number[]): boolean {
  return signature.every((b, i) => bytes[at + i] === b);
}

/** The next "PK" 07 08, 03 04 or 01 02 at or after `from`, or -1. */
function nextZipSignature(bytes: Uint8Array, from: number): number {
  for (let at = bytes.indexOf(0x50, from); at >= 0 && at + 3 < bytes.length; at = bytes.indexOf(0x50, at + 1)) {
    if (bytes[at + 1] !== 0x4b) continue;
    const a = bytes[at + 2];
    const b = bytes[at + 3];
    if ((a === 0x07 && b === 0x08) || (a === 0x03 && b === 0x04) || (a === 0x01 && b === 0x02)) return at;
  }
  return -1;
}

const utf8 = new TextDecoder();

export function extractDocxText(bytes: Uint8Array, options: ExtractOptions = {}): string {
  const budget = new InflateBudget();
  let p = 0;
  while (p + 30 <= bytes.length && hasSignature(bytes, p, ZIP_LOCAL)) {
    const flags = u16(bytes, p + 6);
    const method = u16(bytes, p + 8);
    let size = u32(bytes, p + 18);
    const nameLength = u16(bytes, p + 26);
    const extraLength = u16(bytes, p + 28);
    const name = utf8.decode(bytes.subarray(p + 30, p + 30 + nameLength));
    const dataStart = p + 30 + nameLength + extraLength;
    const descriptor = (flags & 8) !== 0;
    if (descriptor && size === 0) {
      const found = nextZipSignature(bytes, dataStart);
      if (found >= 0) size = found - dataStart;
    }
    if (name === DOCUMENT_PART) {
      const data = bytes.subarray(dataStart, dataStart + size);
      const xml = utf8.decode(method === 8 ? budget.inflate(data, 'raw') : data);
      return paragraphText(xml, options.maxChars ?? Infinity);
    }
    p = dataStart + size;
    if (descriptor && p + 16 <= bytes.length && hasSignature(bytes, p, [0x50, 0x4b, 0x07, 0x08])) p += 16;
  }
  throw new Error(MISSING_DOCUMENT_PART);
}

const XML_ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function decodeXmlText(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, body: string) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      return Number.isFinite(code) && code >= 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return XML_ENTITIES[body] ?? whole;
  });
}

function localName(qualified: string): string {
  const colon = qualified.indexOf(':');
  return colon >= 0 ? qualified.slice(colon + 1) : qualified;
}

function attributeValue(tag: string, name: string): string | null {
  const match = new RegExp(`\\s${name.replace(':', '\\:')}\\s*=\\s*("([^"]*)"|'([^']*)')`).exec(tag);
  return match ? decodeXmlText(match[2] ?? match[3] ?? '') : null;
}

interface OpenParagraph {
  text: string;
  style: string | null;
}

/**
 * The document's paragraphs as text, headings marked: one forward pass over the markup, collecting
 * the text of "t" elements into every open "p" (paragraph) element. Markup that never closes ends
 * the pass.
 */
export function paragraphText(xml: string, maxChars = Infinity): string {
  const paragraphs: OpenParagraph[] = [];
  const open: OpenParagraph[] = [];
  let inText = 0;
  let allText = '';
  let collected = 0;
  const addText = (text: string) => {
    if (!text) return;
    allText += text;
    if (inText > 0 && open.length) {
      for (const p of open) p.text += text;
      collected += text.length;
    }
  };
  let at = 0;
  while (at < xml.length && collected < maxChars) {
    const lt = xml.indexOf('<', at);
    addText(decodeXmlText(xml.slice(at, lt < 0 ? xml.length : lt)));
    if (lt < 0) break;
    if (xml.startsWith('<![CDATA[', lt)) {
      const end = xml.indexOf(']]>', lt + 9);
      if (end < 0) break;
      addText(xml.slice(lt + 9, end));
      at = end + 3;
      continue;
    }
    const closer = xml.startsWith('<!--', lt) ? '-->' : xml.startsWith('<?', lt) ? '?>' : '>';
    const end = xml.indexOf(closer, lt + 1);
    if (end < 0) break;
    at = end + closer.length;
    if (closer !== '>' || xml[lt + 1] === '!') continue;
    const tag = xml.slice(lt, end + 1);
    const named = /^<(\/?)([A-Za-z_][\w.:-]*)/.exec(tag);
    if (!named) continue;
    const closing = named[1] === '/';
    const selfClosing = tag.endsWith('/>');
    const name = localName(named[2]);
    if (name === 'p') {
      if (closing) {
        open.pop();
      } else {
        const paragraph: OpenParagraph = { text: '', style: null };
        paragraphs.push(paragraph);
        if (!selfClosing) open.push(paragraph);
      }
    } else if (name === 't' && !selfClosing) {
      inText = Math.max(0, inText + (closing ? -1 : 1));
    } else if (name === 'pStyle' && !closing && open.length) {
      const paragraph = open[open.length - 1];
      if (paragraph.style === null) paragraph.style = attributeValue(tag, 'w:val') ?? attributeValue(tag, 'val') ?? '';
    }
  }
  if (!paragraphs.length) return allText.trim();
  const blocks: string[] = [];
  for (const p of paragraphs) {
    if (!p.text.trim()) continue;
    const style = p.style ?? '';
    if (/heading\s*1/i.test(style)) blocks.push(`# ${p.text.trim()}`);
    else if (/heading\s*2/i.test(style)) blocks.push(`## ${p.text.trim()}`);
    else blocks.push(p.text);
  }
  return blocks.join('\n\n').trim();
}

// ---------------------------------------------------------------- PDF

export const PDF_NO_TEXT = '[PDF contains no selectable text — it may be a scanned image or use custom font encoding.]';

const latin1 = new TextDecoder('windows-1252');

function unescapePdf(text: string): string {
  return text
    .replace(/\\n/g, '\n')
    .replace(/\\r/g, '\r')
    .replace(/\\t/g, '\t')
    .replace(/\\\(/g, '(')
    .replace(/\\\)/g, ')')
    .replace(/\\\\/g, '\\');
}

interface LiteralString {
  content: string;
  /** Index just after the closing parenthesis. */
  end: number;
}

/**
 * Literal strings "(…)" without unescaped parentheses inside, left to right, in one pass: a "(" met
 * inside a candidate starts a new candidate there.
 */
function* literalStrings(text: string, from = 0, to = text.length): Generator<LiteralString> {
  let start = text.indexOf('(', from);
  while (start >= 0 && start < to) {
    let at = start + 1;
    let restart = -1;
    while (at < to) {
      const c = text[at];
      if (c === '\\') {
        at += 2;
        continue;
      }
      if (c === '(') {
        restart = at;
        break;
      }
      if (c === ')') break;
      at++;
    }
    if (restart >= 0) {
      start = restart;
      continue;
    }
    if (at >= to) return;
    yield { content: text.slice(start + 1, at), end: at + 1 };
    start = text.indexOf('(', at + 1);
  }
}

function skipWhiteSpace(text: string, at: number): number {
  while (at < text.length && /\s/.test(text[at])) at++;
  return at;
}

class Pieces {
  readonly list: string[] = [];
  private length = 0;

  constructor(private readonly maxChars: number) {}

  get full(): boolean {
    return this.length >= this.maxChars;
  }

  add(piece: string): void {
    if (!piece.trim() || this.full) return;
    this.list.push(piece);
    this.length += piece.length + 1;
  }
}

/** Tj strings, then TJ arrays, of one text. */
function collectTextOperators(text: string, pieces: Pieces): void {
  for (const s of literalStrings(text)) {
    if (pieces.full) return;
    const after = skipWhiteSpace(text, s.end);
    if (text.startsWith('Tj', after)) pieces.add(unescapePdf(s.content));
  }
  // "[" … "]" TJ, the shortest content: each "[" runs to the first "]" that a TJ follows.
  const closers = /\]\s*TJ/g;
  let at = 0;
  for (;;) {
    if (pieces.full) return;
    const open = text.indexOf('[', at);
    if (open < 0) return;
    closers.lastIndex = open + 1;
    const close = closers.exec(text);
    if (!close) return;
    let joined = '';
    for (const s of literalStrings(text, open + 1, close.index)) joined += unescapePdf(s.content);
    pieces.add(joined);
    at = close.index + close[0].length;
  }
}

export function extractPdfText(bytes: Uint8Array, options: ExtractOptions = {}): string {
  const budget = new InflateBudget();
  const text = latin1.decode(bytes);
  const pieces = new Pieces(options.maxChars ?? Infinity);
  collectTextOperators(text, pieces);
  let v = 0;
  while (!pieces.full) {
    const keyword = text.indexOf('stream', v);
    if (keyword < 0) break;
    let dataStart = keyword + 'stream'.length;
    if (text.startsWith('\r\n', dataStart)) dataStart += 2;
    else if (text[dataStart] === '\n' || text[dataStart] === '\r') dataStart += 1;
    const end = text.indexOf('endstream', dataStart);
    if (end < 0) break;
    const dictionary = text.slice(Math.max(0, keyword - 200), keyword);
    if (/flatedecode/i.test(dictionary) && end > dataStart) {
      try {
        collectTextOperators(latin1.decode(budget.inflate(bytes.subarray(dataStart, end), 'zlib')), pieces);
      } catch (error) {
        if (error instanceof InflateLimitError) throw error;
        // a stream that does not inflate is skipped
      }
    }
    v = end + 'endstream'.length;
  }
  const joined = pieces.list.join(' ').replace(/\s{2,}/g, ' ').trim();
  return joined || PDF_NO_TEXT;
}

// ---------------------------------------------------------------- any file

interface FileLike {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
  slice(start?: number, end?: number): Blob;
}

const BINARY_SAMPLE = 1000;

export function looksBinary(text: string): boolean {
  if (!text) return false;
  const sample = text.slice(0, BINARY_SAMPLE);
  let odd = 0;
  for (let i = 0; i < sample.length; i++) {
    const code = sample.charCodeAt(i);
    if (code === 0xfffd || (code < 32 && code !== 9 && code !== 10 && code !== 13)) odd++;
  }
  return odd / sample.length > 0.05;
}

function megabytes(bytes: number): string {
  return `${Math.round(bytes / (1024 * 1024))} MB`;
}

/** The file's text; never throws: every problem becomes a bracketed notice. */
export async function fileToText(file: FileLike, options: ExtractOptions = {}): Promise<string> {
  const name = file.name;
  const lower = name.toLowerCase();
  const isDocx = lower.endsWith('.docx');
  const isPdf = lower.endsWith('.pdf');
  if ((isDocx || isPdf) && file.size > MAX_INPUT_BYTES) {
    return `[File too large to read: ${name} (${megabytes(file.size)}; the limit is ${megabytes(MAX_INPUT_BYTES)})]`;
  }
  if (isDocx) {
    try {
      const text = extractDocxText(new Uint8Array(await file.arrayBuffer()), options);
      return text || `[Empty .docx document: ${name}]`;
    } catch {
      return `[Unable to parse .docx archive: ${name}]`;
    }
  }
  if (isPdf) {
    try {
      return extractPdfText(new Uint8Array(await file.arrayBuffer()), options);
    } catch {
      return `[Unable to parse PDF: ${name}]`;
    }
  }
  // Plain text: only as much as the caller keeps is read (four bytes per character at most).
  const keep = options.maxChars ?? Infinity;
  const byteLimit = Number.isFinite(keep) ? Math.min(file.size, keep * 4 + 4) : Math.min(file.size, MAX_INPUT_BYTES);
  try {
    const bytes = new Uint8Array(await file.slice(0, byteLimit).arrayBuffer());
    // A cut in the middle of a character is held back rather than shown as a replacement.
    const text = new TextDecoder().decode(bytes, { stream: byteLimit < file.size });
    if (looksBinary(text)) {
      return `[Unsupported binary format: ${name}. Save as .docx, .txt, .md, or .csv to read text.]`;
    }
    return text;
  } catch {
    return `[Unsupported binary format: ${name}. Save as .docx, .txt, .md, or .csv to read text.]`;
  }
}

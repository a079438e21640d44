import { deflateRawSync, deflateSync } from 'node:zlib';
import { strToU8 } from 'fflate';
import { describe, expect, it } from 'vitest';
import {
  extractDocxText,
  extractPdfText,
  fileToText,
  MISSING_DOCUMENT_PART,
  paragraphText,
  PDF_NO_TEXT,
} from '../src/chat/extraction';

// ---------------------------------------------------------------- fixtures made here
// Compressed with node's own zlib: the JavaScript deflater took minutes for the bombs below on a busy
// core, far longer than the code under test.

interface Entry {
  name: string;
  data: Uint8Array;
  deflate?: boolean;
  /** Sizes after the data (flag bit 3) instead of in the header. */
  descriptor?: boolean;
}

function zip(entries: Entry[]): Uint8Array {
  const parts: number[] = [];
  const u16 = (n: number) => parts.push(n & 0xff, (n >> 8) & 0xff);
  const u32 = (n: number) => parts.push(n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, (n >>> 24) & 0xff);
  for (const entry of entries) {
    const body = entry.deflate ? new Uint8Array(deflateRawSync(entry.data)) : entry.data;
    const name = strToU8(entry.name);
    parts.push(0x50, 0x4b, 0x03, 0x04);
    u16(20);
    u16(entry.descriptor ? 8 : 0);
    u16(entry.deflate ? 8 : 0);
    u32(0); // time and date
    u32(0); // crc (not read)
    u32(entry.descriptor ? 0 : body.length);
    u32(entry.descriptor ? 0 : entry.data.length);
    u16(name.length);
    u16(0);
    parts.push(...name, ...body);
    if (entry.descriptor) {
      parts.push(0x50, 0x4b, 0x07, 0x08);
      u32(0);
      u32(body.length);
      u32(entry.data.length);
    }
  }
  parts.push(0x50, 0x4b, 0x01, 0x02); // the central directory would start here
  return Uint8Array.from(parts);
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const paragraph = (text: string, style?: string) =>
  `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}<w:r><w:t>${text}</w:t></w:r></w:p>`;
const documentXml = (body: string) => `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>${body}</w:body></w:document>`;

function docx(body: string, descriptor = false): Uint8Array {
  return zip([
    { name: '[Content_Types].xml', data: strToU8('<Types/>'), deflate: true, descriptor },
    { name: 'word/document.xml', data: strToU8(documentXml(body)), deflate: true, descriptor },
  ]);
}

const latin1 = (text: string) => new Uint8Array(Buffer.from(text, 'latin1'));

function pdf(parts: (string | Uint8Array)[]): Uint8Array {
  const chunks = parts.map((p) => (typeof p === 'string' ? latin1(p) : p));
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

const flateStream = (content: string) => [
  '2 0 obj\n<< /Filter /FlateDecode >>\nstream\n',
  new Uint8Array(deflateSync(latin1(content))),
  '\nendstream\nendobj\n',
];

const file = (name: string, bytes: Uint8Array | string) => new File([bytes as BlobPart], name);

// ---------------------------------------------------------------- tests

describe('Word documents', () => {
  const body = [
    paragraph('Quarterly report', 'Heading1'),
    paragraph('Numbers &amp; notes', 'Heading 2'),
    paragraph('Cover', 'Title'),
    '<w:p><w:r><w:t xml:space="preserve">Split </w:t></w:r><w:r><w:t>runs</w:t></w:r></w:p>',
    paragraph('   '),
    paragraph('Δ ünïcode &#x1F600;'),
  ].join('');
  const expected = '# Quarterly report\n\n## Numbers & notes\n\nCover\n\nSplit runs\n\nΔ ünïcode 😀';

  it.each([
    ['sizes in the headers', false],
    ['data descriptors', true],
  ])('reads paragraphs and headings with %s', (_name, descriptor) => {
    expect(extractDocxText(docx(body, descriptor))).toBe(expected);
  });

  it('reads a stored (uncompressed) document part', () => {
    const bytes = zip([{ name: 'word/document.xml', data: strToU8(documentXml(paragraph('plain'))) }]);
    expect(extractDocxText(bytes)).toBe('plain');
  });

  it('answers the whole text when there are no paragraphs', () => {
    expect(paragraphText('<root><a>one</a> <b>two</b></root>')).toBe('one two');
  });

  it('fails without the document part, and a bad entry ends the walk', () => {
    expect(() => extractDocxText(zip([{ name: 'other.xml', data: strToU8('<x/>') }]))).toThrow(MISSING_DOCUMENT_PART);
    const broken = docx(body);
    broken[0] = 0; // the first signature
    expect(() => extractDocxText(broken)).toThrow(MISSING_DOCUMENT_PART);
  });

  it('stops collecting once the caller has what it keeps', () => {
    const many = Array.from({ length: 5000 }, (_, i) => paragraph(`paragraph ${i}`)).join('');
    const text = extractDocxText(docx(many), { maxChars: 100 });
    expect(text.length).toBeLessThan(200);
    expect(text.startsWith('paragraph 0')).toBe(true);
  });

  it('refuses a zip bomb instead of inflating it', async () => {
    const bomb = zip([{ name: 'word/document.xml', data: new Uint8Array(80 * 1024 * 1024), deflate: true }]);
    expect(bomb.length).toBeLessThan(200 * 1024);
    expect(await fileToText(file('bomb.docx', bomb))).toBe('[Unable to parse .docx archive: bomb.docx]');
  }, 120_000);

  it('survives markup that never closes', () => {
    expect(paragraphText(`<w:p><w:t>kept</w:t></w:p><!--${'<'.repeat(100_000)}`)).toBe('kept');
    expect(paragraphText(`<w:p><w:t>a</w:t></w:p>${'<![CDATA['.repeat(50_000)}`)).toBe('a');
  });
});

describe('PDF files', () => {
  it('reads plain and FlateDecode streams, Tj before TJ', () => {
    const bytes = pdf([
      '%PDF-1.4\n1 0 obj\n<< /Length 60 >>\nstream\nBT /F1 12 Tf (Hello \\(plain\\)) Tj [(A) -20 (rray)] TJ ET\nendstream\nendobj\n',
      ...flateStream('BT [(Com) -120 (pressed)]TJ (Zipped)Tj ET'),
    ]);
    expect(extractPdfText(bytes)).toBe('Hello (plain) Array Zipped Compressed');
  });

  it('answers the notice for a PDF without text, and skips a stream that does not inflate', () => {
    const bytes = pdf(['%PDF-1.4\n<< /Filter /FlateDecode >>\nstream\nnot zlib at all\nendstream\n']);
    expect(extractPdfText(bytes)).toBe(PDF_NO_TEXT);
  });

  it('keeps escapes it knows and drops strings with bare parentheses', () => {
    expect(extractPdfText(pdf(['(a\\tb\\\\c) Tj (x(y) Tj (z)w Tj']))).toBe('a\tb\\c y');
  });

  it('reads hostile input in one pass', () => {
    const hostile = pdf([
      '(' + '\\('.repeat(300_000),
      '['.repeat(300_000),
      'stream\n'.repeat(100_000),
      '(' .repeat(300_000),
      '(end) Tj',
    ]);
    expect(extractPdfText(hostile)).toBe('end');
  }, 60_000);

  it('bounds what many compressed streams may inflate to', () => {
    const big = new Uint8Array(deflateSync(new Uint8Array(20 * 1024 * 1024)));
    const streams = Array.from({ length: 4 }, () => ['<< /Filter /FlateDecode >>\nstream\n', big, '\nendstream\n']).flat();
    expect(() => extractPdfText(pdf(streams))).toThrow(/expands beyond/);
  }, 120_000);
});

describe('any file', () => {
  it.each([
    ['notes.txt', 'plain text\nline two', 'plain text\nline two'],
    ['table.csv', 'a,b\n1,2\n', 'a,b\n1,2\n'],
    ['readme.md', '# Title', '# Title'],
    ['empty.txt', '', ''],
  ])('%s reads as its text', async (name, content, text) => {
    expect(await fileToText(file(name, content))).toBe(text);
  });

  it('reports a binary file named .txt', async () => {
    const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...Array.from({ length: 400 }, (_, i) => (i * 97) & 0xff)]);
    expect(await fileToText(file('photo.txt', png))).toBe(
      '[Unsupported binary format: photo.txt. Save as .docx, .txt, .md, or .csv to read text.]',
    );
  });

  it('compares the extension in lower case and reports broken documents', async () => {
    expect(await fileToText(file('report.DOCX', docx(paragraph('hi'))))).toBe('hi');
    expect(await fileToText(file('empty.docx', docx('')))).toBe('[Empty .docx document: empty.docx]');
    expect(await fileToText(file('junk.docx', 'not a zip'))).toBe('[Unable to parse .docx archive: junk.docx]');
  });

  it('reads only what the caller keeps of a long text file, never half a character', async () => {
    const text = await fileToText(file('long.txt', 'é'.repeat(100_000)), { maxChars: 10 });
    expect(text.length).toBeGreaterThanOrEqual(10);
    expect(text.length).toBeLessThan(100);
    expect(text).not.toContain('\uFFFD');
  });
});

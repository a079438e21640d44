import { describe, expect, it } from 'vitest';
import {
  contentToHtml,
  countMatches,
  DEFAULT_DOC_CONTENT,
  DOC_TEMPLATES,
  polishText,
  readingMinutes,
  SNIPPETS,
  snippetText,
  wordCount,
  wordDocument,
} from '../src/views/office/docContent';
import { fileBaseName, withoutExtension } from '../src/views/office/download';
import { convertedFields, pdfSaveHtml, PDF_DEFAULTS, savedFileName } from '../src/views/office/pdfStudio';
import { deckHtml, deckShape, parseOutline, removeSlide, seedSlides, type Slide } from '../src/views/office/slides';

describe('VireZoda content to page', () => {
  it.each([
    ['', '<p><br></p>'],
    ['  \n ', '<p><br></p>'],
    ['<p>kept</p>', '<p>kept</p>'],
    ['  <DIV class="x">kept</DIV>', '  <DIV class="x">kept</DIV>'],
    ['<table><tr><td>1</td></tr></table>', '<table><tr><td>1</td></tr></table>'],
    ['<span>inline first</span>', '&lt;span&gt;inline first&lt;/span&gt;'],
    ['<pre2>x', '&lt;pre2&gt;x'],
    ['# One\n## Two\n### Three', '<h1>One</h1><br><h2>Two</h2><br><h3>Three</h3>'],
    ['#NoSpace', '#NoSpace'],
    ['**bold** and *it* a*b', '<strong>bold</strong> and <em>it</em> a*b'],
    ['- a\n• b\n1. c', '<ul><li>a</li></ul><br><ul><li>b</li></ul><br><ol><li>c</li></ol>'],
    ['a < b && c > d', 'a &lt; b &amp;&amp; c &gt; d'],
    ['x\ny', 'x<br>y'],
  ])('%j', (content, html) => {
    expect(contentToHtml(content)).toBe(html);
  });

  it('renders the default brief as headings, bold labels and lists', () => {
    const html = contentToHtml(DEFAULT_DOC_CONTENT);
    expect(html).toContain('<h2>Executive Abstract</h2>');
    expect(html.match(/<strong>/g)).toHaveLength(3);
    expect(html.match(/<ol>/g)).toHaveLength(3);
    expect(html.match(/<ul>/g)).toHaveLength(3);
  });
});

describe('VireZoda counters, find and polish', () => {
  it.each([
    ['', 0, 0],
    ['one', 1, 1],
    ['  two words \n', 2, 1],
    [Array(201).fill('w').join(' '), 201, 2],
  ])('%j has %i words, %i min', (content, words, minutes) => {
    expect(wordCount(content)).toBe(words);
    expect(readingMinutes(wordCount(content))).toBe(minutes);
  });

  it.each([
    ['The theme', 'the', 2],
    ['aaaa', 'aa', 2],
    ['<p>para</p>', 'p', 3],
    ['abc', '', 0],
    ['abc', 'X', 0],
  ])('find %j in %j', (content, query, count) => {
    expect(countMatches(content, query)).toBe(count);
  });

  it.each([
    ['# A\ntext\n\n\n\n- b', '# A\n\ntext\n\n- b'],
    ['intro   \n## Head\n* x\n1. y\nz', 'intro\n\n## Head\n\n* x\n1. y\nz'],
    ['\n\n\nbody\n\n', 'body'],
    ['# A\n# B', '# A\n\n# B'],
  ])('polishes %j', (input, output) => {
    expect(polishText(input)).toBe(output);
  });

  it('inserts snippets around the selection or their placeholder', () => {
    const task = SNIPPETS.find((s) => s.label === '☑ Task')!;
    expect(snippetText(task, 'Ship it')).toBe('\n- [ ] Ship it');
    expect(snippetText(task, '')).toBe('\n- [ ] Action item');
    const code = SNIPPETS.find((s) => s.label === '</> Code')!;
    expect(snippetText(code, '')).toBe('\n\n```typescript\n// Add code logic here\n```\n\n');
  });

  it('fills every template with a dated Markdown document', () => {
    expect(DOC_TEMPLATES.map((t) => t.key)).toEqual(['research-brief', 'meeting-notes', 'project-sow', 'sovereign-nda', 'blog-post']);
    for (const t of DOC_TEMPLATES) {
      const text = t.content('1/2/2030');
      expect(text.startsWith(`# ${t.title}\n`)).toBe(true);
      expect(text).toContain('1/2/2030');
      const lines = text.split('\n').length;
      expect(lines).toBeGreaterThanOrEqual(15);
      expect(lines).toBeLessThanOrEqual(32);
    }
  });
});

describe('file names and exports', () => {
  it.each([
    ['My Q3 Report', 'my_q3_report'],
    ['  Tabs\tand  spaces ', '_tabs_and_spaces_'],
    ['', ''],
  ])('title %j -> %j', (title, base) => {
    expect(fileBaseName(title)).toBe(base);
  });

  it.each([
    ['notes.v2.csv', 'notes.v2'],
    ['README', 'README'],
    ['.hidden', '.hidden'],
  ])('%j without extension', (name, base) => {
    expect(withoutExtension(name)).toBe(base);
  });

  it('writes the Word document with the Office namespaces and an escaped title', () => {
    const doc = wordDocument('A <b>&', '<p>one</p>\n\ntwo\nthree', { fontFamily: "'Arial', sans-serif", fontSize: '14px', lineHeight: 2, textAlign: 'justify' });
    expect(doc).toContain('xmlns:o="urn:schemas-microsoft-com:office:office"');
    expect(doc).toContain('xmlns:w="urn:schemas-microsoft-com:office:word"');
    expect(doc).toContain('<title>A &lt;b&gt;&amp;</title>');
    expect(doc).toContain('<h1>A &lt;b&gt;&amp;</h1><p>one</p><p></p>two<br>three</body>');
    expect(doc).toContain("font-family: 'Arial', sans-serif; font-size: 14px; line-height: 2; text-align: justify;");
  });

  it('PDF Save escapes every field and names the file by the rule', () => {
    const html = pdfSaveHtml({ ...PDF_DEFAULTS, name: '<x>.pdf', heading: '<script>alert(1)</script>', body: '"quoted" & <img src=x onerror=alert(1)>' });
    expect(html).not.toMatch(/<script>|<img/);
    expect(html).toContain('<title>&lt;x&gt;.pdf</title>');
    expect(html).toContain('&quot;quoted&quot; &amp; &lt;img src=x onerror=alert(1)&gt;');
    expect(html).toContain('Page 1 of 1 • Saved via Quorvane PDF Studio');
    expect([savedFileName('Report.PDF'), savedFileName('notes'), savedFileName('a.pdf.pdf')]).toEqual([
      'Report_edited.html',
      'notes_edited.html',
      'a.pdf_edited.html',
    ]);
  });

  it('converts the three sources', () => {
    const docs = convertedFields('docs', '1/1/2030', { title: 'My  Brief Notes', content: 'Body' });
    expect(docs).toMatchObject({ name: 'My_Brief_Notes.pdf', heading: 'My  Brief Notes', body: 'Body', footerNote: 'VireZoda PDF Export • 1/1/2030' });
    expect(convertedFields('sheets', 'd', { title: '', content: '' }).name).toBe('ZuraDezazu_Financial_Summary.pdf');
    expect(convertedFields('slides', 'd', { title: '', content: '' }).body.split('\n')).toHaveLength(5);
  });
});

describe('RudaDoradu', () => {
  it.each([
    ['# Intro\n## Why\n- fast\n---\nSecond\nsub line\n• dot', [['Intro', 'Why', ['fast']], ['Second', 'sub line', ['dot']]]],
    ['# A\nline two\n\n# B\n\n# C', [['A', 'line two', ['Key insight from imported outline']], ['B', 'Imported outline summary', ['Key insight from imported outline']], ['C', 'Imported outline summary', ['Key insight from imported outline']]]],
    ['###\n\n  -   spaced\nnot a bullet', [['Slide 1', 'Imported outline summary', ['spaced']]]],
    ['- only\n- bullets', [['- only', '- bullets', ['Key insight from imported outline']]]],
    ['Title only', [['Title only', 'Imported outline summary', ['Key insight from imported outline']]]],
    ['\r\n---\r\n\r\n', []],
    ['Deck\n#### Deep sub\n  - indented\n-no space', [['Deck', 'Deep sub', ['indented', 'no space']]]],
  ] as const)('outline %j', (text, expected) => {
    const slides = parseOutline(text);
    expect(slides.map((s) => [s.title, s.subtitle, s.bullets])).toEqual(expected);
    slides.forEach((s, i) => {
      expect(s.id).toBe(`slide-imp-${i}`);
      expect(s.layout).toBe('bullets');
    });
  });

  it('removes slides and moves the current one back, never the last slide', () => {
    const four = seedSlides();
    expect(removeSlide(four, 2, 2).current).toBe(1);
    expect(removeSlide(four, 0, 0)).toMatchObject({ current: 0 });
    expect(removeSlide(four, 0, 0).slides.map((s) => s.id)).toEqual(['slide-2', 'slide-3', 'slide-4']);
    const one = [four[0]];
    expect(removeSlide(one, 0, 0).slides).toBe(one);
  });

  it('exports an escaped deck that opens on slide 1', () => {
    const slides: Slide[] = [
      { id: 's1', title: '<img src=x onerror=alert(1)>', subtitle: 'sub', layout: 'kpi', statValue: '</section><script>x()</script>', statLabel: 'l', bullets: ['a & b'] },
      { id: 's2', title: 'Two', subtitle: '', layout: 'bullets', bullets: [] },
    ];
    const html = deckHtml('Deck "1"', slides);
    expect(html).not.toContain('<img');
    expect(html.match(/<script>/g)).toHaveLength(1);
    expect(html).toContain('&lt;/section&gt;&lt;script&gt;x()&lt;/script&gt;');
    expect(html).toContain('<title>Deck &quot;1&quot;</title>');
    expect(html).toContain('<section class="slide"><h1>');
    expect(html).toContain('<section class="slide" hidden><h1>Two</h1>');
    expect(html).toContain('Slide 2 of 2 • Deck &quot;1&quot;');
  });

  it('checks stored decks: bad slides dropped, bad images and colours refused', () => {
    const stored = [
      { id: 'a', title: 'A', subtitle: '', layout: 'hero', bullets: [] },
      { id: 'b', title: 'B', subtitle: '', layout: 'weird', bullets: [] },
      { id: 'c', title: 'C', subtitle: '', layout: 'bullets', bullets: ['x', 3] },
      { id: 'd', title: 'D', subtitle: '', layout: 'hero', bullets: [], graphicImage: 'javascript:alert(1)' },
      { id: 'e', title: 'E', subtitle: '', layout: 'hero', bullets: [], accentColor: 'red;background:url(x)' },
      { id: 'f', title: 'F', subtitle: '', layout: 'hero', bullets: [], graphicImage: 'data:image/png;base64,AAAA', bgStyle: 'navy' },
      'garbage',
    ];
    expect(deckShape(stored)?.map((s) => s.id)).toEqual(['a', 'c', 'f']);
    expect(deckShape(stored)?.[1].bullets).toEqual(['x']);
    expect(deckShape([])).toBeUndefined();
    expect(deckShape({ slides: [] })).toBeUndefined();
  });
});

// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { cleanStyle, escapeHtml, sanitizeHtml, sanitizeInPieces } from '../src/views/office/sanitize';

const HOSTILE = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '<svg onload=alert(1)><circle/></svg>',
  '<iframe src="https://example.com"></iframe>',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<object data="x.swf"></object><embed src="x.swf">',
  '<form action="https://example.com"><input name=a><button>go</button></form>',
  '<style>body{background:url(https://example.com/t)}</style>',
  '<a href="javascript:alert(1)">js</a>',
  '<a href="JaVaScRiPt&colon;alert(1)">js2</a>',
  '<a href="data:text/html,<script>alert(1)</script>">data</a>',
  '<a href="vbscript:msgbox(1)">vb</a>',
  '<p onclick="alert(1)" onmouseover="alert(2)">events</p>',
  '<div style="background-image:url(https://example.com/beacon)">bg</div>',
  '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
  '<base href="https://example.com/">',
  '<meta http-equiv="refresh" content="0;url=https://example.com">',
  '<link rel="stylesheet" href="https://example.com/x.css">',
  '<video src=x onerror=alert(1)></video><audio src=x>',
  '<details open ontoggle=alert(1)>',
  '<p id="__proto__" name="x" class="evil" data-x="1" aria-label="y">clobber</p>',
  '<template><script>alert(1)</script></template>',
];

describe('the suite sanitiser', () => {
  it.each(HOSTILE)('leaves nothing active of %s', (snippet) => {
    const out = sanitizeHtml(snippet);
    expect(out).not.toMatch(/<(script|style|iframe|object|embed|form|input|button|img|svg|math|video|audio|base|meta|link|template|details|noscript)\b/i);
    expect(out).not.toMatch(/\son[a-z]+\s*=/i);
    expect(out).not.toMatch(/javascript:|vbscript:|data:text|url\(/i);
    expect(out).not.toMatch(/\s(id|name|class|data-x|aria-label)=/);
  });

  it.each([
    ['<h1>Title</h1><p><strong>b</strong> <em>i</em> <u>u</u></p>', '<h1>Title</h1><p><strong>b</strong> <em>i</em> <u>u</u></p>'],
    ['<ul><li>a</li></ul><ol><li>b</li></ol><blockquote>q</blockquote><pre><code>c</code></pre><hr>', '<ul><li>a</li></ul><ol><li>b</li></ol><blockquote>q</blockquote><pre><code>c</code></pre><hr>'],
    ['<table><tbody><tr><td colspan="2" align="center">x</td></tr></tbody></table>', '<table><tbody><tr><td colspan="2" align="center">x</td></tr></tbody></table>'],
    ['<td colspan="javascript:alert(1)">', ''],
    ['<div style="text-align: center;">c</div>', '<div style="text-align: center">c</div>'],
    ['<blockquote style="margin: 0 0 0 40px; border: none; padding: 0px;">i</blockquote>', '<blockquote style="margin: 0 0 0 40px; border: none; padding: 0px">i</blockquote>'],
    ['<a href="https://example.com/a">web</a>', '<a href="https://example.com/a" rel="noopener noreferrer" target="_blank">web</a>'],
    ['<a href="mailto:a@example.com">mail</a>', '<a href="mailto:a@example.com" rel="noopener noreferrer" target="_blank">mail</a>'],
    ['<a href="/relative">rel</a>', '<a>rel</a>'],
    ['plain & <text>', 'plain &amp; '],
  ])('keeps formatting of %s', (input, output) => {
    expect(sanitizeHtml(input)).toBe(output);
  });

  it.each([
    ['text-align: right; position: fixed; top: 0', 'text-align: right'],
    ['color: red; background: url(x)', 'color: red'],
    ['font-family: \\75rl(x)', ''],
    ['width: expression(alert(1))', ''],
    ['junk', ''],
  ])('cuts style %j', (style, kept) => {
    expect(cleanStyle(style)).toBe(kept);
  });

  it('hands a long document out in pieces that join to the whole, sanitised', () => {
    // Each hostile sample once, with a paragraph on either side.
    const paragraphs = Array.from({ length: HOSTILE.length + 1 }, (_, i) => `<p style="color: red; position: fixed">Paragraph ${i} <strong>bold</strong></p>`);
    const cases = [
      paragraphs.join(''),
      // Hostile markup on either side of every cut, stray text, table parts and leading white space.
      ' \n ' + paragraphs.flatMap((p, i) => [p, HOSTILE[i % HOSTILE.length], `loose & text ${i}`]).join('\n'),
      '<tr><td>stray row</td></tr>' + paragraphs.join('<br>') + '<table><tr><td>t</td></tr></table><p>unclosed',
    ];
    for (const html of cases) {
      for (const [lead, piece] of [[10, 10], [200, 500], [1e6, 1]]) {
        const pieces = sanitizeInPieces(html, lead, piece);
        const drawn = [pieces.lead];
        for (let next = pieces.next(); next !== null; next = pieces.next()) drawn.push(next);
        expect(drawn.join('')).toBe(sanitizeHtml(html));
        if (lead < html.length) expect(drawn.length).toBeGreaterThan(1);
        for (const part of drawn) expect(sanitizeHtml(part)).toBe(part);
      }
    }
  });

  it('escapes plain text for export', () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });
});

import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdownBlocks, splitReasoning } from '../src/chat/markdown';
import { MarkdownView } from '../src/chat/MarkdownView';

describe('splitReasoning', () => {
  it.each([
    ['<think>plan</think>Answer', 'plan', 'Answer'],
    ['Answer<think>still', 'still', 'Answer'],
    ['<think></think>Hi', null, 'Hi'],
    ['Answer<THINK>', 'Thinking...', 'Answer'],
    ['<Think>\nline one\nline two\n</think>\n\nDone', 'line one\nline two', 'Done'],
    ['plain', null, 'plain'],
  ])('%j', (text, reasoning, body) => {
    expect(splitReasoning(text)).toEqual({ reasoning, body });
  });
});

describe('parseMarkdownBlocks', () => {
  it.each<[string, string, unknown[]]>([
    ['a table needs its separator row', 'a|b\n--|--\n1|2', [{ type: 'table', headers: ['a', 'b'], rows: [['1', '2']] }]],
    ['without one it is a paragraph', 'a|b\nx|y', [{ type: 'paragraph', text: 'a|b\nx|y' }]],
    ['five hashes are no heading', '##### Five', [{ type: 'paragraph', text: '##### Five' }]],
    ['headings one to four', '# One\n#### Four', [{ type: 'heading', level: 1, text: 'One' }, { type: 'heading', level: 4, text: 'Four' }]],
    ['rules of mixed marks', '-*_\n***', [{ type: 'hr' }, { type: 'hr' }]],
    ['bullets lose their marker', '- a\n* b\n  • c', [{ type: 'ul', items: ['a', 'b', 'c'] }]],
    ['numbers renumber', '3. x\n7. y', [{ type: 'ol', items: ['x', 'y'] }]],
    ['an unclosed fence runs to the end', '```py\nprint(1)\n\nx', [{ type: 'code', lang: 'py', text: 'print(1)\n\nx' }]],
    [
      'a paragraph stops at a block',
      'para one\npara two\n- item\n\nnext',
      [{ type: 'paragraph', text: 'para one\npara two' }, { type: 'ul', items: ['item'] }, { type: 'paragraph', text: 'next' }],
    ],
    [
      'fences keep their inside verbatim',
      'intro\n  ```ts  \n# not a heading\n```\nafter',
      [{ type: 'paragraph', text: 'intro' }, { type: 'code', lang: 'ts', text: '# not a heading' }, { type: 'paragraph', text: 'after' }],
    ],
    ['CRLF line ends', 'a\r\n\r\nb', [{ type: 'paragraph', text: 'a' }, { type: 'paragraph', text: 'b' }]],
    ['table rows end at a line without a bar', '|h1|h2|\n|:--|--:|\n| 1 | 2 |\nafter', [
      { type: 'table', headers: ['h1', 'h2'], rows: [['1', '2']] },
      { type: 'paragraph', text: 'after' },
    ]],
  ])('%s', (_name, text, blocks) => {
    expect(parseMarkdownBlocks(text)).toEqual(blocks);
  });
});

describe('parseInline', () => {
  it('finds one span of each kind', () => {
    expect(parseInline('a **b** *c* `d` [e](https://x.test/p) f')).toEqual([
      { kind: 'text', text: 'a ' },
      { kind: 'bold', text: 'b' },
      { kind: 'text', text: ' ' },
      { kind: 'italic', text: 'c' },
      { kind: 'text', text: ' ' },
      { kind: 'code', text: 'd' },
      { kind: 'text', text: ' ' },
      { kind: 'link', text: 'e', href: 'https://x.test/p' },
      { kind: 'text', text: ' f' },
    ]);
  });

  it.each([
    ['[x](file:///etc/passwd)'],
    ['[x](javascript:alert(1))'],
    ['[x](data:text/html,hi)'],
    ['[x](//evil.test)'],
  ])('%s stays literal text', (text) => {
    expect(parseInline(text)).toEqual([{ kind: 'text', text }]);
  });

  it('does not nest: code wins at the same position and keeps its stars', () => {
    expect(parseInline('`**x**`')).toEqual([{ kind: 'code', text: '**x**' }]);
  });

  it('takes the earliest span first', () => {
    expect(parseInline('*i* **b**').map((s) => s.kind)).toEqual(['italic', 'text', 'bold']);
  });
});

describe('MarkdownView', () => {
  it('shows raw HTML as text, never as markup', () => {
    const html = renderToStaticMarkup(<MarkdownView content={'<img src=x onerror="alert(1)"> <script>x()</script>'} />);
    expect(html).not.toContain('<img');
    expect(html).not.toContain('<script');
    expect(html).toContain('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;');
  });

  it('opens links outside the page without a referrer', () => {
    const html = renderToStaticMarkup(<MarkdownView content="[site](https://example.org)" />);
    expect(html).toContain('<a class="md-link" href="https://example.org" target="_blank" rel="noopener noreferrer">site</a>');
  });

  it('renders reasoning as a collapsed section and headings one level down', () => {
    const html = renderToStaticMarkup(<MarkdownView content={'<think>why</think># Title'} />);
    expect(html).toContain('<details class="md-reasoning"><summary>Reasoning Trace (DeepSeek / CoT Harness)</summary><pre>why</pre></details>');
    expect(html).toContain('<h2 class="md-heading">Title</h2>');
  });
});

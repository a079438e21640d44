import { memo, type ReactNode } from 'react';
import { copyText } from '../clipboard';
import { useTransient } from '../useTransientFlag';
import { parseInline, parseMarkdownBlocks, splitReasoning, type MarkdownBlock } from './markdown';

const COPIED_MS = 1600;

/** Inline spans as React nodes; links open outside the page and only for http(s). */
export function renderInline(text: string, keyPrefix: string): ReactNode[] {
  return parseInline(text).map((span, i) => {
    const key = `${keyPrefix}-${i}`;
    switch (span.kind) {
      case 'code':
        return <code key={key} className="md-inline-code">{span.text}</code>;
      case 'bold':
        return <strong key={key}>{span.text}</strong>;
      case 'italic':
        return <em key={key}>{span.text}</em>;
      case 'link':
        return (
          <a key={key} className="md-link" href={span.href} target="_blank" rel="noopener noreferrer">
            {span.text}
          </a>
        );
      default:
        return span.text;
    }
  });
}

function CodeBlock({ lang, text }: { lang: string; text: string }) {
  const [copied, setCopied] = useTransient<true>(COPIED_MS);
  return (
    <div className="md-code-wrap">
      <div className="md-code-header">
        <span className="md-code-lang">{lang || 'code'}</span>
        <button
          type="button"
          className="md-code-copy"
          onClick={() => void copyText(text).then((ok) => ok && setCopied(true))}
        >
          {copied ? '✓ Copied' : '📋 Copy'}
        </button>
      </div>
      <pre className="md-code-pre"><code>{text}</code></pre>
    </div>
  );
}

const HEADING_TAGS = { 1: 'h2', 2: 'h3', 3: 'h4', 4: 'h4' } as const;

// Blocks are parsed afresh each time; a block whose content is unchanged is not rendered again, so a
// streaming reply re-renders only its growing last block.
function sameBlock(a: { block: MarkdownBlock; index: number }, b: { block: MarkdownBlock; index: number }): boolean {
  return a.index === b.index && JSON.stringify(a.block) === JSON.stringify(b.block);
}

const Block = memo(function Block({ block, index }: { block: MarkdownBlock; index: number }) {
  const key = `b${index}`;
  switch (block.type) {
    case 'code':
      return <CodeBlock lang={block.lang} text={block.text} />;
    case 'hr':
      return <hr className="md-hr" />;
    case 'heading': {
      const Tag = HEADING_TAGS[block.level as 1 | 2 | 3 | 4];
      return <Tag className="md-heading">{renderInline(block.text, key)}</Tag>;
    }
    case 'table':
      return (
        <div className="md-table-wrap">
          <table className="md-table">
            <thead>
              <tr>{block.headers.map((h, i) => <th key={i}>{renderInline(h, `${key}-h${i}`)}</th>)}</tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>{row.map((cell, c) => <td key={c}>{renderInline(cell, `${key}-${r}-${c}`)}</td>)}</tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'ul':
    case 'ol': {
      const List = block.type;
      return (
        <List className="md-list">
          {block.items.map((item, i) => <li key={i}>{renderInline(item, `${key}-${i}`)}</li>)}
        </List>
      );
    }
    case 'paragraph':
      return <p className="md-p">{renderInline(block.text, key)}</p>;
  }
}, sameBlock);

/** A message text rendered as Markdown; the same text is not parsed again when the list re-renders. */
export const MarkdownView = memo(function MarkdownView({ content }: { content: string }) {
  const { reasoning, body } = splitReasoning(content);
  return (
    <div className="md-root">
      {reasoning && (
        <details className="md-reasoning">
          <summary>Reasoning Trace (DeepSeek / CoT Harness)</summary>
          <pre>{reasoning}</pre>
        </details>
      )}
      {parseMarkdownBlocks(body).map((block, i) => <Block key={i} block={block} index={i} />)}
    </div>
  );
});

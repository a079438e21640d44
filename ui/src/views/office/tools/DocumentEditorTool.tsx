// VireZoda: one document edited in place on the webview's own editing surface.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ClipboardEvent } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { oneOf, str } from '../../../storage/shapes';
import { setItemOrReport } from '../../../storage/storageFull';
import {
  contentToHtml,
  countMatches,
  DEFAULT_DOC_CONTENT,
  DEFAULT_DOC_TITLE,
  DOC_KEYS,
  DOC_TEMPLATES,
  DOC_ZOOM,
  EMPTY_DOC_TITLE,
  FONT_FAMILIES,
  FONT_SIZES,
  LINE_HEIGHTS,
  polishText,
  readingMinutes,
  SNIPPETS,
  snippetText,
  templateContent,
  TEXT_ALIGNS,
  wordCount,
  wordDocument,
  type Snippet,
  type TextAlign,
} from '../docContent';
import { downloadFile, fileBaseName, withoutExtension } from '../download';
import { fileToText } from '../pendingServices';
import { sanitizeHtml, sanitizeInPieces } from '../sanitize';
import { numberWithin, useSendToRag, useStoredFields } from '../storedFields';
import type { OfficeToolProps } from '../toolContract';

const SNAPSHOT_PREFIX = 'quorvane_doc_';
const TOAST_MS = 3500;
const TEMPLATE_TOAST_MS = 3000;
const ALIGN_BUTTONS: { label: string; align: TextAlign; title: string; command: string }[] = [
  { label: '⇤', align: 'left', title: 'Align left', command: 'justifyLeft' },
  { label: '≡', align: 'center', title: 'Align center', command: 'justifyCenter' },
  { label: '⇥', align: 'right', title: 'Align right', command: 'justifyRight' },
  { label: '𝄘', align: 'justify', title: 'Align justify', command: 'justifyFull' },
];

const fontFamilyShape = oneOf(...FONT_FAMILIES.map((f) => f.value));
const fontSizeShape = oneOf(...FONT_SIZES);
const lineHeightShape = numberWithin(0.5, 4);
const zoomShape = numberWithin(DOC_ZOOM.min, DOC_ZOOM.max);

// A long document shows its start at once (about a screenful at the smallest zoom); the rest is
// sanitised and added piece by piece after the first paint.
const LEAD_CHARS = 16_000;
const PIECE_CHARS = 64_000;

const tool: CSSProperties = { height: 30, padding: '0 9px', borderRadius: 6, fontSize: '0.8rem' };
const keepSelection = (e: { preventDefault: () => void }) => e.preventDefault();

export function DocumentEditorTool({ showToast, setFileHooks, active = true }: OfficeToolProps) {
  const [title, setTitle] = useState(() => SovereignStorage.readChecked(DOC_KEYS.title, str, DEFAULT_DOC_TITLE));
  const [content, setContent] = useState(() => SovereignStorage.readChecked(DOC_KEYS.content, str, DEFAULT_DOC_CONTENT));
  const [fontFamily, setFontFamily] = useState<string>(() => SovereignStorage.readChecked(DOC_KEYS.fontFamily, fontFamilyShape, FONT_FAMILIES[0].value));
  const [fontSize, setFontSize] = useState(() => SovereignStorage.readChecked(DOC_KEYS.fontSize, fontSizeShape, '12px'));
  const [lineHeight, setLineHeight] = useState(() => SovereignStorage.readChecked(DOC_KEYS.lineHeight, lineHeightShape, 1.6));
  const [textAlign, setTextAlign] = useState<TextAlign>(() => SovereignStorage.readChecked(DOC_KEYS.textAlign, oneOf(...TEXT_ALIGNS), 'left'));
  const [zoom, setZoom] = useState(() => SovereignStorage.readChecked(DOC_KEYS.zoom, zoomShape, 100));
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState('');
  const rag = useSendToRag(showToast, 'Failed to index document to RAG');
  const surface = useRef<HTMLDivElement | null>(null);
  const fromSurface = useRef(false);
  // The content the surface shows, and the pieces of it still to add.
  const drawn = useRef<{ el: HTMLElement; content: string } | null>(null);
  const rest = useRef<{ next: () => string | null; timer: ReturnType<typeof setTimeout> } | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);

  useStoredFields({
    [DOC_KEYS.title]: title,
    [DOC_KEYS.content]: content,
    [DOC_KEYS.fontFamily]: fontFamily,
    [DOC_KEYS.fontSize]: fontSize,
    [DOC_KEYS.lineHeight]: lineHeight,
    [DOC_KEYS.textAlign]: textAlign,
    [DOC_KEYS.zoom]: zoom,
  });

  /** Adds what is left of the document at once: before anything reads or edits the surface. */
  const finishDrawing = () => {
    const pending = rest.current;
    if (!pending) return;
    clearTimeout(pending.timer);
    rest.current = null;
    for (let piece = pending.next(); piece !== null; piece = pending.next()) surface.current?.insertAdjacentHTML('beforeend', piece);
  };
  useEffect(() => () => void (rest.current && clearTimeout(rest.current.timer)), []);

  // Content to page: everything shown on the surface is sanitised first (stored HTML by the suite's
  // sanitiser; the Markdown-lite form escapes the text before adding its own tags).
  useLayoutEffect(() => {
    if (fromSurface.current) {
      fromSurface.current = false;
      return;
    }
    const el = surface.current;
    if (!el || (drawn.current?.el === el && drawn.current.content === content)) return;
    if (rest.current) clearTimeout(rest.current.timer);
    rest.current = null;
    drawn.current = { el, content };
    const html = contentToHtml(content);
    if (html !== content) {
      el.innerHTML = html;
      return;
    }
    const pieces = sanitizeInPieces(html, LEAD_CHARS, PIECE_CHARS);
    el.innerHTML = pieces.lead;
    const step = () => {
      const piece = rest.current && rest.current.next();
      if (piece === null || !rest.current) {
        rest.current = null;
        return;
      }
      el.insertAdjacentHTML('beforeend', piece);
      rest.current.timer = setTimeout(step, 0);
    };
    rest.current = { next: pieces.next, timer: setTimeout(step, 0) };
  }, [content, active]);

  const storeSurface = () => {
    if (!surface.current) return;
    finishDrawing();
    fromSurface.current = true;
    const html = surface.current.innerHTML;
    drawn.current = { el: surface.current, content: html };
    setContent(html);
  };

  const command = (name: string, value?: string) => {
    finishDrawing();
    surface.current?.focus();
    document.execCommand(name, false, value);
    storeSurface();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    finishDrawing();
    if (e.key !== 'Tab') return;
    e.preventDefault();
    document.execCommand(e.shiftKey ? 'outdent' : 'indent');
    storeSurface();
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    finishDrawing();
    const html = e.clipboardData.getData('text/html');
    if (html) document.execCommand('insertHTML', false, sanitizeHtml(html));
    else document.execCommand('insertText', false, e.clipboardData.getData('text/plain'));
    storeSurface();
  };

  const insertSnippet = (snippet: Snippet) => {
    const el = surface.current;
    if (!el) return;
    finishDrawing();
    const selection = window.getSelection();
    const inside = !!selection && selection.rangeCount > 0 && el.contains(selection.getRangeAt(0).commonAncestorContainer);
    el.focus();
    if (!inside && selection) {
      // No selection on the page: add at the end of the document.
      const range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
      selection.removeAllRanges();
      selection.addRange(range);
    }
    const selected = inside && selection ? selection.toString() : '';
    document.execCommand('insertText', false, snippetText(snippet, selected));
    storeSurface();
  };

  const save = () => {
    if (setItemOrReport(SNAPSHOT_PREFIX + title, content)) showToast(`Saved "${title}" to local workspace`, TOAST_MS);
  };

  const startNew = () => {
    setTitle(EMPTY_DOC_TITLE);
    setContent('');
  };

  const openFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file) return;
    let text: string;
    try {
      text = await fileToText(file);
      if (/\.html?$/i.test(file.name)) text = sanitizeHtml(text);
    } catch {
      text = `[Unable to read file: ${file.name}]`;
    }
    setTitle(withoutExtension(file.name));
    setContent(text);
    input.value = '';
  };

  // The suite's New, Open and Save act on this document.
  const hooks = useRef({ new: startNew, open: () => fileInput.current?.click(), save });
  hooks.current = { new: startNew, open: () => fileInput.current?.click(), save };
  useEffect(() => {
    setFileHooks?.({ new: () => hooks.current.new(), open: () => hooks.current.open(), save: () => hooks.current.save() });
    return () => setFileHooks?.(null);
  }, [setFileHooks]);

  const sendToRag = () => rag.send({ name: `${title || EMPTY_DOC_TITLE}.md`, content, category: 'doc' });

  const exportWord = () => {
    const doc = wordDocument(title, sanitizeHtml(content), { fontFamily, fontSize, lineHeight, textAlign });
    downloadFile(`${fileBaseName(title)}.doc`, 'application/msword', ['\uFEFF', doc]);
  };

  const exportHtml = () => downloadFile(`${fileBaseName(title)}.html`, 'text/html', [sanitizeHtml(content)]);

  const align = (entry: (typeof ALIGN_BUTTONS)[number]) => {
    setTextAlign(entry.align);
    command(entry.command);
  };

  const words = wordCount(content);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10, alignItems: 'center' }}>
        <span aria-hidden="true" style={{ fontSize: '1.4rem' }}>
          📄
        </span>
        <input
          aria-label="Document Title"
          placeholder="Document Title"
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          style={{ flex: '1 1 260px', fontSize: '1.05rem', fontWeight: 700, height: 36 }}
        />
        <span style={{ color: 'var(--text-dim)', fontSize: '0.8rem' }}>
          <span style={{ color: '#10b981' }}>● Auto-saved</span> • {words} words
        </span>
        <input ref={fileInput} type="file" accept=".docx,.doc,.txt,.html,.md" hidden aria-label="Open document file" onChange={(e) => void openFile(e.currentTarget)} />
        <button type="button" style={tool} disabled={rag.indexing} title="Vectorize & index document into local RAG knowledge library" onClick={() => void sendToRag()}>
          {rag.indexing ? '🧠 Indexing...' : '🧠 Send to RAG'}
        </button>
        <button type="button" style={tool} title="Export document as Word (.docx / .doc)" onClick={exportWord}>
          Word (.docx)
        </button>
        <button type="button" style={tool} title="Export document as standalone HTML" onClick={exportHtml}>
          HTML
        </button>
        <button type="button" style={tool} title="Smart AI formatting: clean structure, headings, lists & whitespace" onClick={() => setContent(polishText(content))}>
          ✦ AI Polish
        </button>
      </div>

      <div role="toolbar" aria-label="Formatting" style={{ display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' }}>
        <select title="Font Family" value={fontFamily} onChange={(e) => setFontFamily(e.target.value)} style={{ height: 30 }}>
          {FONT_FAMILIES.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
        <select title="Font Size" value={fontSize} onChange={(e) => setFontSize(e.target.value)} style={{ height: 30 }}>
          {FONT_SIZES.map((s) => (
            <option key={s} value={s}>
              {parseInt(s, 10)} pt
            </option>
          ))}
        </select>
        {(
          [
            ['B', 'Bold Selection (Ctrl+B)', 'bold'],
            ['I', 'Italic Selection (Ctrl+I)', 'italic'],
            ['U', 'Underline Selection (Ctrl+U)', 'underline'],
          ] as const
        ).map(([label, t, name]) => (
          <button key={label} type="button" style={tool} title={t} onMouseDown={keepSelection} onClick={() => command(name)}>
            {label}
          </button>
        ))}
        <button type="button" style={tool} title="Heading 1" onMouseDown={keepSelection} onClick={() => command('formatBlock', 'H1')}>
          H1
        </button>
        <button type="button" style={tool} title="Heading 2" onMouseDown={keepSelection} onClick={() => command('formatBlock', 'H2')}>
          H2
        </button>
        {ALIGN_BUTTONS.map((entry) => (
          <button key={entry.align} type="button" style={tool} title={entry.title} aria-pressed={textAlign === entry.align} onMouseDown={keepSelection} onClick={() => align(entry)}>
            {entry.label}
          </button>
        ))}
        <button type="button" style={tool} title="Insert bullet point" onMouseDown={keepSelection} onClick={() => command('insertUnorderedList')}>
          • List
        </button>
        <button type="button" style={tool} title="Insert numbered list" onMouseDown={keepSelection} onClick={() => command('insertOrderedList')}>
          1. List
        </button>
        <select title="Line Spacing" value={String(lineHeight)} onChange={(e) => setLineHeight(Number(e.target.value))} style={{ height: 30 }}>
          {LINE_HEIGHTS.map((h) => (
            <option key={h} value={String(h)}>
              ↕ {h.toFixed(1)}x
            </option>
          ))}
        </select>
        <select
          title="Insert a pre-built professional document template"
          value=""
          onChange={(e) => {
            const template = DOC_TEMPLATES.find((t) => t.key === e.target.value);
            if (!template) return;
            setTitle(template.title);
            setContent(templateContent(template));
            showToast(`✓ Loaded template: ${template.title}`, TEMPLATE_TOAST_MS);
          }}
          style={{ height: 30 }}
        >
          <option value="" disabled>
            📑 Insert Template...
          </option>
          {DOC_TEMPLATES.map((t) => (
            <option key={t.key} value={t.key}>
              {t.label}
            </option>
          ))}
        </select>
        {SNIPPETS.map((s) => (
          <button key={s.label} type="button" style={tool} title={s.title} onMouseDown={keepSelection} onClick={() => insertSnippet(s)}>
            {s.label}
          </button>
        ))}
        <button type="button" style={tool} title="Search within document (Ctrl+F)" aria-pressed={findOpen} onClick={() => setFindOpen((o) => !o)}>
          🔍 Find
        </button>
        <button type="button" style={tool} title="Zoom Out (-)" onClick={() => setZoom((z) => Math.max(DOC_ZOOM.min, z - DOC_ZOOM.step))}>
          🔍-
        </button>
        <button type="button" style={tool} title="Reset Zoom to 100%" onClick={() => setZoom(100)}>
          {zoom}%
        </button>
        <button type="button" style={tool} title="Zoom In (+)" onClick={() => setZoom((z) => Math.min(DOC_ZOOM.max, z + DOC_ZOOM.step))}>
          🔍+
        </button>
        <span style={{ color: 'var(--text-dim)', fontSize: '0.78rem' }}>
          ~{readingMinutes(words)} min read • {content.length} chars
        </span>
      </div>

      {findOpen && (
        <div role="search" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <span aria-hidden="true">🔍</span>
          <input autoFocus aria-label="Search in document" placeholder="Search in document..." value={query} onChange={(e) => setQuery(e.target.value)} style={{ height: 30, width: 260 }} />
          {query !== '' && <span style={{ fontSize: '0.8rem', color: 'var(--text-dim)' }}>{countMatches(content, query)} matches found</span>}
          <button
            type="button"
            style={tool}
            aria-label="Close find"
            onClick={() => {
              setFindOpen(false);
              setQuery('');
            }}
          >
            ✕
          </button>
        </div>
      )}

      <div style={{ background: 'var(--bg-main)', padding: '32px 20px 64px 20px', minHeight: 540, maxHeight: 'calc(100vh - 180px)', overflow: 'auto', borderRadius: 8 }}>
        <div
          style={{
            background: 'var(--paper-bg)',
            border: '1px solid var(--paper-border)',
            borderRadius: 8,
            boxShadow: 'var(--paper-shadow)',
            width: '100%',
            maxWidth: 960,
            minHeight: 920,
            padding: '52px 64px',
            margin: '0 auto',
            transform: `scale(${zoom / 100})`,
            transformOrigin: 'top center',
            transition: 'transform 0.15s',
            boxSizing: 'border-box',
          }}
        >
          <div
            ref={surface}
            className="virezoda-surface"
            role="textbox"
            aria-multiline="true"
            aria-label="Document body"
            contentEditable
            suppressContentEditableWarning
            data-placeholder="Start drafting your document... (Select text for Bold/Italic/Underline/H1/H2 or click • List)"
            onInput={storeSurface}
            onFocus={finishDrawing}
            onMouseDown={finishDrawing}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            style={{ minHeight: 580, color: '#111827', fontFamily, fontSize, lineHeight, textAlign, fontWeight: 'normal', outline: 'none' }}
          />
        </div>
      </div>
    </div>
  );
}

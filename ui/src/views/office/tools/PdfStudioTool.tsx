// ZivoVIR: previews an opened PDF, edits a one-page blueprint of seven fields, converts the other
// office documents into it and saves it as HTML.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { str } from '../../../storage/shapes';
import { localDate } from '../../../time';
import { DOC_KEYS } from '../docContent';
import { downloadFile } from '../download';
import {
  convertedFields,
  DOCUMENT_ID,
  PAGE_COUNT,
  PDF_DEFAULTS,
  PDF_KEYS,
  PDF_ZOOM,
  pdfSaveHtml,
  savedFileName,
  type ConvertSource,
  type PdfFields,
} from '../pdfStudio';
import { useStoredFields } from '../storedFields';
import { useToast } from '../useToast';
import { FILE_ACTION_EVENT, type FileActionDetail, type OfficeToolProps } from '../toolContract';

const TOAST_MS = 3500;
const FIELD_NAMES = Object.keys(PDF_KEYS) as (keyof PdfFields)[];
const CONVERSIONS: { source: ConvertSource; key: string; title: string; line: string }[] = [
  { source: 'docs', key: 'DOCS', title: 'VireZoda (Word Document)', line: 'Convert active text document, headings & research notes to PDF' },
  { source: 'sheets', key: 'SHEETS', title: 'ZuraDezazu (Spreadsheet)', line: 'Export ledger tables, financial models & formulas into clean PDF report' },
  { source: 'slides', key: 'SLIDES', title: 'RudaDoradu (Presentation Deck)', line: 'Render high-resolution slide deck pages for printing and distribution' },
];

const small: CSSProperties = { height: 30, padding: '0 9px', borderRadius: 6, fontSize: '0.78rem' };
const paperInput: CSSProperties = { width: '100%', background: '#f8fafc', color: '#0f172a', border: '1px solid #cbd5e1', borderRadius: 4, padding: '4px 6px', boxSizing: 'border-box', fontFamily: 'inherit' };

function readFields(): PdfFields {
  const out = { ...PDF_DEFAULTS };
  for (const field of FIELD_NAMES) out[field] = SovereignStorage.readChecked(PDF_KEYS[field], str, PDF_DEFAULTS[field]);
  return out;
}

export function PdfStudioTool(_props: OfficeToolProps) {
  // The studio's own toast, beside the suite's (the bar's Save shows both).
  const [toast, showToast] = useToast();
  const [fields, setFields] = useState<PdfFields>(readFields);
  const [pdfUrl, setPdfUrl] = useState<string | null>(null);
  const [zoom, setZoom] = useState(100);
  const [page, setPage] = useState(1);
  const [rotation, setRotation] = useState(0);
  const [editing, setEditing] = useState(false);
  const [converting, setConverting] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const urlRef = useRef<string | null>(null);

  useStoredFields(Object.fromEntries(FIELD_NAMES.map((f) => [PDF_KEYS[f], fields[f]])));

  // The preview's object URL lives only as long as it is shown.
  const showPdf = (url: string | null) => {
    if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    urlRef.current = url;
    setPdfUrl(url);
  };
  useEffect(() => () => void (urlRef.current && URL.revokeObjectURL(urlRef.current)), []);

  const set = (patch: Partial<PdfFields>) => setFields((f) => ({ ...f, ...patch }));

  const save = () => {
    downloadFile(savedFileName(fields.name), 'text/html', [pdfSaveHtml(fields)]);
    setEditing(false);
    showToast(`Saved modifications to ${fields.name}`, TOAST_MS);
  };

  const startNew = () => {
    showPdf(null);
    set({ name: 'Untitled_Document.pdf', heading: 'Untitled Document', subtitle: 'Draft PDF Document', abstract: '', body: '' });
    setEditing(true);
  };

  const actions = useRef({ open: () => fileInput.current?.click(), save, new: startNew });
  actions.current = { open: () => fileInput.current?.click(), save, new: startNew };
  useEffect(() => {
    const onAction = (event: Event) => {
      const detail = (event as CustomEvent<FileActionDetail>).detail;
      if (detail?.tool !== 'pdf-viewer') return;
      actions.current[detail.action]?.();
    };
    window.addEventListener(FILE_ACTION_EVENT, onAction);
    return () => window.removeEventListener(FILE_ACTION_EVENT, onAction);
  }, []);

  const openFile = (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file || file.type !== 'application/pdf') return;
    // Always shown as a PDF, whatever the bytes claim to be.
    showPdf(URL.createObjectURL(new Blob([file], { type: 'application/pdf' })));
    set({ name: file.name });
    setPage(1);
  };

  const convert = (entry: (typeof CONVERSIONS)[number]) => {
    const doc = {
      title: SovereignStorage.readChecked(DOC_KEYS.title, str, 'VireZoda Document'),
      content: SovereignStorage.readChecked(DOC_KEYS.content, str, 'No content found in VireZoda.'),
    };
    setFields(convertedFields(entry.source, localDate(), doc));
    showPdf(null);
    setConverting(false);
    showToast(`✓ Converted ${entry.key} into ZivoVIR!`, TOAST_MS);
  };

  const transform: CSSProperties = {
    transform: `scale(${zoom / 100}) rotate(${rotation}deg)`,
    transformOrigin: 'top center',
    transition: 'transform 0.15s',
  };

  const text = (value: string, node: ReactNode) => (editing ? node : value);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <input ref={fileInput} type="file" accept=".pdf,application/pdf" hidden aria-label="Open PDF file" onChange={(e) => openFile(e.currentTarget)} />
      <div role="toolbar" aria-label="PDF tools" style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' }}>
        <span aria-hidden="true" style={{ fontSize: '1.3rem' }}>
          📄
        </span>
        <strong aria-label="PDF file name">{fields.name}</strong>
        <span style={{ fontSize: '0.7rem', padding: '2px 8px', borderRadius: 10, background: 'rgba(16, 185, 129, 0.15)', color: '#10b981' }}>Offline Secure</span>
        <span style={{ flex: 1 }} />
        <button type="button" style={small} title="Zoom Out" onClick={() => setZoom((z) => Math.max(PDF_ZOOM.min, z - PDF_ZOOM.step))}>
          −
        </button>
        <button type="button" style={small} title="Click to reset zoom" onClick={() => setZoom(100)}>
          {zoom}%
        </button>
        <button type="button" style={small} title="Zoom In" onClick={() => setZoom((z) => Math.min(PDF_ZOOM.max, z + PDF_ZOOM.step))}>
          +
        </button>
        <button type="button" style={small} title="Rotate 90 degrees" onClick={() => setRotation((r) => (r + 90) % 360)}>
          🔄 Rotate
        </button>
        <button type="button" style={small} aria-label="Previous page" onClick={() => setPage((p) => Math.max(1, p - 1))}>
          ◀
        </button>
        <span aria-label="Page counter" style={{ fontSize: '0.8rem' }}>
          {page} / {PAGE_COUNT}
        </span>
        <button type="button" style={small} aria-label="Next page" onClick={() => setPage((p) => Math.min(PAGE_COUNT, p + 1))}>
          ▶
        </button>
        <button type="button" style={small} onClick={() => setEditing((e) => !e)}>
          {editing ? '✓ Editing Mode' : '✏️ Edit PDF'}
        </button>
        <button type="button" style={small} title="Print or Save as PDF" onClick={() => window.print()}>
          🖨️ Print / PDF
        </button>
        <button type="button" style={small} onClick={() => setConverting(true)}>
          🔄 Convert to PDF
        </button>
      </div>

      <div style={{ background: 'var(--bg-main)', borderRadius: 8, padding: 24, overflow: 'auto', minHeight: 600 }}>
        {pdfUrl ? (
          <iframe title="PDF Preview" src={pdfUrl} style={{ ...transform, display: 'block', width: '100%', maxWidth: 900, height: 1000, margin: '0 auto', border: 'none', background: '#fff' }} />
        ) : (
          <article
            aria-label="PDF blueprint"
            style={{ ...transform, background: '#fff', color: '#0f172a', maxWidth: 820, margin: '0 auto', padding: '48px 56px', borderRadius: 4, boxShadow: '0 12px 30px rgba(0,0,0,0.3)', fontFamily: "'Times New Roman', serif" }}
          >
            <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: '0.7rem', letterSpacing: '0.1em', color: '#64748b' }}>
              <span>TECHNICAL SPECIFICATION &amp; BLUEPRINT</span>
              {editing && <span style={{ color: '#10b981' }}>● Live Editable</span>}
            </div>
            <div style={{ display: 'flex', justifyContent: 'space-between', gap: 24, marginTop: 12 }}>
              <div style={{ flex: 1 }}>
                <h1 style={{ color: '#0f172a', fontSize: '1.8rem' }}>
                  {text(fields.heading, <input aria-label="Heading" value={fields.heading} onChange={(e) => set({ heading: e.target.value })} style={{ ...paperInput, fontSize: '1.5rem', fontWeight: 700 }} />)}
                </h1>
                <div style={{ fontStyle: 'italic', color: '#475569' }}>
                  {text(fields.subtitle, <input aria-label="Subtitle" value={fields.subtitle} onChange={(e) => set({ subtitle: e.target.value })} style={paperInput} />)}
                </div>
              </div>
              <div style={{ fontSize: '0.75rem', color: '#64748b', textAlign: 'right' }}>
                <div>Document ID: {DOCUMENT_ID}</div>
                <div>Revision: 2.4 (October 2026)</div>
              </div>
            </div>
            <div style={{ background: '#f8fafc', borderLeft: '4px solid #4f46e5', padding: '12px 16px', margin: '20px 0', fontStyle: 'italic' }}>
              <strong>Abstract — </strong>
              {text(fields.abstract, <textarea aria-label="Abstract" rows={3} value={fields.abstract} onChange={(e) => set({ abstract: e.target.value })} style={paperInput} />)}
            </div>
            <h2 style={{ color: '#0f172a', fontSize: '1.2rem', borderBottom: '1px solid #cbd5e1', paddingBottom: 4 }}>
              {text(fields.sectionTitle, <input aria-label="Section title" value={fields.sectionTitle} onChange={(e) => set({ sectionTitle: e.target.value })} style={paperInput} />)}
            </h2>
            <div style={{ textAlign: 'justify', whiteSpace: 'pre-wrap', lineHeight: 1.6 }}>
              {text(fields.body, <textarea aria-label="Body" rows={5} value={fields.body} onChange={(e) => set({ body: e.target.value })} style={paperInput} />)}
            </div>
            <footer style={{ display: 'flex', justifyContent: 'space-between', gap: 12, marginTop: 32, paddingTop: 8, borderTop: '1px solid #cbd5e1', fontSize: '0.7rem', color: '#64748b' }}>
              <span>{text(fields.footerNote, <input aria-label="Footer note" value={fields.footerNote} onChange={(e) => set({ footerNote: e.target.value })} style={paperInput} />)}</span>
              <span>
                Page {page} of {PAGE_COUNT}
              </span>
            </footer>
          </article>
        )}
      </div>

      {toast !== null && (
        <div
          role="status"
          aria-label="PDF studio status"
          style={{ position: 'fixed', right: 24, bottom: 84, zIndex: 9999, background: 'var(--bg-surface)', border: '1px solid #10b981', borderRadius: 10, padding: '10px 16px', color: 'var(--text-main)', boxShadow: '0 10px 30px rgba(0, 0, 0, 0.25)' }}
        >
          {toast}
        </div>
      )}
      {converting && (
        <div role="dialog" aria-label="Convert Document to ZivoVIR" style={{ position: 'fixed', inset: 0, zIndex: 9995, background: 'rgba(0,0,0,0.55)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <div style={{ background: 'var(--bg-surface)', border: '1px solid var(--border-light)', borderRadius: 12, padding: 24, width: 520, maxWidth: '92vw', display: 'flex', flexDirection: 'column', gap: 12 }}>
            <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
              <h2 style={{ fontSize: '1.1rem' }}>Convert Document to ZivoVIR</h2>
              <button type="button" aria-label="Close" onClick={() => setConverting(false)}>
                ✕
              </button>
            </div>
            <p style={{ margin: 0, color: 'var(--text-dim)', fontSize: '0.85rem' }}>Select an active RozeVazavi document to convert into high-fidelity PDF</p>
            {CONVERSIONS.map((entry) => (
              <div key={entry.source} style={{ display: 'flex', alignItems: 'center', gap: 12, padding: 12, border: '1px solid var(--border-light)', borderRadius: 8 }}>
                <div style={{ flex: 1 }}>
                  <div style={{ fontWeight: 700 }}>{entry.title}</div>
                  <div style={{ fontSize: '0.78rem', color: 'var(--text-dim)' }}>{entry.line}</div>
                </div>
                <button type="button" style={small} aria-label={`Convert ${entry.title}`} onClick={() => convert(entry)}>
                  Convert →
                </button>
              </div>
            ))}
            <button type="button" style={{ ...small, alignSelf: 'flex-end' }} onClick={() => setConverting(false)}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

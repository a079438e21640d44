import { invoke } from '../bridge/invoke';
import { isNativeShell } from '../shell';
import { cutCodePoints, cutGraphemes } from '../text/length';
import {
  libraryDocShape,
  readLibraryDocs,
  uniqueLocalId,
  utf8Length,
  writeLibraryDocs,
  type LibraryDoc,
} from './libraryDocs';

// One call for the editors and the coding view to put a text into the local knowledge base: the
// store's ingest command inside the desktop shell, else (or when the store refuses) the page's own
// document list. Either way the caller gets a success answer with a message to show.

export type IngestCategory = 'doc' | 'sheet' | 'code';

export interface IngestRequest {
  name: string;
  content: string;
  /** "doc", "sheet" or "code"; anything else counts as "doc". */
  category?: string;
}

export interface IngestAnswer {
  success: true;
  doc: LibraryDoc;
  message: string;
}

/** Sent after every ingest, with the stored record as detail; the knowledge library reloads on it. */
export const RAG_UPDATED_EVENT = 'quorvane_rag_updated';

export const MAX_INGEST_CHARS = 100_000;
const SUMMARY_CHARS = 120;

function normalCategory(category: string | undefined): IngestCategory {
  return category === 'sheet' || category === 'code' ? category : 'doc';
}

/** The summary the page writes for a document it records itself. */
export function localSummary(name: string, text: string, category: IngestCategory, size: number): string {
  if (category === 'sheet') return `Structured Spreadsheet (${size} bytes) with financial/grid records`;
  if (category === 'code') {
    const dot = name.lastIndexOf('.');
    const ext = dot < 0 ? name : name.slice(dot + 1);
    return `Developer code module (${size} bytes) in ${ext || 'script'}`;
  }
  for (const line of text.split('\n')) {
    const stripped = line.replace(/^[#*\-\s]+/, '');
    if (stripped.trim() !== '') return cutGraphemes(stripped, SUMMARY_CHARS);
  }
  return `Document: ${name}`;
}

function ingestCommand(name: string, content: string, sizeBytes: number): Promise<unknown> {
  if (!isNativeShell()) return Promise.reject(new Error('Browser preview mode'));
  return invoke('ingest_document_data', { name, content, sizeBytes });
}

function remember(record: LibraryDoc): void {
  const others = readLibraryDocs().filter((doc) => doc.name !== record.name);
  writeLibraryDocs([record, ...others]);
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new CustomEvent(RAG_UPDATED_EVENT, { detail: record }));
  }
}

/** Ingests a text into the knowledge base; never rejects. */
export async function ingestIntoKnowledge(request: IngestRequest): Promise<IngestAnswer> {
  const { name } = request;
  const category = normalCategory(request.category);
  const text = cutCodePoints(String(request.content ?? '').trim(), MAX_INGEST_CHARS);
  const size = utf8Length(text);
  const local: LibraryDoc = {
    id: uniqueLocalId(readLibraryDocs().map((doc) => doc.id)),
    name,
    path: `rag://${category}/${name}`,
    size_bytes: size,
    summary: localSummary(name, text, category, size),
    created_at: new Date().toISOString(),
  };
  try {
    const answer = await ingestCommand(name, text, size);
    const record = libraryDocShape(answer) ?? local;
    remember(record);
    return { success: true, doc: record, message: `Successfully vectorized & indexed "${name}" into RAG memory!` };
  } catch {
    remember(local);
    return { success: true, doc: local, message: `Indexed "${name}" into local RAG knowledge memory.` };
  }
}

function cellText(cell: unknown): string {
  return cell == null ? '' : String(cell);
}

/** A spreadsheet grid as a Markdown table; rows[0] is the header, data rows keep their sheet numbers. */
export function sheetToMarkdown(title: string, rows: readonly (readonly unknown[] | undefined)[]): string {
  if (!rows || rows.length === 0) return `# Sheet: ${title}\n(Empty Spreadsheet)`;
  const header = Array.from(rows[0] ?? [], cellText);
  const lines = [`# Spreadsheet: ${title}`, ''];
  const headerCells = header.map((cell, i) => cell.trim() || `Col ${String.fromCharCode(65 + i)}`);
  lines.push(`| Row | ${headerCells.join(' | ')} |`);
  lines.push(`|:---:|${header.map(() => ':---').join('|')}|`);
  for (let r = 1; r < rows.length; r++) {
    const cells = Array.from(rows[r] ?? [], cellText);
    if (!cells.some((cell) => cell.trim() !== '')) continue;
    const shown = cells.map((cell) => cell.replaceAll('|', '\\|').trim());
    lines.push(`| ${r + 1} | ${shown.join(' | ')} |`);
  }
  return lines.map((line) => line + '\n').join('');
}

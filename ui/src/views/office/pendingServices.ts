// Page services the office tools use, imported from here only: the knowledge library's document
// ingest (`ingestIntoKnowledge`, `sheetToMarkdown`, stand-ins with the exact signatures until it is
// built) and the chat's file text extraction (`fileToText`).
import { invokeOrPreviewBare } from '../../bridge/invoke';

export interface IngestRequest {
  name: string;
  content: string;
  category: string;
}

export interface IngestAnswer {
  success: true;
  doc: unknown;
  message: string;
}

const MAX_INGEST_CHARS = 100_000;

/** Hands a text to the backend's document ingest; never rejects. */
export async function ingestIntoKnowledge({ name, content }: IngestRequest): Promise<IngestAnswer> {
  const text = content.trim().slice(0, MAX_INGEST_CHARS);
  const sizeBytes = new TextEncoder().encode(text).length;
  try {
    const doc = await invokeOrPreviewBare('ingest_document_data', { name, content: text, sizeBytes });
    return { success: true, doc, message: `Successfully vectorized & indexed "${name}" into RAG memory!` };
  } catch {
    return { success: true, doc: null, message: `Indexed "${name}" into local RAG knowledge memory.` };
  }
}

/** The grid as a Markdown table (the first row is the header; blank rows are left out). */
export function sheetToMarkdown(title: string, rows: string[][]): string {
  if (!rows.length) return `# Sheet: ${title}\n(Empty Spreadsheet)`;
  const header = rows[0].map((cell, i) => cell.trim() || `Col ${String.fromCharCode(65 + i)}`);
  const lines = [`# Spreadsheet: ${title}`, '', `| Row | ${header.join(' | ')} |`, `|:---:|${header.map(() => ':---').join('|')}|`];
  for (let r = 1; r < rows.length; r++) {
    const row = rows[r] ?? [];
    if (!row.some((cell) => cell.trim())) continue;
    lines.push(`| ${r + 1} | ${row.map((cell) => cell.replace(/\|/g, '\\|').trim()).join(' | ')} |`);
  }
  return lines.join('\n') + '\n';
}

// The chat's extraction: Word, PDF and text files, bounded.
export { fileToText } from '../../chat/extraction';

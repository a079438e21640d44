import { errorText, invoke } from '../../bridge/invoke';
import { listOf } from '../../storage/shapes';
import { isNativeShell } from '../../shell';
import { codePointLength, cutCodePoints, cutGraphemes } from '../../text/length';
import {
  libraryDocShape,
  readLibraryDocs,
  uniqueLocalId,
  writeLibraryDocs,
  type LibraryDoc,
} from '../../knowledge/libraryDocs';
import { MAX_INGEST_CHARS } from '../../knowledge/ingest';

// The knowledge library's side of the store: its commands (refused outside the desktop shell), the
// merge of the store's documents with the page's own list, and uploads that fall back to that list.

/** A bridge call inside the shell; outside, refused at once so the view runs on the page's list. */
export function libraryCommand<T>(command: string, args: Record<string, unknown>): Promise<T> {
  if (!isNativeShell()) return Promise.reject(new Error('Browser preview mode'));
  return invoke<T>(command, args);
}

export function inWorkspace(doc: LibraryDoc, workspaceId: string): boolean {
  return (doc.workspace_id || 'default') === workspaceId;
}

/** Store records first, then the page's own; one entry per name and size, in order of first appearance. */
export function mergeDocs(backend: readonly LibraryDoc[], fallback: readonly LibraryDoc[]): LibraryDoc[] {
  const merged = new Map<string, LibraryDoc>();
  for (const doc of [...backend, ...fallback]) merged.set(`${doc.name}-${doc.size_bytes}`, doc);
  return [...merged.values()];
}

/** The documents of a workspace: the store's (none when it cannot be asked) merged with the page's list. */
export async function fetchWorkspaceDocs(workspaceId: string): Promise<LibraryDoc[]> {
  const fallback = readLibraryDocs().filter((doc) => inWorkspace(doc, workspaceId));
  let backend: LibraryDoc[] = [];
  try {
    const answer = await libraryCommand<unknown>('fetch_workspace_documents_cmd', { workspaceId });
    backend = listOf(libraryDocShape)(answer) ?? [];
  } catch {
    backend = [];
  }
  return mergeDocs(backend, fallback);
}

const TEXT_EXTENSIONS = ['.txt', '.md', '.json', '.csv', '.rs', '.py', '.ts', '.tsx', '.js', '.html', '.css', '.log', '.yaml', '.yml', '.toml'];
export const UPLOAD_ACCEPT = '.pdf,.txt,.csv,.md,.json,.rs,.py,.ts,.tsx,.js,.html,.css,.toml,.yaml,.yml';
const SUMMARY_CHARS = 140;
const CHUNK_CHARS = 650;

/** What is indexed for a file: its text for text kinds, else a placeholder naming it. */
export async function uploadContent(file: Pick<File, 'name' | 'type' | 'text'>): Promise<string> {
  const lower = file.name.toLowerCase();
  if (TEXT_EXTENSIONS.some((ext) => lower.endsWith(ext))) {
    try {
      return await file.text();
    } catch (error) {
      console.warn('Could not read text from file, indexing as binary:', error);
      return '';
    }
  }
  return `[Binary Document: ${file.name}, type: ${file.type || 'unknown'}]`;
}

export interface UploadResult {
  doc: LibraryDoc;
  /** True when the store took the document (the caller reloads); false for the page's own record. */
  stored: boolean;
}

/** Indexes one file into a workspace: the store, else a record at the front of the page's list. */
export async function uploadFile(file: Pick<File, 'name' | 'type' | 'size' | 'text'>, workspaceId: string): Promise<UploadResult> {
  const content = cutCodePoints(await uploadContent(file), MAX_INGEST_CHARS);
  try {
    const answer = await libraryCommand<unknown>('ingest_workspace_document_cmd', {
      workspaceId,
      name: file.name,
      content,
      sizeBytes: file.size,
    });
    const doc = libraryDocShape(answer);
    if (doc) return { doc, stored: true };
    throw new Error('The store answered no document record.');
  } catch {
    const stored = readLibraryDocs();
    const doc: LibraryDoc = {
      id: uniqueLocalId(stored.map((d) => d.id)),
      name: file.name,
      path: `rag://${workspaceId}/${file.name}`,
      size_bytes: file.size,
      summary: cutGraphemes(content, SUMMARY_CHARS),
      created_at: new Date().toISOString(),
      workspace_id: workspaceId,
      chunk_count: Math.max(1, Math.ceil(codePointLength(content) / CHUNK_CHARS)),
    };
    writeLibraryDocs([doc, ...stored]);
    return { doc, stored: false };
  }
}

/**
 * Removes a document from the store and from the page's list. Inside the shell a refused delete is
 * reported (and nothing is removed); outside it the store is not there and the page's list is all.
 */
export async function removeDoc(doc: LibraryDoc): Promise<{ ok: true } | { ok: false; error: string }> {
  try {
    await libraryCommand('delete_indexed_document_cmd', { id: doc.id });
  } catch (error) {
    console.error('Failed to delete document:', error);
    if (isNativeShell()) return { ok: false, error: errorText(error) };
  }
  writeLibraryDocs(readLibraryDocs().filter((d) => !(d.id === doc.id && d.name === doc.name)));
  return { ok: true };
}

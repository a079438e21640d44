import { SovereignStorage } from '../storage/sovereignStorage';
import { listOf, maybe, numLike, record, str, withDefault, type Shape } from '../storage/shapes';

// The page's own list of known documents (newest first, all workspaces). The knowledge library shows
// it beside the store's documents, the ingest service adds to it, and the workspace search falls back
// to it when the store cannot be reached.
export const LIBRARY_DOCS_KEY = 'library_docs';

/** A knowledge document: the store's record, or the page's own when the store was not reachable. */
export interface LibraryDoc {
  id: number;
  name: string;
  path: string;
  size_bytes: number;
  summary: string;
  created_at: string;
  workspace_id?: string;
  chunk_count?: number;
}

export const libraryDocShape: Shape<LibraryDoc> = record<LibraryDoc>({
  id: numLike,
  name: str,
  path: withDefault(str, ''),
  size_bytes: withDefault(numLike, 0),
  summary: withDefault(str, ''),
  created_at: withDefault(str, ''),
  workspace_id: maybe(str),
  chunk_count: maybe(numLike),
});

export function readLibraryDocs(): LibraryDoc[] {
  return SovereignStorage.readChecked(LIBRARY_DOCS_KEY, listOf(libraryDocShape), []);
}

export function writeLibraryDocs(docs: LibraryDoc[]): boolean {
  return SovereignStorage.write(LIBRARY_DOCS_KEY, docs);
}

let lastLocalId = 0;

/**
 * An id for a record made by the page: the current time in milliseconds, moved past every id already
 * handed out or stored, so two documents added in the same millisecond stay two records.
 */
export function uniqueLocalId(taken: Iterable<number> = [], now: number = Date.now()): number {
  let id = Math.max(now, lastLocalId + 1);
  const used = new Set(taken);
  while (used.has(id)) id += 1;
  lastLocalId = id;
  return id;
}

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

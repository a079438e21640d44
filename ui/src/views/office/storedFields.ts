import { useEffect, useRef, useState } from 'react';
import { SovereignStorage } from '../../storage/sovereignStorage';
import { ingestIntoKnowledge, type IngestRequest } from '../../knowledge/ingest';

const RAG_TOAST_MS = 3500;

/**
 * Writes every field again whenever any of them changes (not at mount: what was read needs no write).
 * A refused write is reported page-wide by the storage helper; the value stays in the view.
 */
export function useStoredFields(fields: Record<string, unknown>): void {
  const mounted = useRef(false);
  const values = Object.values(fields);
  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    for (const [key, value] of Object.entries(fields)) SovereignStorage.write(key, value);
    // The fields' values are the dependencies; the object itself is new on every render.
  }, values);
}

/** A stored number within [min, max]; anything else does not fit. */
export function numberWithin(min: number, max: number): (value: unknown) => number | undefined {
  return (value) => (typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max ? value : undefined);
}

/** "Send to RAG": the ingest call with its busy flag and its toast, shared by the editor and the sheet. */
export function useSendToRag(showToast: (message: string, ms: number) => void, failure: string) {
  const [indexing, setIndexing] = useState(false);
  const send = async (request: IngestRequest) => {
    setIndexing(true);
    try {
      const answer = await ingestIntoKnowledge(request);
      showToast(`✓ ${answer.message}`, RAG_TOAST_MS);
    } catch {
      showToast(failure, RAG_TOAST_MS);
    } finally {
      setIndexing(false);
    }
  };
  return { indexing, send };
}

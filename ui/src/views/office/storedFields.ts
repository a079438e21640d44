import { useEffect, useRef } from 'react';
import { SovereignStorage } from '../../storage/sovereignStorage';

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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, values);
}

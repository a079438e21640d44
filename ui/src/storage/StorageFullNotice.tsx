import { useEffect, useState } from 'react';
import { onStorageFull, STORAGE_FULL_TEXT } from './storageFull';

const VISIBLE_MS = 5000;

/** The page-wide notice shown whenever a change could not be stored. */
export function StorageFullNotice() {
  const [shownAt, setShownAt] = useState<number | null>(null);

  useEffect(() => onStorageFull(() => setShownAt(Date.now())), []);
  useEffect(() => {
    if (shownAt === null) return;
    const timer = setTimeout(() => setShownAt(null), VISIBLE_MS);
    return () => clearTimeout(timer);
  }, [shownAt]);

  if (shownAt === null) return null;
  return (
    <div role="alert" className="storage-full-notice">
      {STORAGE_FULL_TEXT}
    </div>
  );
}

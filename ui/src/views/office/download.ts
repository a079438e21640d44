// Files the suite writes for the user: a temporary object URL and a clicked link.
const REVOKE_AFTER_MS = 10_000;

/** The title rule for exported file names: lower case, each run of white space as "_". */
export function fileBaseName(title: string): string {
  return title.toLowerCase().replace(/\s+/g, '_');
}

/** Offers `parts` as a download named `name` of the given type. */
export function downloadFile(name: string, type: string, parts: BlobPart[]): void {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Some webviews read the URL after the click returns; give them time before it goes.
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}

/** The file name without its last extension ("notes.v2.csv" -> "notes.v2"). */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

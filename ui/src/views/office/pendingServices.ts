// A stand-in with the exact signature of a page service that is being built elsewhere: the chat's file
// text extraction (`fileToText`). The office tools import it from here only, so swapping in the real
// module is one import line.

/** The text of a picked file; Word and PDF files are not read by this stand-in. */
export async function fileToText(file: File): Promise<string> {
  const lower = file.name.toLowerCase();
  if (lower.endsWith('.docx')) return `[Unable to parse .docx archive: ${file.name}]`;
  if (lower.endsWith('.pdf')) return `[Unable to parse PDF: ${file.name}]`;
  return file.text();
}

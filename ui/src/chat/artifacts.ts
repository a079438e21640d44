// Fenced code in an assistant reply that the side preview can show.

export interface Artifact {
  language: string;
  code: string;
  title: string;
}

const ARTIFACT_FENCE =
  /```(html|svg|markdown|md|mermaid|json|tsx|jsx|ts|js|python|rust|sql|bash)?\s*\n([\s\S]*?)```/gi;
const MIN_CODE_LENGTH = 11;

export function extractArtifacts(text: string): Artifact[] {
  const artifacts: Artifact[] = [];
  for (const match of text.matchAll(ARTIFACT_FENCE)) {
    const code = match[2].trim();
    if (code.length < MIN_CODE_LENGTH) continue;
    const language = (match[1] ?? 'text').toLowerCase();
    artifacts.push({ language, code, title: `Artifact #${artifacts.length + 1} (${language.toUpperCase()})` });
  }
  return artifacts;
}

export function isRenderable(artifact: Artifact): boolean {
  return artifact.language === 'html' || artifact.language === 'svg';
}

/** The document a preview frame shows: the HTML itself, or the SVG centred on a dark page. */
export function previewDocument(artifact: Artifact): string {
  if (artifact.language === 'svg') {
    return (
      '<!doctype html><html><head><meta charset="utf-8"></head>' +
      '<body style="margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;background:#09090b">' +
      artifact.code +
      '</body></html>'
    );
  }
  return artifact.code;
}

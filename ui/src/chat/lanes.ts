// Specialist lanes (a keyword sort of the prompt that sets the streamed reply's budget and labels
// feedback) and the repetition guard that stops a stream once the model loops.

export type SpecialistLane = 'office_comms' | 'coding_tools' | 'grounded_rag' | 'assistant_triage';

export const LANE_TOKEN_BUDGETS: Record<SpecialistLane, number> = {
  office_comms: 1024,
  coding_tools: 1536,
  grounded_rag: 1024,
  assistant_triage: 768,
};

// Tested in this order; plain substrings, so "decode" counts as code.
const LANE_KEYWORDS: [SpecialistLane, string[]][] = [
  ['coding_tools', ['json', 'schema', 'rust', 'typescript', 'python', 'sql', 'function', 'bug', 'compile', 'script', 'code']],
  ['grounded_rag', ['vault', 'cite', 'source', 'pdf', 'document', 'rag', 'evidence', 'knowledge']],
  ['office_comms', ['email', 'ghostmail', 'spreadsheet', 'formula', 'summary', 'memo', 'draft', 'docs', 'sheets']],
];

export function classifyLane(prompt: string, workspaceId?: string): SpecialistLane {
  const subject = `${prompt} ${workspaceId ?? ''}`.toLowerCase();
  for (const [lane, keywords] of LANE_KEYWORDS) {
    if (keywords.some((keyword) => subject.includes(keyword))) return lane;
  }
  return 'assistant_triage';
}

export const LOOP_MIN_CHARS = 180;
export const LOOP_TAIL_CHARS = 360;
const LOOP_WINDOW = 48;
const LOOP_STEP = 12;

/** True when a 48-character window of the last 360 characters occurs three times without overlap. */
export function isRepetitionLoop(text: string): boolean {
  if (text.length < LOOP_MIN_CHARS) return false;
  const tail = text.slice(-LOOP_TAIL_CHARS);
  for (let p = 0; p <= tail.length - 3 * LOOP_WINDOW; p += LOOP_STEP) {
    const w = tail.slice(p, p + LOOP_WINDOW);
    if (!w.trim()) continue;
    const first = tail.indexOf(w);
    const second = tail.indexOf(w, first + LOOP_WINDOW);
    if (second < 0) continue;
    if (tail.indexOf(w, second + LOOP_WINDOW) >= 0) return true;
  }
  return false;
}

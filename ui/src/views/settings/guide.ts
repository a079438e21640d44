// The User Guide & FAQ tab's content.

export interface GuideSection {
  id: string;
  title: string;
  body: string[];
}

export const GUIDE_SECTIONS: GuideSection[] = [
  {
    id: 'quickstart',
    title: '🚀 Quick Start (In 60 Seconds)',
    body: [
      '1. Personalise the chat: open "🧠 AI Memory & Shortcuts" to tell Quorvane about yourself, or start from a starter prompt.',
      '2. Pair the hosted web companion in Dira Vodivu with its six-digit PIN, and watch its health in Node Status & Performance.',
      '3. Use the RozeVazavi tools (Docs, Sheets, Slides, Diagram, PDF, Teams, Tasks, Calendar, Vavuv Uviz): everything is stored on this device.',
      '4. Check the Privacy & Security Check card to see what stays local.',
    ],
  },
  {
    id: 'chat-voice-memory',
    title: '💬 AI Chat, Two-Way Voice & Personal Memory',
    body: [
      'Your personal memory and custom shortcut chips are included in every chat, so you never repeat yourself.',
      '"Voice: On" reads replies aloud.',
      'The microphone transcribes offline once whisper-cli and ggml-base.en.bin are placed in ~/.quorvane/whisper/.',
    ],
  },
  {
    id: 'mining',
    title: '⚡ Earning $YORN & Per-Task Breakdown',
    body: [
      'Rewards split: Inference & Task Serving 55 %, PoCD Blind Verification 20 % (opt-in), Model LoRA & Ecosystem 15 %, Warm Standby 10 %.',
      'Payouts appear in Earnings & Wallet.',
    ],
  },
  {
    id: 'rozevazavi',
    title: '🗂️ RozeVazavi Suite (Docs, Sheets, Slides, Diagram, Mail)',
    body: [
      'Write documents, work in 20×12 spreadsheets, build slide decks and flowcharts, and keep drafts with "Save to VireZoda".',
      'RovoRuduv and VediVadudivi sit beside tasks, the calendar and the PDF studio.',
    ],
  },
  {
    id: 'library-rag',
    title: '📚 Knowledge Base, Veziv Erodu & Home RAG',
    body: [
      'Upload .pdf, .txt, .md or .docx files, or save RozeVazavi content to RAG, and ask questions grounded in them.',
      'Home RAG Grounding lets remote bridge sessions use your local knowledge.',
      'The Storage tab keeps your PII redaction preference for indexing.',
    ],
  },
  {
    id: 'auto-agents-tax',
    title: '🤖 Auto-Agents, Privacy Scrubber & Local Tax Preparer',
    body: [
      'The Agent Builder offers local agents: Draft & Prioritize Today, Local RAG Vault Librarian, Privacy & PII Scrubber, Diagram & Architecture Builder and Dira Vodivu Ops Concierge.',
      'The Local Tax Preparer organises worksheets for information only. It is not a CPA or tax preparer: verify every figure before filing.',
    ],
  },
  {
    id: 'home-bridge-security',
    title: '🛡️ Home AI Bridge (ECDH) & Privacy Check',
    body: [
      'Pairing uses a six-digit one-time PIN with ECDH P-256 and AES-256-GCM, so the relay only ever sees ciphertext.',
      'Knowledge grounding over the bridge has its own switch in Dira Vodivu & Privacy.',
      'The privacy check shows what leaves the device.',
    ],
  },
  {
    id: 'ghost-mail',
    title: '📬 Vavuv Uviz (End-to-End Encrypted Email)',
    body: [
      'A private address plus burner aliases ("New Alias").',
      'Messages are decrypted in memory and stored locally.',
    ],
  },
  {
    id: 'shortcuts',
    title: '⌨️ Keyboard Shortcuts & Power Tips',
    body: [],
  },
];

export const SHORTCUT_TILES: [string, string][] = [
  ['Ctrl + K / Cmd + K', 'Open Command Palette from any screen'],
  ['Ctrl + , / ?', 'Open Settings or Keyboard Shortcuts sheet'],
  ['Ctrl + T', 'Toggle Clean Daylight / Cyber Dark theme'],
  ['Ctrl + 1..6', 'Jump between Chat, Node, Office, Agents & Coding'],
  ['Enter / Shift + Enter', 'Send AI prompt or insert new line'],
  ['Esc', 'Close open dialogs or side panels'],
];

export const FAQ: [string, string][] = [
  [
    'Is the Local Tax Preparer agent a substitute for a CPA or tax attorney?',
    'No. It organises information only. Quorvane is not responsible for errors, omissions or filing outcomes: verify every figure before you file.',
  ],
  [
    'How do I know my information is secure?',
    'Your data stays on this device. PII redaction applies to cloud prompts, the Dira Vodivu is end-to-end encrypted with ECDH P-256 + AES-256-GCM, and Node Status & Performance shows the live state.',
  ],
  [
    'Can I talk to the app and have it talk back?',
    'Yes. "Voice: On" reads replies aloud and the microphone takes your speech; offline speech-to-text works with whisper-cli and ggml-base.en.bin in ~/.quorvane/whisper/.',
  ],
  [
    'Can I use the app completely offline without an internet connection?',
    'Yes: local chat, knowledge search, RozeVazavi and notes all work offline.',
  ],
  [
    'How do I claim or view my earned $YORN?',
    'Node Status & Performance shows the per-task breakdown (55 / 20 / 15 / 10 %); payouts and the Solana wallet are in Earnings & Wallet.',
  ],
];

/** Sections whose title or id contains the search text, ignoring case; all of them for an empty text. */
export function filterGuide(search: string, sections: GuideSection[] = GUIDE_SECTIONS): GuideSection[] {
  const needle = search.toLowerCase();
  if (!needle) return sections;
  return sections.filter((s) => s.title.toLowerCase().includes(needle) || s.id.toLowerCase().includes(needle));
}

// VireZoda's document rules: stored fields, the Markdown-lite form of a fresh document, counters,
// find, AI Polish, the Word file, snippets and templates. Pure functions; the sanitiser is passed in
// where HTML leaves this module.
import { localDate } from '../../time';
import { escapeHtml } from './sanitize';

export const DOC_KEYS = {
  title: 'office_doc_title',
  content: 'office_doc_content',
  fontFamily: 'office_doc_fontFamily',
  fontSize: 'office_doc_fontSize',
  lineHeight: 'office_doc_lineHeight',
  textAlign: 'office_doc_textAlign',
  zoom: 'office_doc_zoom',
} as const;

export const FONT_FAMILIES = [
  { label: 'Times New Roman', value: "'Times New Roman', Times, serif" },
  { label: 'Modern Sans (Inter)', value: "'Inter', sans-serif" },
  { label: 'Monospace (Code)', value: "'JetBrains Mono', monospace" },
  { label: 'Editorial (Georgia)', value: "'Georgia', serif" },
  { label: 'Arial', value: "'Arial', sans-serif" },
] as const;
export const FONT_SIZES = [10, 11, 12, 13, 14, 15, 16, 18, 20, 24, 28].map((n) => `${n}px`);
export const LINE_HEIGHTS = [1.2, 1.6, 2.0];
export const TEXT_ALIGNS = ['left', 'center', 'right', 'justify'] as const;
export type TextAlign = (typeof TEXT_ALIGNS)[number];
export const DOC_ZOOM = { min: 50, max: 200, step: 15 };

export const DEFAULT_DOC_TITLE = 'Executive Research Brief & Architecture';
export const DEFAULT_DOC_CONTENT = `## Executive Abstract
The Quorvane Protocol turns every desktop into a sovereign edge node: local models answer first, private documents never leave the device, and spare compute joins an altruistic peer-to-peer grid only when the owner allows it.

### Core Architecture
1. **Veltrim Gateway Router:** routes each request to the smallest local expert that can answer it, and to the mesh only when asked.
2. **Escrow Account:** settles compute credits between peers without a custodian holding the funds.
3. **Data-Cleanliness Proof:** every shared dataset carries a verifiable proof that it was filtered for poisoning and personal data.

### Next Milestone Deliverables
- Ship the offline knowledge library with hybrid retrieval.
- Open the team hub to LAN workgroups.
- Publish the weekly open-model bundle for the Dira Vodivu runtime.`;

export const EMPTY_DOC_TITLE = 'Untitled Document';

const HTML_START = /^<(p|div|h1|h2|h3|ul|ol|blockquote|pre|table)\b/i;

/** The editing surface's HTML for a stored content (before sanitising). */
export function contentToHtml(content: string): string {
  const trimmed = content.trim();
  if (!trimmed) return '<p><br></p>';
  if (HTML_START.test(trimmed)) return content;
  return content
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/^### (.*)$/gm, '<h3>$1</h3>')
    .replace(/^## (.*)$/gm, '<h2>$1</h2>')
    .replace(/^# (.*)$/gm, '<h1>$1</h1>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/^[•-]\s+(.*)$/gm, '<ul><li>$1</li></ul>')
    .replace(/^\d+\.\s+(.*)$/gm, '<ol><li>$1</li></ol>')
    .replace(/\n/g, '<br>');
}

export function wordCount(content: string): number {
  return content.match(/\S+/g)?.length ?? 0;
}

export function readingMinutes(words: number): number {
  return Math.ceil(words / 200);
}

/** Non-overlapping occurrences of the query in the content, ignoring case. */
export function countMatches(content: string, query: string): number {
  if (!query) return 0;
  const haystack = content.toLowerCase();
  const needle = query.toLowerCase();
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) count++;
  return count;
}

/** The local tidy-up: headings set off by empty lines, single empty lines, no trailing blanks. */
export function polishText(content: string): string {
  const out: string[] = [];
  const endsEmpty = () => out.length > 0 && out[out.length - 1] === '';
  for (const raw of content.split('\n')) {
    const line = raw.replace(/\s+$/, '');
    if (line.startsWith('#')) {
      if (out.length > 0 && !endsEmpty()) out.push('');
      out.push(line, '');
    } else if (line === '') {
      if (out.length > 0 && !endsEmpty()) out.push('');
    } else {
      out.push(line);
    }
  }
  return out.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

export interface DocStyle {
  fontFamily: string;
  fontSize: string;
  lineHeight: number;
  textAlign: TextAlign;
}

/** The Word-readable HTML document (the caller adds the byte-order mark). `safeContent` is sanitised. */
export function wordDocument(title: string, safeContent: string, style: DocStyle): string {
  const body = safeContent.replace(/\n\n/g, '<p></p>').replace(/\n/g, '<br>');
  const t = escapeHtml(title);
  return (
    '<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" ' +
    'xmlns="http://www.w3.org/TR/REC-html40"><head><meta charset="utf-8"><title>' +
    t +
    '</title><style>body { font-family: ' +
    style.fontFamily +
    '; font-size: ' +
    style.fontSize +
    '; line-height: ' +
    style.lineHeight +
    '; text-align: ' +
    style.textAlign +
    '; } h1, h2, h3 { color: #0f172a; font-weight: bold; } code { background: #f1f5f9; padding: 2px 4px; }</style></head><body><h1>' +
    t +
    '</h1>' +
    body +
    '</body></html>'
  );
}

export interface Snippet {
  label: string;
  title: string;
  prefix: string;
  placeholder: string;
  suffix: string;
}

export const SNIPPETS: Snippet[] = [
  {
    label: '| Table',
    title: 'Insert Markdown Table',
    prefix:
      '\n\n| Column 1 | Column 2 | Column 3 |\n|:---|:---|:---|\n| Item A | Value 1 | Active |\n| Item B | Value 2 | Active |\n\n',
    placeholder: '',
    suffix: '',
  },
  {
    label: '> Quote',
    title: 'Insert Callout Blockquote',
    prefix: '\n\n> [!NOTE]\n> ',
    placeholder: 'Important strategic briefing or note',
    suffix: '\n\n',
  },
  {
    label: '</> Code',
    title: 'Insert Code Block',
    prefix: '\n\n```typescript\n',
    placeholder: '// Add code logic here',
    suffix: '\n```\n\n',
  },
  { label: '☑ Task', title: 'Insert Checklist Task (- [ ])', prefix: '\n- [ ] ', placeholder: 'Action item', suffix: '' },
  { label: '---', title: 'Insert Divider Line (---)', prefix: '\n\n---\n\n', placeholder: '', suffix: '' },
];

/** The text a snippet inserts around the selection. */
export function snippetText(snippet: Snippet, selected: string): string {
  return snippet.prefix + (selected || snippet.placeholder) + snippet.suffix;
}

export interface DocTemplate {
  key: string;
  label: string;
  title: string;
  content: (today: string) => string;
}

export const DOC_TEMPLATES: DocTemplate[] = [
  {
    key: 'research-brief',
    label: '📄 Executive Research Brief',
    title: 'Executive Research Brief & Architecture',
    content: (today) => `# Executive Research Brief & Architecture
**Author:** Research & Strategy Office
**Date:** ${today}
**Classification:** Internal — Sovereign Node Program

## 1. Executive Summary
Local-first inference keeps sensitive work on the device while the peer grid absorbs bursts of demand.

## 2. Key Performance Indicators
| Metric | Baseline | Target | Status |
|:---|:---|:---|:---|
| Median local latency | 420 ms | 250 ms | On track |
| Offline task coverage | 61% | 85% | At risk |
| Peer uptime | 92% | 99% | On track |

## 3. Findings
- Small local experts answer most everyday requests.
- Retrieval quality depends on clean, recent documents.
- Users trust what they can inspect and export.

## 4. Recommendations
1. Default to local models; escalate only with consent.
2. Index team documents nightly on the hub.
3. Publish a quarterly transparency report.`,
  },
  {
    key: 'meeting-notes',
    label: '📋 Meeting Minutes & Action Items',
    title: 'Engineering & Architecture Sync Minutes',
    content: (today) => `# Engineering & Architecture Sync Minutes
**Date:** ${today}
**Facilitator:** Engineering Lead
**Attendees:** Platform, Inference, Network, Design

## 1. Agenda
1. Release readiness of the desktop build
2. Retrieval quality review
3. Peer network reliability

## 2. Discussion Notes
- The release candidate passed the offline smoke tests.
- Hybrid ranking beats pure vector search on the internal benchmark.
- Two bootstrap peers were slow to answer during the week.

## 3. Decisions
- Ship the release candidate after one more soak day.
- Keep the hybrid ranking as the default.

## 4. Action Items
- [ ] Platform: sign and publish the build
- [ ] Inference: document the memory settings
- [ ] Network: add a third bootstrap peer
- [ ] Design: review the onboarding copy`,
  },
  {
    key: 'project-sow',
    label: '💼 Project Proposal & SOW',
    title: 'Project Proposal & Statement of Work',
    content: (today) => `# Project Proposal & Statement of Work
**Client:** Example Cooperative
**Prepared by:** Quorvane Solutions Team
**Date:** ${today}

## 1. Objectives
Deploy private assistants for forty staff with a shared local knowledge base.

## 2. Scope
- Desktop installation and model selection
- Team hub on the office network
- Document ingestion of the policy library

## 3. Phases
1. **Discovery (2 weeks):** inventory documents and workflows.
2. **Deployment (3 weeks):** install nodes and the hub.
3. **Adoption (4 weeks):** training, templates and feedback.

## 4. Payment Milestones
- 30% on signature
- 40% on deployment acceptance
- 30% on adoption sign-off

## 5. Acceptance
Both parties sign below to accept this statement of work.`,
  },
  {
    key: 'sovereign-nda',
    label: '📜 Sovereign Mutual NDA',
    title: 'Mutual Non-Disclosure Agreement (M-NDA)',
    content: (today) => `# Mutual Non-Disclosure Agreement (M-NDA)
**Effective Date:** ${today}
**Parties:** Party A and Party B (each a "Party")

## 1. Confidential Information
Any non-public information disclosed by one Party to the other, in any form, marked or reasonably understood as confidential.

## 2. Obligations
- Use confidential information only for the stated purpose.
- Protect it with at least reasonable care.
- Share it only with people who need to know it.

## 3. Term
This agreement lasts two years from the effective date; obligations survive for three years after it ends.

## 4. Return of Materials
On request, each Party returns or destroys the other's confidential information and confirms so in writing.

**Signed:** ______________________   **Signed:** ______________________`,
  },
  {
    key: 'blog-post',
    label: '✍️ Long-Form Blog Article',
    title: 'Why Your Next Assistant Should Live on Your Desk',
    content: (today) => `# Why Your Next Assistant Should Live on Your Desk
**Published:** ${today}
**Reading time:** about six minutes

## The quiet cost of the cloud
Every prompt sent to a remote service is a small disclosure. Over a year those disclosures add up to a detailed portrait of how you work, what you worry about and whom you write to.

## What changed
Small open models now run comfortably on ordinary laptops. They are not the largest models, but for drafting, summarising and searching your own notes they are more than enough.

## Three habits worth keeping
1. **Keep documents local.** Index them once and search them offline.
2. **Escalate deliberately.** Reach for a larger hosted model only when a task truly needs it.
3. **Export everything.** Your notes, sheets and decks should open in any other tool.

## A day with a local assistant
- Morning: a brief of today's tasks and meetings, built from your own calendar.
- Afternoon: a draft reply grounded in last quarter's reports.
- Evening: the day's notes filed into the knowledge library.

## Closing thought
Privacy is not a feature you switch on later. It is where the work happens.`,
  },
];

export function templateContent(template: DocTemplate): string {
  return template.content(localDate());
}

// ZivoVIR's rules: the seven blueprint fields, conversions from the other office documents and the
// HTML file that Save writes.
import { escapeHtml } from './sanitize';

export interface PdfFields {
  name: string;
  heading: string;
  subtitle: string;
  abstract: string;
  sectionTitle: string;
  body: string;
  footerNote: string;
}

export const PDF_KEYS: Record<keyof PdfFields, string> = {
  name: 'office_pdf_name',
  heading: 'office_pdf_heading',
  subtitle: 'office_pdf_subtitle',
  abstract: 'office_pdf_abstract',
  sectionTitle: 'office_pdf_section_title',
  body: 'office_pdf_body',
  footerNote: 'office_pdf_footer_note',
};

export const PDF_DEFAULTS: PdfFields = {
  name: 'Quorvane_Ecosystem_Whitepaper_v2.4.pdf',
  heading: 'The Quorvane Protocol',
  subtitle: 'Decentralized P2P Compute & Mixture of Experts Autonomous Network',
  abstract:
    'Quorvane links personal desktops into a voluntary compute network in which every node keeps its owner’s data local, answers from small local experts first, and trades spare capacity with peers at a fixed barter rate of 1 $YORN = 1,000 Compute Units.',
  sectionTitle: '1. System Architecture & The Sub-Veltrim MoE Hierarchy',
  body:
    'Each request is classified on the device, answered by the smallest capable local expert, and escalated to peers only with the owner’s consent; peers are selected by measured latency and reputation, and every exchange is orchestrated by the Veltrim Node Router.',
  footerNote: 'Confidential & Sovereign • Halvorsen Edge Systems Lab',
};

export const PAGE_COUNT = 14;
export const PDF_ZOOM = { min: 50, max: 200, step: 25 };
export const DOCUMENT_ID = 'QVN-WP-2026-0418';

export type ConvertSource = 'docs' | 'sheets' | 'slides';

const SHEET_SUMMARY =
  'Q1 Gross Revenue: $1,240,000 | Q1 Operating Expenses: $340,000 | Net Operating Income: $900,000 | Margin: 72.5% | Cash Runway: 24 Months | Escrow Treasury: 2,500,000 $YORN ($250,000)';

/** The fields a conversion writes (every field but those it keeps). */
export function convertedFields(source: ConvertSource, date: string, doc: { title: string; content: string }): PdfFields {
  switch (source) {
    case 'docs':
      return {
        name: `${doc.title.replace(/\s+/g, '_')}.pdf`,
        heading: doc.title,
        subtitle: `Converted from VireZoda • Generated ${date}`,
        abstract: 'This PDF document was converted automatically from your active VireZoda editor canvas with zero loss of formatting.',
        sectionTitle: '1. Document Body & Details',
        body: doc.content,
        footerNote: `VireZoda PDF Export • ${date}`,
      };
    case 'sheets':
      return {
        name: 'ZuraDezazu_Financial_Summary.pdf',
        heading: 'ZuraDezazu Spreadsheet Report',
        subtitle: `Converted from ZuraDezazu Grid • Generated ${date}`,
        abstract:
          'This PDF report contains calculated ledger values, formula cell reconciliations, and balance totals exported from ZuraDezazu.',
        sectionTitle: '1. Tabular Accounts & Reconciliation Data',
        body: SHEET_SUMMARY,
        footerNote: 'ZuraDezazu PDF Export • Verified Ledger',
      };
    case 'slides':
      return {
        name: 'RudaDoradu_Presentation_Deck.pdf',
        heading: 'RudaDoradu Executive Presentation',
        subtitle: `Converted from RudaDoradu Deck • Generated ${date}`,
        abstract: 'High-resolution slide presentation export formatted for executive distribution and offline viewing.',
        sectionTitle: 'Slide 1: Sovereign Architecture & Executive Vision',
        body: [
          'Key Points:',
          '• Sub-15ms System 1 Heuristic Routing Gatekeeper',
          '• Solana Token-2022 Non-Custodial Escrow',
          '• Proof-of-Clean Data (PoCD) Anti-Poisoning Filter',
          '• Distributed IPFS Shard Storage Mesh',
        ].join('\n'),
        footerNote: 'RudaDoradu PDF Export • Executive Deck',
      };
  }
}

/** The download name of Save: the file name without a final ".pdf" (any case), plus "_edited.html". */
export function savedFileName(name: string): string {
  return `${name.replace(/\.pdf$/i, '')}_edited.html`;
}

/** The HTML document Save writes; every field is escaped. */
export function pdfSaveHtml(f: PdfFields): string {
  const e = escapeHtml;
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>${e(f.name)}</title>
<style>
body { font-family: 'Times New Roman', serif; margin: 40px; line-height: 1.6; color: #0f172a; }
h1 { font-size: 24pt; margin-bottom: 4px; }
.subtitle { font-size: 14pt; font-style: italic; color: #475569; }
.abstract { background: #f8fafc; border-left: 4px solid #4f46e5; padding: 12px 16px; font-style: italic; }
h2 { font-size: 16pt; border-bottom: 1px solid #cbd5e1; padding-bottom: 4px; }
p { font-size: 12pt; text-align: justify; text-indent: 2em; white-space: pre-wrap; }
footer { font-size: 9pt; color: #64748b; border-top: 1px solid #cbd5e1; margin-top: 32px; padding-top: 8px; display: flex; justify-content: space-between; }
</style></head><body>
<h1>${e(f.heading)}</h1>
<div class="subtitle">${e(f.subtitle)}</div>
<div class="abstract"><strong>Abstract — </strong>${e(f.abstract)}</div>
<h2>${e(f.sectionTitle)}</h2>
<p>${e(f.body)}</p>
<footer><span>${e(f.footerNote)}</span><span>Page 1 of 1 • Saved via Quorvane PDF Studio</span></footer>
</body></html>`;
}

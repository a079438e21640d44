// First render of each office tool after its chunk has loaded, with a large stored document (1,000 rows,
// paragraphs or slides) against the same tool with its small default data in the same run; and the size
// of the page's entry chunk. Runs the production build in Debian's Chromium on loopback.
//   node bench/page/office_render_bench.mjs [--runs 7] [--baseline-dist <dist of another build>]
import { median, option, printEntrySize, renderAfterChunk } from './pageBench.mjs';
import { startHarness } from '../../ui/e2e/harness.mjs';

const RUNS = Number(option('--runs', 7));
const DIST = new URL('../../ui/dist/', import.meta.url).pathname;

const json = (value) => JSON.stringify(value);
const paragraphs = Array.from({ length: 1000 }, (_, i) => `<p>Paragraph ${i + 1}: a local-first assistant keeps <strong>documents</strong> on the device.</p>`).join('');
const rows = Array.from({ length: 1000 }, (_, r) => Array.from({ length: 12 }, (_, c) => (c === 0 ? `Node-${String(r).padStart(4, '0')}` : String((r * 12 + c) % 997))));
const slides = Array.from({ length: 1000 }, (_, i) => ({ id: `slide-${i}`, title: `Slide ${i + 1}`, subtitle: 'Text slide', layout: 'bullets', bullets: ['First point', 'Second point', 'Third point'] }));

const TOOLS = [
  { tool: 'document-editor', chunk: 'DocumentEditorTool-', ready: '[aria-label="Document body"] > *', large: { quorvane_office_doc_content: json(paragraphs) }, size: '1,000 paragraphs' },
  { tool: 'spreadsheet', chunk: 'SpreadsheetTool-', ready: '[aria-label="Spreadsheet grid"] tbody td', large: { quorvane_office_sheet_grid: json(rows) }, size: '1,000 rows' },
  { tool: 'slide-decks', chunk: 'SlideDecksTool-', ready: '[aria-label="Slide canvas"]', large: { quorvane_office_deck_slides: json(slides) }, size: '1,000 slides' },
  { tool: 'pdf-viewer', chunk: 'PdfStudioTool-', ready: '[aria-label="PDF blueprint"]', large: {}, size: 'default fields' },
];

const once = (harness, entry, storage) =>
  renderAfterChunk(harness, { path: `/?popout=${entry.tool}`, storage, chunk: entry.chunk, ready: entry.ready });

const harness = await startHarness();
try {
  console.log(`office first render after the tool's chunk has loaded (median of ${RUNS}; Chromium, production build)`);
  for (const entry of TOOLS) {
    const small = [];
    const large = [];
    for (let i = 0; i < RUNS; i++) {
      small.push(await once(harness, entry, {}));
      large.push(await once(harness, entry, entry.large));
    }
    const [s, l] = [median(small), median(large)];
    console.log(`${entry.tool.padEnd(16)} default data ${s.toFixed(1).padStart(6)} ms   ${entry.size.padEnd(16)} ${l.toFixed(1).padStart(6)} ms   ratio ${(l / s).toFixed(2)}   budget 100 ms: ${l <= 100 ? 'met' : 'MISSED'}`);
  }
} finally {
  await harness.close();
}

printEntrySize(DIST, option('--baseline-dist', null), 5);

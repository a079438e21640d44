// First render of each office tool after its chunk has loaded, with a large stored document (1,000 rows,
// paragraphs or slides) against the same tool with its small default data in the same run; and the size
// of the page's entry chunk. Runs the production build in Debian's Chromium on loopback.
//   node bench/page/office_render_bench.mjs [--runs 7] [--baseline-dist <dist of another build>]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { ACCEPTED, openPage, startHarness } from '../../ui/e2e/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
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

// Notes the moment the tool's first content is in the document.
const WATCH = (selector) => `(() => {
  const seen = () => { if (!window.__readyAt && document.querySelector(${JSON.stringify(selector)})) window.__readyAt = performance.now(); };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
})();`;

async function once(harness, entry, storage) {
  const session = await openPage(harness, { storage: { ...ACCEPTED, ...storage }, path: `/?popout=${entry.tool}`, shell: true });
  try {
    await session.context.addInitScript(WATCH(entry.ready));
    await session.page.reload();
    await session.page.waitForFunction(() => window.__readyAt, null, { timeout: 60000 });
    // The tool's chunk counts as loaded once it and the chunks it imports have all arrived.
    return await session.page.evaluate((chunk) => {
      const scripts = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js') && r.responseEnd <= window.__readyAt);
      if (!scripts.some((r) => r.name.includes(`/assets/${chunk}`))) throw new Error(`${chunk} was not loaded`);
      return window.__readyAt - Math.max(...scripts.map((r) => r.responseEnd));
    }, entry.chunk);
  } finally {
    await session.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function entrySize(dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const name = html.match(/src="\/assets\/(index-[^"]+\.js)"/)[1];
  const bytes = readFileSync(join(dist, 'assets', name));
  return { name, raw: bytes.length, gzip: gzipSync(bytes).length };
}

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

const now = entrySize(DIST);
console.log(`entry chunk ${now.name}: ${(now.raw / 1000).toFixed(2)} kB (${(now.gzip / 1000).toFixed(2)} kB gzip)`);
const baseline = option('--baseline-dist', null);
if (baseline) {
  const before = entrySize(baseline);
  console.log(`baseline ${before.name}: ${(before.raw / 1000).toFixed(2)} kB (${(before.gzip / 1000).toFixed(2)} kB gzip); growth ${((now.raw - before.raw) / 1000).toFixed(2)} kB (budget 5 kB)`);
}

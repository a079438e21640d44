// First render of the knowledge library, the Dira Vodivu and the MCP hub, measured in Chromium
// against the production build (ui/dist) served with its policy and the recording bridge stand-in.
//
// For each view, mounted afresh with its chunk already loaded (a first visit loads it), the time from
// the click to (a) the view in the page and, for the library, (b) its first 100 list entries and
// (c) the whole list, and (d) the next animation frame after that. The library runs with 1,000 documents answered by
// the store and the same 1,000 in the page's own list (merged to 1,000), against a reference run of
// the same view with nothing stored. Fresh browser context per round; the script prints min / median / max and the ratio of the
// medians. It also prints the entry chunk's size (raw and gzip), and the baseline's when
// QUORVANE_BASELINE_DIST names another build folder. Targets: first render <= 100 ms after the chunk;
// entry chunk growth <= 5 kB.
//
//   node bench/page/views_a_bench.mjs [--rounds N]     (build the page first: npm run build in ui/)
import { join, resolve } from 'node:path';
import { STUB, chunk, launchBrowser, ms, option, startServer, stats, uiDir } from './kit.mjs';

const rounds = Number(option('--rounds', '7'));
const DOCS = 1000;

function doc(i, workspace) {
  return {
    id: i + 1,
    name: `${['report', 'main', 'budget', 'notes'][i % 4]}-${i}.${['pdf', 'rs', 'csv', 'md'][i % 4]}`,
    path: `/docs/${i}`,
    size_bytes: 1000 + i * 37,
    summary: `Summary of document ${i} with a few words to search through`,
    created_at: '2025-01-31T12:00:00.000Z',
    workspace_id: workspace,
    chunk_count: 3,
  };
}

const ACCEPTED = { quorvane_eula: 'true', quorvane_onboarded: 'true', quorvane_workspace_mode: 'full' };

// Watches the page for the view's heading and, optionally, for a number of list entries.
const WATCH = ({ heading, listSelector, listCount }) => {
  window.__marks = {};
  const check = () => {
    const h = [...document.querySelectorAll('h1.view-title')].find((el) => el.textContent === heading);
    if (h && window.__marks.heading === undefined) window.__marks.heading = performance.now();
    const listed = listSelector ? document.querySelectorAll(listSelector).length : 0;
    if (listSelector && window.__marks.first === undefined && listed >= Math.min(listCount, 100)) window.__marks.first = performance.now();
    if (listSelector && window.__marks.list === undefined && listed >= listCount) window.__marks.list = performance.now();
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true });
};

async function measure(browser, origin, view, storage, bridge) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 850 } });
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
  await context.addInitScript(
    ({ storage, bridge, relay }) => {
      if (window.top !== window) return;
      Object.defineProperty(window, '__QUORVANE_ENDPOINT_OVERRIDES__', {
        value: Object.freeze({ veltrim_https: relay, veltrim_http: relay, bridge_relay_local: relay }),
      });
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
      window.__BRIDGE_CONFIG__ = bridge;
    },
    { storage, bridge, relay: origin },
  );
  await context.addInitScript(STUB);
  await context.addInitScript(WATCH, view.watch);
  const page = await context.newPage();
  await page.goto(origin);
  const tree = page.locator('.workspace-tree-pane');
  const done = (w) => window.__marks.heading !== undefined && (!w.listSelector || window.__marks.list !== undefined);
  // First visit loads the chunk (and React's reveal of a suspended view is held back on purpose, so
  // it says nothing of the view); the measured visit mounts the view afresh with its chunk loaded.
  await tree.getByRole('button', { name: view.item, exact: true }).click();
  await page.waitForFunction(done, view.watch, { timeout: 60_000 });
  const loaded = await page.evaluate((chunk) => {
    const entry = performance.getEntriesByType('resource').find((e) => new RegExp(`/assets/${chunk}-[^/]*\\.js$`).test(e.name));
    return !!entry;
  }, view.chunk);
  if (!loaded) throw new Error(`no chunk ${view.chunk} was loaded`);
  await tree.getByRole('button', { name: 'Daily Brief', exact: true }).click();
  await page.waitForFunction((heading) => ![...document.querySelectorAll('h1.view-title')].some((el) => el.textContent === heading), view.watch.heading);
  await page.evaluate(() => {
    window.__marks = {};
    document.addEventListener('click', () => (window.__marks.click ??= performance.now()), { capture: true });
  });
  await tree.getByRole('button', { name: view.item, exact: true }).click();
  await page.waitForFunction(done, view.watch, { timeout: 60_000 });
  // One more frame, so a slow first frame of the view's own drawing is counted too.
  const result = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r({ ...window.__marks, frame: performance.now() }))));
  await context.close();
  const since = (mark) => (mark === undefined ? undefined : mark - result.click);
  return { heading: since(result.heading), first: since(result.first), list: since(result.list), frame: since(result.frame) };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const storeDocs = Array.from({ length: DOCS }, (_, i) => doc(i, 'default'));
  const pageDocs = storeDocs.map((d) => ({ ...d, id: d.id + DOCS, path: `rag://default/${d.id}` }));
  const full = {
    storage: { ...ACCEPTED, quorvane_library_docs: JSON.stringify(pageDocs) },
    bridge: { answers: { fetch_workspace_documents_cmd: storeDocs } },
  };
  const empty = { storage: ACCEPTED, bridge: {} };
  // The list is drawn when its entries are there, or, with nothing stored, its empty note.
  const library = (count) => ({
    item: 'Knowledge',
    chunk: 'LibraryView',
    watch: { heading: 'Knowledge', listSelector: count ? '[data-testid="library-doc"]' : '.empty-note', listCount: count || 1 },
  });
  const cases = [
    { label: `Knowledge, ${DOCS} documents`, view: library(DOCS), ...full },
    { label: 'Knowledge, empty (reference)', view: library(0), ...empty },
    { label: `Dira Vodivu, ${DOCS} documents stored`, view: { item: 'Mobile Bridge', chunk: 'MobileBridgeView', watch: { heading: 'Dira Vodivu' } }, ...full },
    { label: `MCP hub, ${DOCS} documents stored`, view: { item: 'Integrations (MCP)', chunk: 'McpHubView', watch: { heading: 'Integrations & Cloud Keys' } }, ...full },
  ];
  const MEASURES = [
    ['heading', 'view drawn'],
    ['first', 'first 100 entries'],
    ['list', 'whole list'],
    ['frame', 'next frame'],
  ];
  const results = new Map(cases.map((c) => [c.label, Object.fromEntries(MEASURES.map(([key]) => [key, []]))]));
  // One warm-up pass, then the cases interleaved round by round.
  for (const c of cases) await measure(browser, server.origin, c.view, c.storage, c.bridge);
  for (let round = 0; round < rounds; round++) {
    for (const c of cases) {
      const r = await measure(browser, server.origin, c.view, c.storage, c.bridge);
      for (const [key] of MEASURES) if (r[key] !== undefined) results.get(c.label)[key].push(r[key]);
    }
  }
  console.log(`a view whose chunk has loaded, from the click (${rounds} rounds; min / median / max)`);
  for (const [label, r] of results) {
    console.log(`  ${label}`);
    for (const [key, name] of MEASURES) {
      if (!r[key].length) continue;
      const v = stats(r[key]);
      console.log(`    ${name.padEnd(18)} ${ms(v.min)} / ${ms(v.median)} / ${ms(v.max)}`);
    }
  }
  const median = (label, key) => stats(results.get(label)[key]).median;
  console.log(
    `  library with ${DOCS} documents vs empty (ratio of medians): view ${(median(cases[0].label, 'heading') / median(cases[1].label, 'heading')).toFixed(2)},` +
      ` first entries ${(median(cases[0].label, 'first') / median(cases[1].label, 'first')).toFixed(2)}`,
  );

  const now = chunk(join(uiDir, 'dist'));
  console.log(`entry chunk ${now.name}: ${now.raw} bytes (gzip ${now.gzip})`);
  if (process.env.QUORVANE_BASELINE_DIST) {
    const base = chunk(resolve(process.env.QUORVANE_BASELINE_DIST));
    console.log(`baseline ${base.name}: ${base.raw} bytes (gzip ${base.gzip}); growth ${now.raw - base.raw} bytes (gzip ${now.gzip - base.gzip})`);
  }
} finally {
  await browser.close();
  await server.close();
}

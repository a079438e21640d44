// First render of the node dashboard's two pages, measured in Chromium against the production build
// (ui/dist) served with its policy and the recording bridge stand-in.
//
// Each page is mounted afresh with its chunks already loaded (a first visit loads the dashboard chunk
// and, for the earnings page, the wallet chunk with the Solana libraries), and timed from the click
// to (a) the page's heading, (b) its first 50 log lines or ledger rows, (c) its whole log or ledger
// and (d) the next animation frame after that; also the animation frame after (b), the first one
// that holds the page with its first entries. Runs with 1,000 settlements stored and
// 1,000 node events sent (the root keeps the last 61 log lines), against a reference run with
// nothing stored. Fresh browser context per round; prints min / median / max and the ratio of the
// medians. It also prints the entry chunk's and the wallet chunk's sizes (raw and gzip), and the
// baseline entry's when QUORVANE_BASELINE_DIST names another build folder. Targets: first render
// <= 100 ms after the chunks; entry chunk growth <= 5 kB and no Solana code in it.
//
//   node bench/page/views_e_bench.mjs [--rounds N]     (build the page first: npm run build in ui/)
import { join, resolve } from 'node:path';
import { STUB, chunk, launchBrowser, ms, option, startServer, stats, uiDir } from './kit.mjs';

const rounds = Number(option('--rounds', '7'));
const ROWS = 1000;
const EVENTS = 1000;

const ACCEPTED = { quorvane_eula: 'true', quorvane_onboarded: 'true' };

function settlement(i) {
  return {
    signature: `${'5hT3nW8qZ1rF6vB9mK4xC7jP2sL5dG8aY3eU6tN1wR9kM4bV7cX2fH5pJ8zQ3gD6sA9uE1rT4nW7yB2mK5vL8'}${String(i).padStart(4, '0')}`,
    slot: 284000000 + i,
    type: ['Yield Settlement', 'Staking Deposit', 'PoCD Epoch Reward', 'Referral Bonus'][i % 4],
    amount: 10 + i / 4,
    timestamp: '2026-10-25 15:30 UTC',
    status: 'Finalized',
  };
}

// Marks the heading, the first entries (`selector` present min(count, 50) times) and the page's full
// content (`count` times).
const WATCH = ({ heading, selector, count }) => {
  window.__marks = {};
  const check = () => {
    const h = [...document.querySelectorAll('h1.view-title')].find((el) => el.textContent === heading);
    if (!h) return;
    window.__marks.heading ??= performance.now();
    const present = document.querySelectorAll(selector).length;
    if (present >= Math.min(count, 50) && window.__marks.first === undefined) {
      window.__marks.first = performance.now();
      requestAnimationFrame(() => (window.__marks.firstFrame = performance.now()));
    }
    if (present >= count) window.__marks.full ??= performance.now();
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true });
};

async function measure(browser, origin, view, storage) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 850 } });
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
  await context.addInitScript(
    ({ storage, origin }) => {
      if (window.top !== window) return;
      // The cluster and the central service answer from the page's own server (every unknown path
      // answers the page itself, which the clients take as a failed answer), so nothing waits on a network.
      Object.defineProperty(window, '__QUORVANE_ENDPOINT_OVERRIDES__', {
        value: Object.freeze({
          veltrim_https: `${origin}/central`,
          veltrim_http: `${origin}/central`,
          manifest_local: `${origin}/central`,
          solana_public_rpc: `${origin}/rpc`,
          solana_devnet_rpc: `${origin}/rpc`,
        }),
      });
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
      window.__BRIDGE_CONFIG__ = {};
    },
    { storage, origin },
  );
  await context.addInitScript(STUB);
  await context.addInitScript(WATCH, view.watch);
  const page = await context.newPage();
  await page.goto(origin);
  const tree = page.locator('.workspace-tree-pane');
  const done = () => window.__marks.heading !== undefined && window.__marks.full !== undefined && window.__marks.firstFrame !== undefined;
  await tree.getByRole('button', { name: view.item, exact: true }).click();
  if (view.prepare) await view.prepare(page);
  await page.waitForFunction(done, null, { timeout: 60_000 });
  for (const name of view.chunks) {
    const loaded = await page.evaluate((n) => performance.getEntriesByType('resource').some((e) => new RegExp(`/assets/${n}-[^/]*\\.js$`).test(e.name)), name);
    if (!loaded) throw new Error(`no chunk ${name} was loaded`);
  }
  await tree.getByRole('button', { name: 'Knowledge', exact: true }).click();
  await page.waitForFunction((heading) => ![...document.querySelectorAll('h1.view-title')].some((el) => el.textContent === heading), view.watch.heading);
  await page.evaluate(() => {
    window.__marks = {};
    document.addEventListener('click', () => (window.__marks.click ??= performance.now()), { capture: true });
  });
  await tree.getByRole('button', { name: view.item, exact: true }).click();
  await page.waitForFunction(done, null, { timeout: 60_000 });
  const result = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r({ ...window.__marks, frame: performance.now() }))));
  await context.close();
  return {
    heading: result.heading - result.click,
    first: result.first - result.click,
    firstFrame: result.firstFrame - result.click,
    full: result.full - result.click,
    frame: result.frame - result.click,
  };
}

// The status page: its log shown (the root keeps showLogs), filled by node events from the backend.
const showLog = (events) => async (page) => {
  await page.getByRole('button', { name: 'View Logs' }).click();
  await page.evaluate((n) => {
    for (let i = 0; i < n; i++) window.__emitBackendEvent('node-event', { message: `Connection Established with Peer: PeerId("12D3KooW${i}") at Dialer` });
  }, events);
};

const server = await startServer();
const browser = await launchBrowser();
try {
  const full = { ...ACCEPTED, quorvane_settlement_txs: JSON.stringify(Array.from({ length: ROWS }, (_, i) => settlement(i))) };
  const status = (events) => ({
    item: 'Node Status',
    chunks: ['DashboardView'],
    // The root keeps 61 lines of node events; without events the log holds the root's own start-up lines.
    watch: { heading: 'Node Status & Performance', selector: '.terminal-logs .log-line', count: events ? 61 : 1 },
    prepare: showLog(events),
  });
  const earnings = (rows) => ({
    item: 'Earnings',
    chunks: ['DashboardView', 'WalletVaultPanel'],
    watch: { heading: 'Earnings', selector: '[data-testid="settlement-row"]', count: rows },
  });
  const cases = [
    { label: `Node Status, ${EVENTS} node events (61 kept)`, view: status(EVENTS), storage: full },
    { label: 'Node Status, start-up log only (reference)', view: status(0), storage: ACCEPTED },
    { label: `Earnings, ${ROWS} settlements`, view: earnings(ROWS), storage: full },
    { label: 'Earnings, 3 seed settlements (reference)', view: earnings(3), storage: ACCEPTED },
  ];
  const MEASURES = [
    ['heading', 'page drawn'],
    ['first', 'first 50 lines'],
    ['firstFrame', 'first frame'],
    ['full', 'whole log/list'],
    ['frame', 'next frame'],
  ];
  const results = new Map(cases.map((c) => [c.label, Object.fromEntries(MEASURES.map(([key]) => [key, []]))]));
  for (const c of cases) await measure(browser, server.origin, c.view, c.storage);
  for (let round = 0; round < rounds; round++) {
    for (const c of cases) {
      const r = await measure(browser, server.origin, c.view, c.storage);
      for (const [key] of MEASURES) results.get(c.label)[key].push(r[key]);
    }
  }
  console.log(`a page whose chunks have loaded, from the click (${rounds} rounds; min / median / max)`);
  for (const [label, r] of results) {
    console.log(`  ${label}`);
    for (const [key, name] of MEASURES) {
      const v = stats(r[key]);
      console.log(`    ${name.padEnd(14)} ${ms(v.min)} / ${ms(v.median)} / ${ms(v.max)}`);
    }
  }
  const median = (label, key) => stats(results.get(label)[key]).median;
  const ratio = (a, b, key) => (median(cases[a].label, key) / median(cases[b].label, key)).toFixed(2);
  console.log(`  status with ${EVENTS} events vs start-up log (ratio of medians): page ${ratio(0, 1, 'heading')}, next frame ${ratio(0, 1, 'frame')}`);
  console.log(`  earnings with ${ROWS} settlements vs 3 (ratio of medians): page ${ratio(2, 3, 'heading')}, first rows ${ratio(2, 3, 'first')}`);

  const dist = join(uiDir, 'dist');
  const entry = chunk(dist, /^index-.*\.js$/);
  const wallet = chunk(dist, /^WalletVaultPanel-.*\.js$/);
  const dashboard = chunk(dist, /^DashboardView-.*\.js$/);
  const solanaInEntry = ['findProgramAddress', 'solana-client', 'ProgramDerivedAddress'].filter((marker) => entry.bytes.includes(marker));
  console.log(`entry chunk ${entry.name}: ${entry.raw} bytes (gzip ${entry.gzip}); Solana code in it: ${solanaInEntry.length ? solanaInEntry.join(', ') : 'none'}`);
  console.log(`dashboard chunk ${dashboard.name}: ${dashboard.raw} bytes (gzip ${dashboard.gzip})`);
  console.log(`wallet chunk ${wallet.name} (with the Solana libraries): ${wallet.raw} bytes (gzip ${wallet.gzip})`);
  if (process.env.QUORVANE_BASELINE_DIST) {
    const base = chunk(resolve(process.env.QUORVANE_BASELINE_DIST), /^index-.*\.js$/);
    console.log(`baseline ${base.name}: ${base.raw} bytes (gzip ${base.gzip}); growth ${entry.raw - base.raw} bytes (gzip ${entry.gzip - base.gzip})`);
  }
} finally {
  await browser.close();
  await server.close();
}

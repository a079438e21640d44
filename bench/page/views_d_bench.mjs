// First render of the agent builder, the coding view, the workflow automator, RoruZazoduz and the
// private browser after their chunk has loaded, each with 1,000 entries (agents, notebooks, rules,
// diagram nodes, bookmarks) against the same view with its default data in the same run; a runner
// round trip for a one-line script; and the page's entry chunk against a baseline build.
//
// A view is visited once (its chunk loads), left, and visited again: the time from that click to the
// view's content in the page and to the first frame painted with it is what is measured. Chromium against the
// production build served with its policies and the recording bridge stand-in, on loopback.
//
// The paint time is the browser's element timing of the view's first text.
//
//   node bench/page/views_d_bench.mjs [--runs 7] [--baseline-dist <dist of another build>] [--only <case label>]
import { ACCEPTED, openPage, startHarness } from '../../ui/e2e/harness.mjs';
import { median, option, printEntrySize } from './pageBench.mjs';

const RUNS = Number(option('--runs', 7));
const BASELINE = option('--baseline-dist', process.env.QUORVANE_BASELINE_DIST);
const ONLY = option('--only', null);
const DIST = new URL('../../ui/dist/', import.meta.url).pathname;
const N = 1000;
const FULL = { ...ACCEPTED, quorvane_workspace_mode: 'full' };
const json = (value) => JSON.stringify(value);

const agents = Array.from({ length: N }, (_, i) => ({
  id: `agent-${i}`,
  name: `Agent ${i}`,
  systemPrompt: `You are agent number ${i}, a careful assistant that triages work and drafts replies for approval.`,
  active: true,
  status: i % 3 ? 'idle' : 'running',
  limitMode: i % 2 ? 'time' : 'cpu',
  limitValue: 30,
  timeRemaining: 30,
}));
const notebooks = Array.from({ length: N }, (_, i) => ({
  id: `note-${i}`,
  title: `Script_${i}`,
  language: ['Rust', 'TypeScript', 'Python'][i % 3],
  content: `// Script ${i}\nfn main() { println!("{}", ${i}); }\n`,
  updatedAt: '2026-01-01',
}));
const workflows = Array.from({ length: N }, (_, i) => ({
  id: `wf-${i}`,
  name: `Rule ${i}`,
  enabled: i % 2 === 0,
  trigger: 'manual',
  condition: 'Always',
  steps: [{ id: `s-${i}`, action: 'summarize_ai', note: 'Summarize' }],
}));
const diagram = {
  title: 'Large',
  nodes: Array.from({ length: N }, (_, i) => ({ id: `n${i}`, label: `Node ${i}`, shape: ['process', 'decision', 'database', 'terminator', 'gateway'][i % 5], x: (i * 37) % 900, y: (i * 53) % 440, color: '#4f46e5' })),
  edges: Array.from({ length: N - 1 }, (_, i) => ({ id: `e${i}`, from: `n${i}`, to: `n${i + 1}`, label: i % 10 ? '' : 'next' })),
};
const bookmarks = Array.from({ length: N }, (_, i) => ({ id: `bm-${i}`, title: `Page ${i}`, url: `https://site${i}.example.com/`, category: 'Saved', addedAt: '2026-01-01' }));
// Outside addresses go nowhere; the browser's frame request is refused by the test browser.
const ENDPOINTS = { duckduckgo_home: 'https://search.test', quorvane_site: 'https://docs.test' };

const tree = (name) => `.workspace-tree-pane >> role=button[name="${name}"i]`;
const strip = (name) => `nav[aria-label="Office tools"] >> role=button[name="${name}"]`;
const BUILDER = 'role=button[name=/^Agent Builder \\(/]';

// Each case: the clicks of the first visit (the chunk loads), the clicks that leave the view, those that
// lead back to the measured click, that one click, and when the view counts as drawn (a selector and how
// many matches).
const CASES = [
  {
    label: 'Agent Studio',
    open: [tree('Agent Studio')],
    away: [tree('Daily Brief')],
    again: tree('Agent Studio'),
    ready: ['article[aria-label]', 15],
    large: { setup: 'import-agents', size: `${N} agents` },
  },
  {
    label: 'Agent Builder list',
    open: [tree('Agent Studio'), BUILDER],
    away: [tree('Daily Brief')],
    before: [tree('Agent Studio')],
    again: BUILDER,
    ready: ['.vd-agent-card', 2],
    large: { setup: 'import-agents', size: `${N} agents` },
  },
  {
    label: 'Coding',
    open: [tree('Coding')],
    away: [tree('Daily Brief')],
    again: tree('Coding'),
    ready: ['[aria-label="Notebooks"] [role="tab"]', 3],
    large: { storage: { quorvane_coding_notebooks: json(notebooks) }, size: `${N} notebooks` },
  },
  {
    label: 'Automations',
    open: [tree('Automations')],
    away: [tree('Daily Brief')],
    again: tree('Automations'),
    ready: ['[aria-label="Workflow editor"]', 1],
    large: { storage: { quorvane_quorvane_workflows_v1: json(workflows) }, size: `${N} rules` },
  },
  {
    label: 'RoruZazoduz',
    open: [tree('RozeVazavi'), strip('Diagram')],
    away: [strip('Tasks')],
    again: strip('Diagram'),
    ready: ['[aria-label="Diagram canvas"] [data-node]', 2],
    large: { storage: { quorvane_roruzazoduz_doc_v1: json(diagram) }, size: `${N} nodes` },
  },
  {
    label: 'Private browser',
    open: [tree('RozeVazavi'), strip('Browser')],
    away: [strip('Tasks')],
    again: strip('Browser'),
    ready: ['[aria-label="Bookmarks"] .vd-bookmark', 5],
    large: { storage: { quorvane_lite_browser_encrypted_bookmarks_v1: json(bookmarks) }, size: `${N} bookmarks` },
  },
];

// Notes when the content is in the document, and when it was first painted: the text of the matched
// elements is marked for the browser's element timing as it arrives, which reports its paint time.
const MARK = ([selector, count]) => {
  window.__mark = { selector, count };
  new PerformanceObserver((list) => {
    const m = window.__mark;
    for (const entry of list.getEntries()) {
      if (entry.identifier === 'views-bench' && m.drawn !== undefined && m.frame === undefined) m.frame = entry.renderTime;
    }
  }).observe({ type: 'element' });
  new MutationObserver(() => {
    const m = window.__mark;
    if (!m.armed || m.drawn !== undefined) return;
    const found = [...document.querySelectorAll(m.selector)].slice(0, m.count);
    if (found.length < m.count) return;
    m.drawn = performance.now();
    for (const element of found) {
      for (const node of [element, ...element.querySelectorAll('*')]) {
        if ([...node.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.textContent.trim())) node.setAttribute('elementtiming', 'views-bench');
      }
    }
  }).observe(document, { childList: true, subtree: true });
};

async function clickAll(page, selectors) {
  for (const selector of selectors) await page.locator(selector).first().click();
}

async function importAgents(page) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Import', exact: true }).click()]);
  await chooser.setFiles({ name: 'agents.json', mimeType: 'application/json', buffer: Buffer.from(json({ agents })) });
  await page.getByRole('button', { name: `Agent Builder (${N + 2})` }).waitFor();
}

async function measure(harness, entry, large) {
  const session = await openPage(harness, { storage: { ...FULL, ...(large ? entry.large.storage : {}) }, endpoints: ENDPOINTS });
  const { page } = session;
  try {
    await page.evaluate(MARK, entry.ready);
    // First visit: the chunk loads.
    await clickAll(page, entry.open);
    await page.locator(entry.ready[0]).first().waitFor({ timeout: 60_000 });
    if (large && entry.large.setup === 'import-agents') await importAgents(page);
    await clickAll(page, entry.away);
    await page.waitForFunction((s) => !document.querySelector(s), entry.ready[0]);
    // The measured visit: from the click on `again` to the view drawn and painted.
    await clickAll(page, entry.before ?? []);
    await page.locator(entry.again).first().waitFor();
    await page.evaluate(() => {
      Object.assign(window.__mark, { armed: true, click: undefined, drawn: undefined, frame: undefined });
      document.addEventListener('click', () => (window.__mark.click ??= performance.now()), { capture: true, once: true });
    });
    await page.locator(entry.again).first().click();
    await page.waitForFunction(() => window.__mark.frame !== undefined, null, { timeout: 60_000 });
    const result = await page.evaluate(() => window.__mark);
    return { drawn: result.drawn - result.click, frame: result.frame - result.click };
  } finally {
    await session.close();
  }
}

async function runnerRoundTrip(harness) {
  const session = await openPage(harness, { storage: FULL });
  const { page } = session;
  try {
    await page.locator(tree('Coding')).click();
    await page.getByRole('tab', { name: 'Runner' }).click();
    await page.getByLabel('Runner language').selectOption('typescript');
    await page.getByLabel('Runner source').fill("console.log('ping')");
    const times = [];
    for (let i = 0; i < RUNS + 1; i++) {
      await page.evaluate(() => {
        const pane = document.querySelector('[aria-label="Console Output"]');
        window.__rt = {};
        document.addEventListener('click', () => (window.__rt.click ??= performance.now()), { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (window.__rt.frame === undefined && document.querySelector('[data-testid="runner-host"] iframe')) window.__rt.frame = performance.now();
          if (window.__rt.frame !== undefined && pane.textContent.endsWith('Exit code: 0')) {
            window.__rt.done = performance.now();
            observer.disconnect();
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await page.getByRole('button', { name: '▶ Run Code' }).click();
      await page.waitForFunction(() => window.__rt.done !== undefined, null, { timeout: 60_000 });
      const rt = await page.evaluate(() => window.__rt);
      if (i > 0) times.push({ click: rt.done - rt.click, frame: rt.done - rt.frame });
    }
    return times;
  } finally {
    await session.close();
  }
}

const ms = (v) => `${v.toFixed(1).padStart(6)} ms`;

const harness = await startHarness();
try {
  console.log(`first render after the view's chunk has loaded, from the click (median of ${RUNS}; Chromium, production build)`);
  for (const entry of CASES.filter((c) => !ONLY || c.label === ONLY)) {
    const small = [];
    const large = [];
    await measure(harness, entry, true); // warm-up
    for (let i = 0; i < RUNS; i++) {
      small.push(await measure(harness, entry, false));
      large.push(await measure(harness, entry, true));
    }
    const s = { drawn: median(small.map((r) => r.drawn)), frame: median(small.map((r) => r.frame)) };
    const l = { drawn: median(large.map((r) => r.drawn)), frame: median(large.map((r) => r.frame)) };
    console.log(
      `${entry.label.padEnd(20)} default data: in the page ${ms(s.drawn)}, painted ${ms(s.frame)}   ${entry.large.size.padEnd(14)}: in the page ${ms(l.drawn)}, painted ${ms(l.frame)}` +
        `   ratio ${(l.frame / s.frame).toFixed(2)}   budget 100 ms: ${l.frame <= 100 ? 'met' : 'MISSED'}`,
    );
  }
  const trips = await runnerRoundTrip(harness);
  console.log(
    `runner, one-line script (median of ${RUNS}): click to output ${ms(median(trips.map((t) => t.click)))} (includes the view's 600 ms compile pause);` +
      ` frame created to output ${ms(median(trips.map((t) => t.frame)))}`,
  );
} finally {
  await harness.close();
}

printEntrySize(DIST, BASELINE, 5);

// Shared steps of the page benchmarks: the first render of a view after its chunk has loaded, the
// median, and the growth of the page's entry chunk.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ACCEPTED, openPage } from '../../ui/e2e/harness.mjs';
import { chunk, option, stats } from './kit.mjs';

export { option };

// Notes the moment the view's first content is in the document.
const WATCH = (selector) => `(() => {
  const seen = () => { if (!window.__readyAt && document.querySelector(${JSON.stringify(selector)})) window.__readyAt = performance.now(); };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
})();`;

/**
 * Milliseconds from the moment the view's chunk (and the chunks it imports) had arrived to the moment
 * `ready` matched. `navigate(page)`, when given, opens the view once the page is up.
 */
export async function renderAfterChunk(harness, { path = '/', storage = {}, bridge, chunk, ready, navigate }) {
  const session = await openPage(harness, {
    storage: { ...ACCEPTED, quorvane_workspace_mode: 'full', ...storage },
    path,
    shell: true,
    ...(bridge ? { bridge } : {}),
    endpoints: { veltrim_https: harness.server.origin },
  });
  try {
    await session.context.addInitScript(WATCH(ready));
    await session.page.reload();
    if (navigate) await navigate(session.page);
    await session.page.waitForFunction(() => window.__readyAt, null, { timeout: 60000 });
    return await session.page.evaluate((name) => {
      const scripts = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js') && r.responseEnd <= window.__readyAt);
      if (!scripts.some((r) => r.name.includes(`/assets/${name}`))) throw new Error(`${name} was not loaded`);
      return window.__readyAt - Math.max(...scripts.map((r) => r.responseEnd));
    }, chunk);
  } finally {
    await session.close();
  }
}

export const median = (values) => stats(values).median;

/** The build's entry chunk, as its index.html names it. */
export function entrySize(dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const name = html.match(/src="\/assets\/(index-[^"]+\.js)"/)[1];
  return chunk(dist, new RegExp(`^${name.replace(/[.]/g, '\\.')}$`));
}

/** Prints the entry chunk's size, and its growth over a baseline build when one is given. */
export function printEntrySize(dist, baseline, budgetKb) {
  const now = entrySize(dist);
  console.log(`entry chunk ${now.name}: ${(now.raw / 1000).toFixed(2)} kB (${(now.gzip / 1000).toFixed(2)} kB gzip)`);
  if (!baseline) return;
  const before = entrySize(baseline);
  console.log(
    `baseline ${before.name}: ${(before.raw / 1000).toFixed(2)} kB (${(before.gzip / 1000).toFixed(2)} kB gzip); growth ${((now.raw - before.raw) / 1000).toFixed(2)} kB (budget ${budgetKb} kB)`,
  );
}

// Shared steps of the personal-data views' browser tests (tasks, calendar, mail, brief, vault,
// governance, apps, team chat, tables).
import assert from 'node:assert/strict';
import { ACCEPTED, assertSilent, openPage } from './harness.mjs';

export { download, failWrites, HOSTILE_HTML, readKey, STORAGE_FULL_TEXT, stored } from './officeKit.mjs';

/** Markup that would set window.__xss or request a probe if any of it were parsed as HTML. */
export const HOSTILE = '<img src="/xss-probe-text" onerror="window.__xss=1"><script>window.__xss=2</script><b>bold</b>';

/**
 * Opens the page at `path` (the main screen by default, in the full workspace mode), runs the body and
 * checks the page stayed clean: no errors, no policy violations, no requests beyond loopback (but the
 * ones `allowForeign` admits), no probe request, no hostile script run.
 */
export async function withView(harness, { path = '/', storage = {}, bridge, shell, viewport, allowForeign = () => false } = {}, body) {
  const session = await openPage(harness, {
    storage: { ...ACCEPTED, quorvane_workspace_mode: 'full', ...storage },
    path,
    ...(bridge ? { bridge } : {}),
    ...(shell === undefined ? {} : { shell }),
    ...(viewport ? { viewport } : {}),
  });
  const probes = [];
  session.page.on('request', (request) => request.url().includes('xss-probe') && probes.push(request.url()));
  const consoleLines = [];
  session.page.on('console', (message) => consoleLines.push(message.text()));
  session.consoleLines = consoleLines;
  try {
    await body(session);
    assert.deepEqual(session.errors, [], 'page errors');
    assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
    assert.deepEqual(session.foreign.filter((url) => !allowForeign(url)), [], 'requests beyond loopback');
    assertSilent(session);
    assert.deepEqual(probes, [], 'requests made by hostile content');
    assert.equal(await session.page.evaluate(() => window.__xss ?? null), null, 'hostile script ran');
  } finally {
    await session.close();
  }
}

/** Clicks an item of the sidebar's tree by its label. */
export async function sidebar(page, label) {
  const tree = page.locator('.workspace-tree-pane');
  const item = tree.getByRole('button', { name: label, exact: true });
  if ((await item.count()) === 0 && label === 'Search Chats') await tree.getByRole('button', { name: 'Chat History', exact: true }).click();
  await item.first().click();
}

/** Fixes the page's clock at `time` (local) and loads the page again, so start-up reads that time. */
export async function atTime(page, time) {
  await page.clock.setFixedTime(time);
  await page.reload();
}

/** The bridge calls of these commands, in order, as {cmd, args}. */
export async function callsOf(session, ...commands) {
  return (await session.calls()).filter((c) => commands.includes(c.cmd));
}

/** Records window.open calls instead of opening windows. */
export const stubWindowOpen = (page) =>
  page.evaluate(() => {
    window.__opened = [];
    window.open = (...args) => (window.__opened.push(args), null);
  });

/** The text of the page-wide storage notice, waiting for it. */
export async function expectStorageFull(page) {
  await page.getByRole('alert').filter({ hasText: 'Local storage is full' }).waitFor();
}

/** JSON under a storage key, parsed. */
export const readJson = async (page, key) => JSON.parse((await page.evaluate((k) => localStorage.getItem(k), key)) ?? 'null');

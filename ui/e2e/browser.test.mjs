// The private browser in the office suite: framed pages and their sources, the address bar, tab
// histories, bookmarks in page storage, refused addresses (schemes, the page's own origin, whitespace
// and case tricks), external windows, bad stored bookmarks and a full storage.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { acrossDays, eventually, startHarness, statusShown } from './harness.mjs';
import { STORAGE_FULL_TEXT, failWrites, readKey } from './officeKit.mjs';
import { viewCalls, withView } from './viewsKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const KEY = 'quorvane_lite_browser_encrypted_bookmarks_v1';
const REFUSED = 'Blocked: only http(s) pages of other sites can be opened in the browser.';
// Outside addresses pointed at names that go nowhere: the frames' requests are refused by the test
// browser, which is all a framed page may cause here.
const LINKS = {
  duckduckgo_home: 'https://search.test',
  quorvane_site: 'https://docs.test',
  solana_explorer: 'https://explorer.test',
  wikipedia_mobile: 'https://wiki.test',
};
const framed = (url) => /^https:\/\/([a-z]+\.test|(www\.)?example\.com)\//.test(url);
const browser = (options, body) =>
  withView(harness, { path: '/?popout=browser', heading: 'RozeVazavi', endpoints: LINKS, allowed: framed, ...options }, async (session) => {
    // The suite's heading shows before the tool's module is in.
    await session.page.getByLabel('Address').waitFor();
    await body(session);
  });

const frame = (page) => page.locator('iframe.vd-browser-frame');
const frameSrc = (page) => frame(page).getAttribute('src');
const tabTitles = (page) => page.getByRole('tablist', { name: 'Browser tabs' }).getByRole('tab').allTextContents();
const chips = (page) => page.getByLabel('Bookmarks').locator('.vd-bookmark > button:first-child').allTextContents();
const toolToast = (page, text) => ({ waitFor: () => statusShown(page, text) });

async function go(page, input) {
  await page.getByLabel('Address').fill(input);
  await page.getByLabel('Address').press('Enter');
}

describe('private browser', () => {
  it('frames pages sandboxed, keeps one history per tab, and closes tabs to the last one', async () => {
    await browser({}, async (session) => {
      const { page } = session;
      assert.deepEqual(await tabTitles(page), ['🔒 docs.test/docs.html']);
      assert.equal(await page.getByRole('button', { name: 'Close tab' }).count(), 0, 'one tab: no close control');
      assert.deepEqual(
        await frame(page).evaluate((f) => [f.getAttribute('src'), f.getAttribute('sandbox'), f.getAttribute('referrerpolicy'), f.title]),
        ['https://docs.test/docs.html', 'allow-scripts allow-same-origin allow-forms allow-popups', 'no-referrer', 'docs.test/docs.html'],
      );
      assert.equal(await page.getByLabel('Address').inputValue(), 'https://docs.test/docs.html');
      assert.deepEqual(await chips(page), [
        'Quorvane Docs & Glossary',
        'Quorvane Public Hub',
        'Solana Explorer (Devnet Mint)',
        'DuckDuckGo Lite (Private Search)',
        'Wikipedia (Offline-Friendly)',
      ]);

      for (const [input, url] of [
        ['hello world', 'https://search.test/lite/?q=hello%20world'],
        ['  example.com/a?b=1 ', 'https://example.com/a?b=1'],
        ['HTTPS://www.Example.com/c', 'HTTPS://www.Example.com/c'],
        ['', 'https://search.test/lite/'],
      ]) {
        await go(page, input);
        assert.equal(await frameSrc(page), url, input);
      }
      assert.deepEqual(await tabTitles(page), ['🔒 search.test']);

      // Back twice, then a new address drops the two forward entries.
      await page.getByRole('button', { name: 'Back' }).click();
      await page.getByRole('button', { name: 'Back' }).click();
      assert.equal(await frameSrc(page), 'https://example.com/a?b=1');
      assert.equal(await page.getByLabel('Address').inputValue(), 'https://example.com/a?b=1');
      await page.getByRole('button', { name: 'Forward' }).click();
      await page.getByRole('button', { name: 'Back' }).click();
      await go(page, 'wiki.test/x');
      assert.equal(await page.getByRole('button', { name: 'Forward' }).isDisabled(), true);
      for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Back' }).click();
      assert.equal(await frameSrc(page), 'https://docs.test/docs.html');
      assert.equal(await page.getByRole('button', { name: 'Back' }).isDisabled(), true);

      const before = await frame(page).elementHandle();
      await page.getByRole('button', { name: 'Reload' }).click();
      await eventually(async () => !(await before.evaluate((f) => f.isConnected)));

      await page.getByTitle('New Encrypted Tab').click();
      await page.getByTitle('New Encrypted Tab').click();
      assert.deepEqual(await tabTitles(page), ['🔒 docs.test', '🔒 search.test', '🔒 search.test']);
      await go(page, 'example.com');
      await page.getByRole('tab').nth(1).click();
      assert.equal(await frameSrc(page), 'https://search.test/lite/');
      await page.getByRole('button', { name: 'Close tab' }).nth(1).click();
      // The active tab closed: the last remaining tab, not its neighbour, becomes active.
      assert.equal(await page.getByRole('tab', { selected: true }).textContent(), '🔒 example.com');
      assert.equal(await frameSrc(page), 'https://example.com');
      assert.deepEqual(await viewCalls(session), []);
    });
  });

  it('saves and removes bookmarks in page storage, and syncs the vault on switching', async () => {
    await browser({}, async ({ page }) => {
      await go(page, 'example.com/page');
      const save = page.getByTitle('Save to Encrypted Bookmark Vault');
      const { days } = await acrossDays(async () => {
        await save.click();
        await toolToast(page, 'Saved to Encrypted Local Bookmark Vault.').waitFor();
      });
      const stored = JSON.parse(await readKey(page, KEY));
      assert.equal(stored.length, 6);
      const { id, addedAt, ...bookmark } = stored[0];
      assert.deepEqual(bookmark, { title: 'example.com', url: 'https://example.com/page', category: 'Saved' });
      assert.ok(days.includes(addedAt), `${addedAt}: the day of the save`);
      assert.match(id, /^bm-\d+$/);
      assert.ok(await readKey(page, `${KEY}_last_saved`));
      await page.getByTitle('Remove Bookmark').click();
      await toolToast(page, 'Removed from Encrypted Bookmark Vault.').waitFor();
      assert.equal(JSON.parse(await readKey(page, KEY)).length, 5);

      await page.getByRole('button', { name: 'Remove Quorvane Public Hub' }).click();
      await toolToast(page, 'Removed "Quorvane Public Hub"').waitFor();
      assert.ok(!(await chips(page)).includes('Quorvane Public Hub'));
      await page.getByRole('button', { name: 'Wikipedia (Offline-Friendly)', exact: true }).click();
      assert.equal(await frameSrc(page), 'https://wiki.test/wiki/Main_Page');

      await page.evaluate((key) => localStorage.removeItem(key), KEY);
      await page.getByTitle('Toggle Ephemeral Incognito History').click();
      assert.equal(await page.getByTitle('Toggle Ephemeral Incognito History').textContent(), 'Vault Sync');
      assert.equal(JSON.parse(await readKey(page, KEY)).length, 4);
    });
  });

  it('refuses other schemes and the page itself, from the bar and from stored bookmarks', async () => {
    const origin = harness.server.origin;
    const hostile = [
      ['Script', 'javascript:window.__xss=1'],
      ['Spaced script', '  JaVaScRiPt:window.__xss=2'],
      ['Tabbed script', 'java\tscript:window.__xss=3'],
      ['Data page', 'data:text/html,<script>parent.__xss=4</script>'],
      ['The app itself', `${origin}/`],
      ['The app, other case', `${origin.toUpperCase()}/index.html`],
      ['A file', 'file:///etc/passwd'],
      ['Blob', `blob:${origin}/x`],
    ].map(([title, url], i) => ({ id: `h${i}`, title, url, category: 'x', addedAt: '2026-01-01' }));
    const storage = { [KEY]: JSON.stringify([...hostile, { id: 'ok', title: 'Fine', url: ' https://example.com/fine ' }]) };
    await browser({ storage }, async ({ page }) => {
      await page.evaluate(() => {
        window.__opened = [];
        window.open = (...args) => void window.__opened.push(args);
      });
      for (const { title } of hostile) {
        await page.getByRole('button', { name: title, exact: true }).click();
        await toolToast(page, REFUSED).waitFor();
        assert.equal(await frameSrc(page), 'https://docs.test/docs.html', title);
      }
      await page.getByRole('button', { name: 'Fine', exact: true }).click();
      assert.equal(await frameSrc(page), 'https://example.com/fine');

      // From the address bar, a scheme is a search, the page's own address is refused.
      await go(page, 'javascript:window.__xss=5');
      assert.equal(await frameSrc(page), 'https://search.test/lite/?q=javascript%3Awindow.__xss%3D5');
      await go(page, `${origin}/index.html`);
      await toolToast(page, REFUSED).waitFor();
      assert.equal(await page.getByRole('tab', { selected: true }).textContent(), '🔒 search.test');

      await page.getByRole('button', { name: 'Open External' }).click();
      await page.getByRole('button', { name: 'Open Isolated Window' }).click();
      assert.deepEqual(await page.evaluate(() => window.__opened), [
        ['https://search.test/lite/?q=javascript%3Awindow.__xss%3D5', '_blank', 'noopener,noreferrer,width=1280,height=840'],
        ['https://search.test/lite/?q=javascript%3Awindow.__xss%3D5', '_blank', 'noopener,noreferrer,width=1280,height=840'],
      ]);
      assert.equal(await page.evaluate(() => window.__xss ?? null), null);
      assert.equal(await page.locator('iframe').count(), 1);
    });
  });

  it('drops stored bookmarks of the wrong shape and reports a full storage', async () => {
    const storage = { [KEY]: JSON.stringify([{ id: 'a', title: '<b>Bold</b>', url: 'https://example.com/' }, { id: 'b' }, 7, { url: 'https://x.test/' }]) };
    await browser({ storage }, async ({ page }) => {
      assert.deepEqual(await chips(page), ['<b>Bold</b>']);
      assert.equal(await page.getByLabel('Bookmarks').locator('b').count(), 0);
      await failWrites(page, [KEY]);
      await page.getByTitle('Save to Encrypted Bookmark Vault').click();
      await page.getByRole('alert').filter({ hasText: STORAGE_FULL_TEXT }).waitFor();
      assert.deepEqual(await chips(page), ['docs.test/docs.html', '<b>Bold</b>'], 'kept in the view');
    });
    await browser({ storage: { [KEY]: '{"bm": 1}' } }, async ({ page }) => {
      assert.equal((await chips(page)).length, 5);
    });
  });
});

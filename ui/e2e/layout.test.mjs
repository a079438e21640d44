// Layout in the production build: the header's parts never overlap in any view (each office tool
// included), at a narrow and a common window width, in both themes, and the last crumb names the view
// or tool shown; the shortcuts sheet reads as a table of key caps.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness, withCleanPage } from './harness.mjs';
import { headerOverlaps, OFFICE_STRIP, SIDEBAR_VIEWS } from './headerLayout.mjs';
import { FULL } from './viewsKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

describe('header', () => {
  for (const width of [960, 1280]) {
    for (const theme of ['dark', 'light']) {
      it(`no part of the header overlaps another in any view at ${width} px, ${theme}`, async () => {
        const storage = { ...FULL, quorvane_theme: theme };
        // The views that reach out at first show (relay, cluster, manifests, the office browser's start
        // page) reach the page's own server.
        const origin = harness.server.origin;
        const endpoints = Object.fromEntries(
          ['veltrim_https', 'veltrim_http', 'bridge_relay_local', 'manifest_local', 'solana_public_rpc', 'solana_devnet_rpc', 'quorvane_site'].map((id) => [id, origin]),
        );
        const viewport = { width, height: 850 };
        await withCleanPage(harness, { storage, endpoints, viewport }, async ({ page }) => {
          const lastCrumb = page.locator('.crumbs .crumb.last');
          const reach = async (crumb) => {
            await eventually(async () => (await lastCrumb.textContent()) === crumb).catch(async () => {
              assert.fail(`the last crumb reads "${await lastCrumb.textContent()}", not "${crumb}"`);
            });
          };
          const check = async (view) => {
            assert.deepEqual(await page.evaluate(headerOverlaps), [], `${view} at ${width} px, ${theme}`);
          };
          await page.getByText('How can I help today?').waitFor();
          await check('chat');
          const tree = page.locator('.workspace-tree-pane');
          await tree.getByRole('button', { name: 'Chat History' }).click();
          await tree.getByRole('button', { name: 'My Apps', exact: true }).click();
          for (const [item, crumb] of SIDEBAR_VIEWS) {
            await tree.getByRole('button', { name: item, exact: true }).click();
            await reach(crumb);
            await check(item);
          }
          await tree.getByRole('button', { name: 'RozeVazavi', exact: true }).click();
          await reach('RezuZuzoz');
          await check('RozeVazavi');
          // The crumb names the tool the strip shows, not the one the suite opened with.
          const strip = page.getByRole('navigation', { name: 'Office tools' });
          for (const [tool, crumb] of OFFICE_STRIP) {
            await strip.getByRole('button', { name: tool, exact: true }).click();
            await reach(crumb);
            await check(`RozeVazavi, ${tool}`);
          }
          await strip.getByRole('button', { name: 'Calendar', exact: true }).click();
          await reach('VaviZarazaro');
          await page.getByRole('button', { name: 'Settings', exact: true }).click();
          await reach('Settings & User Guide');
          await check('Settings');
          // The sidebar opens the suite on its tasks again: shown and named alike.
          await tree.getByRole('button', { name: 'RozeVazavi', exact: true }).click();
          await reach('RezuZuzoz');
          assert.equal(await strip.getByRole('button', { name: 'Tasks', exact: true }).getAttribute('aria-pressed'), 'true');
        });
      });
    }
  }
});

describe('shortcuts sheet', () => {
  it('lays every row out in columns: category, description with its badge, key caps', async () => {
    await withCleanPage(harness, { storage: FULL }, async ({ page }) => {
      await page.getByText('How can I help today?').waitFor();
      await page.locator('body').click();
      await page.keyboard.press('?');
      const sheet = page.getByRole('dialog', { name: 'Keyboard Shortcuts & Hotkeys' });
      await sheet.locator('[data-shortcut="g-help"]').waitFor();
      const rows = await sheet.locator('[data-shortcut]').evaluateAll((els) =>
        els.map((row) => {
          const box = (sel) => row.querySelector(sel).getBoundingClientRect();
          const caps = [...row.querySelectorAll('.shortcut-keys kbd')].map((k) => {
            const s = getComputedStyle(k);
            return { text: k.textContent, border: parseFloat(s.borderTopWidth), padding: parseFloat(s.paddingLeft), box: k.getBoundingClientRect() };
          });
          const plain = [...row.querySelectorAll('.shortcut-keys > :not(kbd)')].map((s) => s.textContent);
          return { id: row.dataset.shortcut, row: row.getBoundingClientRect(), category: box('.shortcut-category'), description: box('.shortcut-description'), keys: box('.shortcut-keys'), caps, plain };
        }),
      );
      assert.equal(rows.length, 36);
      const column = (name, edge) => new Set(rows.map((r) => Math.round(r[name][edge])));
      // Three columns, each starting at the same place in every row, apart from each other.
      assert.equal(column('category', 'left').size, 1, 'categories line up');
      assert.equal(column('description', 'left').size, 1, 'descriptions line up');
      assert.equal(column('keys', 'right').size, 1, 'key columns end at the same place');
      for (const r of rows) {
        assert.ok(r.category.right + 8 <= r.description.left, `${r.id}: category clear of the description`);
        assert.ok(r.description.right + 8 <= r.keys.left, `${r.id}: description clear of the keys`);
        for (const part of ['category', 'description', 'keys']) {
          assert.ok(r[part].top >= r.row.top - 0.5 && r[part].bottom <= r.row.bottom + 0.5, `${r.id}: ${part} inside its row`);
        }
        for (let i = 1; i < r.caps.length; i++) assert.ok(r.caps[i - 1].box.right < r.caps[i].box.left, `${r.id}: key caps apart`);
        for (const cap of r.caps) assert.ok(cap.border >= 1 && cap.padding >= 3, `${r.id}: "${cap.text}" drawn as a key cap`);
      }
      for (let i = 1; i < rows.length; i++) assert.ok(rows[i - 1].row.bottom <= rows[i].row.top + 0.5, `${rows[i].id} on its own line`);
      const help = rows.find((r) => r.id === 'g-help');
      assert.deepEqual(help.caps.map((c) => c.text), ['?', 'Ctrl', '/']);
      assert.deepEqual(help.plain, ['or']);
    });
  });
});

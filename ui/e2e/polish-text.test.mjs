// Lengths in characters as people see them: avatar presets show as text (not as a picture whose
// address is an emoji), and the thread title cuts keep emoji whole, so the store gets well-formed text.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, startHarness, storedThread, withCleanPage } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const withPage = (options, body) => withCleanPage(harness, options, body);

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const FAMILY = '👨‍👩‍👧‍👦';

/** The titles sent with upsert_chat_thread_cmd so far. */
async function upsertedTitles(calls) {
  return (await calls()).filter((c) => c.cmd === 'upsert_chat_thread_cmd').map((c) => c.args.title);
}

describe('avatar presets', () => {
  // The preset's button title, and whether it shows as a picture.
  const PRESETS = [
    ['A', 'A', false],
    ['Q', 'Q', false],
    ['⚡', '⚡', false],
    ['🛡️', '🛡️', false],
    ['🧬', '🧬', false],
    ['/yorn_emblem.svg', 'Logo', true],
  ];

  it('show as text in the dialog and the rail, the emblem as a picture', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
      await page.getByTitle('Profile: Account').click();
      const dialog = page.getByRole('dialog');
      const presets = dialog.locator('.avatar-presets button');
      await presets.first().waitFor();
      assert.equal(await presets.count(), PRESETS.length);
      for (const [index, [avatar, title, picture]] of PRESETS.entries()) {
        const button = presets.nth(index);
        assert.equal(await button.getAttribute('title'), title);
        assert.equal(await button.locator('img').count(), picture ? 1 : 0, avatar);
        if (!picture) assert.equal(await button.textContent(), avatar);

        await button.click();
        await page.waitForFunction((value) => localStorage.getItem('quorvane_avatar') === value, avatar);
        for (const shown of [page.locator('.rail-avatar-btn').first(), dialog.locator('.rail-avatar-btn')]) {
          assert.equal(await shown.locator('img').count(), picture ? 1 : 0, `${avatar} shown`);
          if (picture) assert.equal(await shown.locator('img').getAttribute('src'), avatar);
          else assert.equal((await shown.textContent()).trim(), avatar);
        }
      }
    });
  });
});

describe('custom app icon', () => {
  it('holds four characters as the user sees them', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
      await page.getByRole('button', { name: 'Create Custom App' }).click();
      const icon = page.getByRole('dialog', { name: 'Custom App Editor' }).getByLabel('Icon');
      for (const [typed, kept] of [
        [`🛡️${FAMILY}🇩🇪⚡🧬`, `🛡️${FAMILY}🇩🇪⚡`],
        ['DEX', 'DEX'],
        ['ABCDEF', 'ABCD'],
      ]) {
        await icon.fill(typed);
        assert.equal(await icon.inputValue(), kept);
      }
    });
  });
});

describe('thread titles', () => {

  const FORKS = [
    [`🌿 ${'🚀'.repeat(24)} (Branch)`, `🌿 ${'🚀'.repeat(18)} (Branch)`],
    [`${FAMILY} ${'🇩🇪'.repeat(20)}`, `🌿 ${FAMILY} ${'🇩🇪'.repeat(16)} (Branch)`],
    ['Budget review for the next quarter', '🌿 Budget review for  (Branch)'],
  ];
  for (const [title, fork] of FORKS) {
    it(`forking ${JSON.stringify(title)} stores ${JSON.stringify(fork)}`, async () => {
      const threads = [storedThread('session-1', title, [['user', 'Hi'], ['assistant', 'Hello there.']])];
      await withPage({ storage: ACCEPTED, bridge: { answers: { fetch_chat_threads_cmd: threads } } }, async ({ calls, page }) => {
        await page.getByRole('button', { name: '🌿 Fork Branch' }).click();
        const [stored] = await eventually(() => upsertedTitles(calls).then((titles) => titles.length && titles));
        assert.equal(stored, fork);
        assert.doesNotMatch(stored, LONE_SURROGATE);
      });
    });
  }

  const FIRST_MESSAGES = [
    ['😀'.repeat(26), `${'😀'.repeat(25)}...`],
    [FAMILY.repeat(25), FAMILY.repeat(25)],
    [`Plan 🇩🇪 trip ${'🧳'.repeat(20)}`, `Plan 🇩🇪 trip ${'🧳'.repeat(13)}...`],
  ];
  for (const [message, title] of FIRST_MESSAGES) {
    it(`a first message ${JSON.stringify(message)} titles the thread ${JSON.stringify(title)}`, async () => {
      await withPage({ storage: ACCEPTED }, async ({ calls, page }) => {
        await page.getByLabel('Chat input').fill(message);
        await page.keyboard.press('Enter');
        const [stored] = await eventually(() => upsertedTitles(calls).then((titles) => titles.length && titles));
        assert.equal(stored, title);
        assert.doesNotMatch(stored, LONE_SURROGATE);
        await page.getByRole('button', { name: 'History', exact: true }).click();
        await page.locator('.history-row .row-title').getByText(title, { exact: true }).waitFor();
      });
    });
  }
});

// The conversation search over the root's threads, and My Apps: the gallery, the editor, the framed
// web page (only http(s) pages of another origin), the simulated agent and the notes page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startHarness, storedThread } from './harness.mjs';
import { expectStorageFull, failWrites, HOSTILE, readJson, sidebar, stored, stubWindowOpen, withView } from './personalKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const THREADS = [
  storedThread('t-garden', 'Garden notes', [['user', 'hello']]),
  storedThread('t-other', 'Other topic', [['user', 'about the GARDEN'], ['assistant', HOSTILE]]),
  storedThread('branch-1', '🌿 Ideas (Branch)', [['user', 'one']]),
  storedThread('t-empty', 'Empty one', []),
];

const listedTitles = (page) => page.locator('.agent-card strong').allTextContents();

describe('conversation search', () => {
  it('lists, searches titles and messages, marks branches and the active thread, and resumes a thread', async () => {
    await withView(harness, { bridge: { answers: { fetch_chat_threads_cmd: THREADS } } }, async ({ page }) => {
      await sidebar(page, 'Search Chats');
      await page.getByRole('heading', { name: 'All Conversation Threads (4)' }).waitFor();
      const branch = page.locator('.agent-card').filter({ hasText: 'Ideas (Branch)' });
      assert.equal(await branch.locator('strong').textContent(), 'Ideas (Branch)');
      await branch.getByText('├─ 🌿').waitFor();
      await branch.getByText('BRANCH', { exact: true }).waitFor();
      assert.equal(await branch.evaluate((el) => getComputedStyle(el.parentElement).marginLeft), '24px');
      assert.equal(await branch.evaluate((el) => getComputedStyle(el).borderLeftColor), 'rgb(124, 58, 237)');
      const active = page.locator('.agent-card[aria-current="true"]');
      assert.equal(await active.locator('strong').textContent(), 'Garden notes');
      await active.getByText('ACTIVE').waitFor();
      await active.getByText('1 msg', { exact: true }).waitFor();
      await page.locator('.agent-card').filter({ hasText: 'Other topic' }).getByText('2 msgs').waitFor();
      await page.locator('.agent-card').filter({ hasText: 'Empty one' }).getByText('Empty session').waitFor();
      // The last message is shown as text.
      await page.locator('.agent-card').filter({ hasText: 'Other topic' }).getByText(HOSTILE).waitFor();

      await page.getByLabel('Search conversations').fill('garden');
      await page.getByRole('heading', { name: 'Matches for "garden" (2)' }).waitFor();
      assert.deepEqual(await listedTitles(page), ['Garden notes', 'Other topic']);
      await page.getByLabel('Search conversations').fill('zzz');
      await page.getByText('No conversation threads found matching "zzz". Try a different keyword or topic.').waitFor();
      await page.getByRole('heading', { name: 'Matches for "zzz" (0)' }).waitFor();
      await page.getByRole('button', { name: 'Ollama' }).click();
      assert.equal(await page.getByLabel('Search conversations').inputValue(), 'Ollama');
      await page.getByRole('button', { name: 'Clear search' }).click();
      await page.getByRole('heading', { name: 'All Conversation Threads (4)' }).waitFor();

      await page.locator('.agent-card').filter({ hasText: 'Other topic' }).click();
      await page.getByText('about the GARDEN').waitFor();
      await page.getByRole('navigation', { name: 'Breadcrumb' }).getByText('Active Session').waitFor();
    });
  });

  it('with no threads at all lists nothing and quotes the empty search', async () => {
    await withView(harness, { shell: false }, async ({ page }) => {
      await sidebar(page, 'Search Chats');
      // Outside the shell the root keeps its one default thread.
      await page.getByRole('heading', { name: 'All Conversation Threads (1)' }).waitFor();
      await page.getByLabel('Search conversations').fill('   ');
      await page.getByRole('heading', { name: 'All Conversation Threads (1)' }).waitFor();
    });
  });
});

const APPS_KEY = 'quorvane_custom_user_apps';
const app = (id, name, type, extra = {}) => ({ id, createdAt: '2026-01-01T00:00:00.000Z', name, icon: '⚡', category: '', type, ...extra });
const editor = (page, title) => page.getByRole('dialog', { name: title });
const openGallery = async (page) => {
  await sidebar(page, 'My Apps');
  await sidebar(page, 'My Apps Gallery');
  await page.getByRole('heading', { name: 'My Apps', level: 1 }).waitFor();
};

describe('my apps', () => {
  it('creates a web app and frames it sandboxed; unsafe addresses get a note instead of a frame', async () => {
    const allowForeign = (url) => url.startsWith('https://ledger.example.com/') || url.startsWith('https://other.example.org/');
    await withView(harness, { allowForeign }, async ({ page, context }) => {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.origin });
      await openGallery(page);
      await page.getByText('No Custom Apps Yet').waitFor();
      await page.getByRole('button', { name: '+ Create Your First App' }).click();
      const form = editor(page, 'Create Custom App');
      assert.deepEqual(
        [await form.getByLabel('Icon').inputValue(), await form.getByLabel('Category').inputValue(), await form.getByLabel('URL', { exact: true }).inputValue()],
        ['⚡', 'Web Tool', 'https://'],
      );
      await form.getByLabel('App Name').fill('   ');
      await form.getByRole('button', { name: 'Create App' }).click();
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), APPS_KEY), null, 'a blank name creates nothing');
      await form.getByLabel('Icon').fill('🛡️🚀⚡📊🎨');
      assert.equal(await form.getByLabel('Icon').inputValue(), '🛡️🚀⚡📊', 'four characters as people see them');
      await form.getByLabel('Icon').fill('⚡');
      await form.getByLabel('App Name').fill('  Ledger  ');
      await form.getByLabel('Category').fill('');
      await form.getByLabel('URL', { exact: true }).fill('https://ledger.example.com/books');
      await form.getByRole('button', { name: 'Create App' }).click();

      const frame = page.locator('iframe');
      await frame.waitFor({ state: 'attached' });
      const [created] = await readJson(page, APPS_KEY);
      assert.deepEqual([created.name, created.category, created.type, created.url, created.icon], ['Ledger', 'Web Tool', 'web', 'https://ledger.example.com/books', '⚡']);
      assert.deepEqual(
        await frame.evaluate((el) => [el.getAttribute('src'), el.getAttribute('sandbox'), el.getAttribute('allow')]),
        ['https://ledger.example.com/books', 'allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals', 'clipboard-read; clipboard-write; camera; microphone; geolocation'],
      );
      await page.getByText('Isolated sandbox frame. Cookies and local cache are separated.').waitFor();

      // Reload makes the frame anew.
      const old = await frame.elementHandle();
      await page.getByTitle('Reload Frame').click();
      assert.equal(await old.evaluate((el) => el.isConnected), false);
      await page.getByLabel('App address').press('Enter');

      await stubWindowOpen(page);
      const address = page.getByLabel('App address');
      const own = harness.server.origin;
      for (const unsafe of [
        'javascript:window.__xss=5',
        '  JavaScript:window.__xss=6',
        'java\tscript:window.__xss=7',
        '\njavascript:window.__xss=8',
        'data:text/html,<script>parent.__xss=9</script>',
        `blob:${own}/0d0f5d9c-0000-4000-8000-000000000000`,
        'file:///etc/passwd',
        `${own}/`,
        `HTTP://127.0.0.1:${new URL(own).port}/?popout=tasks`,
        'not an address',
      ]) {
        await address.fill(unsafe);
        await page.getByRole('note').waitFor();
        assert.equal(await page.locator('iframe').count(), 0, `no frame for ${JSON.stringify(unsafe)}`);
      }
      // Open External opens http(s) only, without opener or referrer.
      await address.fill('javascript:window.__xss=10');
      assert.equal(await page.getByTitle('Open in External Default Browser').isDisabled(), true);
      await address.fill('https://other.example.org/page');
      await frame.waitFor({ state: 'attached' });
      await page.getByTitle('Open in External Default Browser').click();
      await page.getByRole('button', { name: 'Blocked by X-Frame-Options? Open External Window ↗' }).click();
      assert.deepEqual(await page.evaluate(() => window.__opened), [
        ['https://other.example.org/page', '_blank', 'noopener,noreferrer'],
        ['https://other.example.org/page', '_blank', 'noopener,noreferrer'],
      ]);
      await page.getByRole('button', { name: 'Copy Link' }).click();
      await page.getByRole('button', { name: 'Copied', exact: true }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://other.example.org/page');

      await page.getByRole('button', { name: 'Fullscreen' }).click();
      assert.deepEqual(await page.locator('.dashboard-view').first().evaluate((el) => [getComputedStyle(el).position, getComputedStyle(el).zIndex]), ['fixed', '99999']);
      await page.getByRole('button', { name: 'Exit Fullscreen' }).click();
      await page.getByRole('button', { name: '← All Apps' }).click();
      await page.getByRole('heading', { name: 'My Apps', level: 1 }).waitFor();
    });
  });

  it('runs the simulated agent after 700 ms, and edits an agent into a web app keeping its instructions', async () => {
    const storage = { [APPS_KEY]: stored([app('app-1', 'Tax Helper', 'agent', { systemPrompt: 'Be careful', description: 'Receipts' })]) };
    await withView(harness, { storage, allowForeign: (url) => url.startsWith('https://tax.example.com/') }, async ({ page }) => {
      await page.clock.install();
      await page.reload();
      await sidebar(page, 'My Apps');
      await sidebar(page, 'Tax Helper');
      await page.getByText('Be careful').waitFor();
      const run = page.getByRole('button', { name: 'Run Agent' });
      assert.equal(await run.isDisabled(), true, 'a blank prompt cannot run');
      await page.getByLabel('Task Prompt / Query').fill('hi');
      // The clock stands still from here, so the 700 ms are counted exactly.
      await page.clock.pauseAt(Date.now() + 5000);
      await run.click();
      await page.getByRole('button', { name: 'Running...' }).waitFor();
      await page.clock.runFor(699);
      assert.equal(await page.getByRole('region', { name: 'Output Response' }).count(), 0);
      await page.clock.runFor(1);
      const output = await page.getByRole('region', { name: 'Output Response' }).locator('pre').textContent();
      assert.deepEqual(output.split('\n'), [
        '[Agent Response: Tax Helper]',
        '',
        'Based on your prompt: "hi"',
        '',
        'Execution verified by local Quorvane sandbox environment.',
        'System Prompt Applied: "Be careful"',
        '',
        'Task completed locally with zero cloud leakage.',
      ]);

      await page.getByRole('button', { name: 'Edit', exact: true }).click();
      const form = editor(page, 'Edit Custom App');
      assert.equal(await form.getByLabel('Category').inputValue(), 'Custom');
      await form.getByLabel('App Type').selectOption('web');
      await form.getByLabel('URL', { exact: true }).fill(' https://tax.example.com/ ');
      await form.getByRole('button', { name: 'Save Changes' }).click();
      await page.locator('iframe').waitFor({ state: 'attached' });
      assert.deepEqual(await readJson(page, APPS_KEY), [
        { ...app('app-1', 'Tax Helper', 'web', { systemPrompt: 'Be careful', description: 'Receipts' }), category: 'Custom', url: 'https://tax.example.com/' },
      ]);
    });
  });

  it('keeps notes per app, counts words and characters, and says when notes cannot be stored', async () => {
    const storage = {
      [APPS_KEY]: stored([app('app-n', HOSTILE, 'doc', { notes: '# Old' }), app('app-w', 'Bad link', 'web', { url: 'javascript:window.__xss=1' }), { id: 5 }]),
    };
    await withView(harness, { storage }, async ({ page }) => {
      await openGallery(page);
      assert.deepEqual(await page.getByRole('group', { name: 'App filter' }).getByRole('button').allTextContents(), ['All (2)', 'Web (1)', 'Agent (0)', 'Notes (1)']);
      assert.equal(await page.locator('.card-grid img, .card-grid script, .card-grid b').count(), 0);
      await page.getByLabel('Search my apps').fill('zzz');
      await page.getByText('No apps match your current filter.').waitFor();
      await page.getByLabel('Search my apps').fill('');
      await page.locator('.card-grid').getByRole('button', { name: 'Bad link', exact: true }).click();
      await page.getByRole('note').waitFor();
      assert.equal(await page.locator('iframe').count(), 0);
      await page.getByRole('button', { name: '← All Apps' }).click();

      await page.locator('.card-grid').getByRole('button', { name: HOSTILE, exact: true }).click();
      const notes = page.getByLabel('Notes', { exact: true });
      assert.equal(await notes.inputValue(), '# Old');
      await notes.fill('   ');
      await page.getByText('Word Count: 0 • Characters: 3 • Saved locally').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_custom_app_notes_app-n')), '   ');
      await notes.fill('one two 🛡️');
      await page.getByText('Word Count: 3 • Characters: 9 • Saved locally').waitFor();
      await failWrites(page, ['quorvane_custom_app_notes_']);
      await notes.fill('lost?');
      await expectStorageFull(page);
      await page.getByText('Word Count: 1 • Characters: 5', { exact: true }).waitFor();
      assert.equal(await notes.inputValue(), 'lost?');

      await page.getByRole('button', { name: '← All Apps' }).click();
      await page.getByRole('button', { name: 'Delete Bad link' }).click();
      assert.equal((await readJson(page, APPS_KEY)).some((a) => a.id === 'app-w'), false, 'deleted at once, without asking');
      await page.getByRole('group', { name: 'App filter' }).getByRole('button', { name: 'All (1)' }).waitFor();
    });
  });
});

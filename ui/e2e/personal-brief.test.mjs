// The daily brief (greeting by the clock, the task list from the store or the stored copy, the unread
// figure, agent runs, preferences) and the productivity tabs (switching, maximise, pop-out).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness, statusShown } from './harness.mjs';
import { atTime, callsOf, expectStorageFull, failWrites, HOSTILE, readJson, sidebar, stored, stubWindowOpen, withView } from './personalKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const TASKS_KEY = 'quorvane_quorvane_brief_tasks';
const PREFS_KEY = 'quorvane_quorvane_daily_brief_prefs_v1';
const task = (id, text, completed = false) => ({ id, text, completed });
const card = (page, label) => page.getByRole('region', { name: 'Summary' }).locator('.dash-card').filter({ hasText: label });
const taskRows = (page) => page.getByRole('region', { name: "Today's Priority Tasks" }).getByRole('listitem');
const openBrief = async (page) => {
  await sidebar(page, 'Daily Brief');
  await page.getByRole('region', { name: 'Summary' }).waitFor();
};

describe('daily brief', () => {
  it('greets by the local hour', async () => {
    await withView(harness, {}, async ({ page }) => {
      for (const [hour, minute, text] of [
        [11, 59, 'Good Morning'],
        [12, 0, 'Good Afternoon'],
        [17, 0, 'Good Evening'],
      ]) {
        await atTime(page, new Date(2026, 2, 5, hour, minute));
        await openBrief(page);
        await page.getByRole('heading', { name: text, level: 1 }).waitFor();
        await page.getByText('Thursday, March 5, 2026').waitFor();
      }
    });
  });

  it('works from the stored list when the store has no tasks, counts every task and shows six', async () => {
    const nine = Array.from({ length: 9 }, (_, i) => task(i + 1, `Task ${i + 1}`, i < 3));
    const storage = {
      quorvane_ghost_mail: JSON.stringify([
        { id: 1, sender: 'a', recipient: 'b', subject: 's', date: 'd', content: 'c', unread: true, labels: [], folder: 'inbox' },
        { id: 2, sender: 'a', recipient: 'b', subject: 's', date: 'd', content: 'c', unread: true, labels: [], folder: 'trash' },
      ]),
    };
    await withView(harness, { storage, bridge: { answers: { fetch_tasks: [] } } }, async ({ page }) => {
      await openBrief(page);
      // No stored list: the brief's three demo tasks.
      await card(page, 'Action Items').getByText('2 Pending').waitFor();
      await card(page, 'Action Items').getByText('1 Completed').waitFor();
      assert.deepEqual(await taskRows(page).allTextContents(), ['Review AI-drafted email to accountant', 'Read personalized summary on TSLA earnings', 'Approve weekly budget report']);
      await card(page, 'Vavuv Uviz').getByText('1 New').waitFor();
      await page.getByText('triage your 1 unread Vavuv Uviz message.', { exact: false }).waitFor();
    });
    await withView(harness, { storage: { [TASKS_KEY]: stored(nine) }, bridge: { answers: { fetch_tasks: [] } } }, async ({ page }) => {
      await openBrief(page);
      await card(page, 'Action Items').getByText('6 Pending').waitFor();
      await card(page, 'Action Items').getByText('3 Completed').waitFor();
      assert.equal(await taskRows(page).count(), 6);
      // Nothing stored for mail: the figure starts at 1, plural "messages" only otherwise.
      await card(page, 'Vavuv Uviz').getByText('1 New').waitFor();
    });
  });

  it('toggles and quick-adds through the store, storing the list; a blank quick task sends nothing', async () => {
    const bridge = { answers: { fetch_tasks: [task(4, 'From the store'), task(5, 'Done already', true)] } };
    await withView(harness, { bridge }, async (session) => {
      const { page } = session;
      await openBrief(page);
      await taskRows(page).filter({ hasText: 'From the store' }).waitFor();
      await taskRows(page).filter({ hasText: 'From the store' }).click();
      await eventually(async () => (await callsOf(session, 'toggle_task_cmd')).length === 1);
      assert.deepEqual((await callsOf(session, 'toggle_task_cmd'))[0].args, { id: 4 });
      assert.deepEqual(await readJson(page, TASKS_KEY), [task(4, 'From the store', true), task(5, 'Done already', true)]);

      await page.getByLabel('Quick task').fill('   ');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      assert.deepEqual(await callsOf(session, 'add_task_cmd'), []);
      await page.getByLabel('Quick task').fill('  Buy stamps ');
      await page.getByLabel('Quick task').press('Enter');
      await eventually(async () => (await callsOf(session, 'add_task_cmd')).length === 1);
      assert.deepEqual((await callsOf(session, 'add_task_cmd'))[0].args, { text: 'Buy stamps' });
      assert.equal((await taskRows(page).allTextContents())[0], 'Buy stamps');
      assert.equal((await readJson(page, TASKS_KEY))[0].text, 'Buy stamps');
      assert.equal(await page.getByLabel('Quick task').inputValue(), '');

      await page.getByRole('button', { name: 'Refresh' }).click();
      await statusShown(page, 'Daily Brief synced with local tasks, Vavuv Uviz, and node status.');
      // The store's answer comes back on refresh; the local row's id was only the clock's.
      assert.deepEqual(await taskRows(page).allTextContents(), ['From the store', 'Done already']);
    });
  });

  it('shows up to four agent runs as text, hides a broken list, and navigates from its cards', async () => {
    const runs = Array.from({ length: 5 }, (_, i) => ({ id: `run-${i}`, agentName: i === 0 ? HOSTILE : `Agent ${i}`, timestamp: '09:0' + i, summary: `Summary ${i} ${HOSTILE}` }));
    await withView(harness, { storage: { quorvane_daily_brief_agent_runs: JSON.stringify(runs) } }, async ({ page }) => {
      await openBrief(page);
      const section = page.getByRole('region', { name: 'Agent Drafts & Runs' });
      await section.getByText('Agent 3').waitFor();
      assert.equal(await section.getByRole('listitem').count(), 4);
      assert.equal(await section.locator('img, script, b').count(), 0);

      await card(page, 'Action Items').click();
      await page.getByRole('button', { name: 'Tasks', exact: true, pressed: true }).waitFor();
      await openBrief(page);
      await card(page, 'Vavuv Uviz').click();
      await page.getByRole('button', { name: 'Mail', exact: true, pressed: true }).waitFor();
      await openBrief(page);
      await card(page, 'Grid Health').click();
      await page.getByRole('region', { name: 'Summary' }).waitFor();
      await page.getByRole('button', { name: 'Start Conversation →' }).click();
      await page.getByText('How can I help today?').waitFor();
    });
    for (const broken of ['not json', '{"runs":[]}', '[]']) {
      await withView(harness, { storage: { quorvane_daily_brief_agent_runs: broken } }, async ({ page }) => {
        await openBrief(page);
        assert.equal(await page.getByRole('region', { name: 'Agent Drafts & Runs' }).count(), 0);
      });
    }
  });

  it('stores the preferences at once and shows them after the view opens again', async () => {
    await withView(harness, { storage: { [PREFS_KEY]: '{"prioritiesText": 7, "depth": "deep"}' } }, async ({ page }) => {
      await openBrief(page);
      await page.getByText('Urgent client emails, invoices, pending approvals, and daily node earnings').waitFor();
      assert.equal((await readJson(page, PREFS_KEY)).depth, 'balanced', 'stored right after the first showing');
      await page.getByRole('button', { name: '✏️ Edit Priorities' }).click();
      const panel = page.getByRole('region', { name: 'Customize Daily Brief Priorities' });
      await panel.getByLabel('What should your Daily Brief prioritize?').fill(`Invoices ${HOSTILE}`);
      await panel.getByLabel('Brief depth').selectOption('detailed');
      await panel.getByRole('checkbox', { name: 'Email / GhostMail' }).uncheck();
      await sidebar(page, 'Veziv Erodu');
      await page.getByRole('heading', { name: 'Veziv Erodu', level: 1 }).waitFor();
      await openBrief(page);
      await page.getByText('Active Focus (detailed):').waitFor();
      await page.getByText(`Invoices ${HOSTILE}`).waitFor();
      assert.deepEqual(await readJson(page, PREFS_KEY), {
        prioritiesText: `Invoices ${HOSTILE}`,
        sources: { gmail: false, tasks: true, calendar: true, agents: true, earnings: true },
        depth: 'detailed',
      });
      await failWrites(page, [PREFS_KEY, TASKS_KEY]);
      await page.getByRole('button', { name: '✏️ Edit Priorities' }).click();
      await panel.getByLabel('Brief depth').selectOption('concise');
      await expectStorageFull(page);
      await page.getByText('Active Focus (concise):').waitFor();
    });
  });
});

describe('productivity tabs', () => {
  it('switches tabs and tells the root, maximises, and pops out the tab (the tasks for the vault)', async () => {
    await withView(harness, { shell: false }, async ({ page }) => {
      await page.getByText('How can I help today?').waitFor();
      await page.keyboard.press('Control+3');
      await page.getByRole('heading', { name: 'RozeVazavi Suite' }).waitFor();
      await page.getByText('Tasks & To-Do List').waitFor();
      const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' });
      await page.getByRole('button', { name: '📅 VaviZarazaro' }).click();
      await page.getByText('Calendar & Schedule').waitFor();
      await page.getByRole('button', { name: '📬 ZeviZuzizUrod' }).click();
      await page.getByText('Private, end-to-end encrypted messaging stored and routed without central mail servers.').waitFor();
      await page.getByRole('button', { name: '🗄️ Drive & Vault' }).click();
      await page.getByRole('heading', { name: 'Veziv Erodu' }).waitFor();
      await crumbs.getByText('Veziv Erodu').waitFor();

      const frame = page.getByRole('region', { name: 'Productivity app' }).locator('..');
      await page.keyboard.press('Escape');
      assert.equal(await frame.evaluate((el) => getComputedStyle(el).position), 'static');
      await page.getByRole('button', { name: '⛶ Maximize' }).click();
      assert.deepEqual(await frame.evaluate((el) => [getComputedStyle(el).position, getComputedStyle(el).zIndex]), ['fixed', '9990']);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: '⛶ Maximize' }).waitFor();

      await stubWindowOpen(page);
      const before = Date.now();
      await page.getByRole('button', { name: '↗ Pop Out' }).click();
      await page.getByRole('button', { name: '✓ RezuZuzoz' }).click();
      await page.getByRole('button', { name: '↗ Pop Out' }).click();
      const opened = await page.evaluate(() => window.__opened);
      assert.deepEqual(
        opened.map(([url, name, features]) => [new URL(url).searchParams.get('popout'), name.replace(/\d+$/, 'N'), features]),
        [
          ['tasks', 'quorvane_drive_N', 'width=1360,height=880,menubar=no,toolbar=no,location=no,status=no'],
          ['tasks', 'quorvane_tasks_N', 'width=1360,height=880,menubar=no,toolbar=no,location=no,status=no'],
        ],
      );
      assert.ok(Number(opened[0][1].split('_').at(-1)) >= before);
    });
  });
});

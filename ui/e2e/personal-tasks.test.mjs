// RezuZuzoz (tasks) and VaviZarazaro (calendar): the store commands with their exact arguments, the
// local fallbacks in preview and on refusal, the stored copy, the grid and its clock-dependent days.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness } from './harness.mjs';
import { atTime, callsOf, expectStorageFull, failWrites, HOSTILE, readJson, stored, withView } from './personalKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const TASKS_KEY = 'quorvane_quorvane_brief_tasks';
const task = (id, text, completed = false) => ({ id, text, completed });
const rows = (page) => page.getByRole('list', { name: 'Tasks' }).getByRole('listitem');
const rowTexts = async (page) => (await rows(page).allTextContents()).map((t) => t.replace(/High Priority|Low|✕/g, '').trim());
const figures = (page) => page.getByLabel('Task figures').textContent();

describe('tasks on the store', () => {
  it('loads, adds by the text convention, toggles, deletes and clears completed ones one after the other', async () => {
    const bridge = {
      answers: {
        fetch_tasks: [task(1, 'Review AI-drafted email to accountant'), task(2, 'Approve weekly budget report', true), task(3, 'Call the bank', true)],
        add_task_cmd: task(9, '[Finance] [🔥 High] Pay rent'),
        toggle_task_cmd: true,
      },
    };
    await withView(harness, { path: '/?popout=tasks', bridge }, async (session) => {
      const { page } = session;
      await page.getByText('Review AI-drafted email to accountant').waitFor();
      assert.equal(await figures(page), '📋 1 Open🔥 0 High Priority✓ 2 Done67% complete');
      assert.deepEqual(await page.getByRole('group', { name: 'Task filter' }).getByRole('button').allTextContents(), ['all (3)', 'active (1)', 'completed (2)']);

      // Blank text adds nothing and sends nothing.
      await page.getByLabel('New task').fill('   ');
      await page.getByRole('button', { name: '+ Add Task' }).click();
      assert.deepEqual(await callsOf(session, 'add_task_cmd'), []);

      await page.getByLabel('New task').fill('Pay rent');
      await page.getByLabel('Category').selectOption('Finance');
      await page.getByLabel('Priority').selectOption('high');
      await page.getByLabel('New task').press('Enter');
      await page.getByText('[Finance] [🔥 High] Pay rent').waitFor();
      assert.deepEqual(await callsOf(session, 'add_task_cmd'), [{ cmd: 'add_task_cmd', args: { text: '[Finance] [🔥 High] Pay rent' } }]);
      assert.equal(await page.getByLabel('New task').inputValue(), '');
      assert.equal(await rows(page).filter({ hasText: 'Pay rent' }).getByText('High Priority', { exact: true }).count(), 1);
      assert.match(await figures(page), /^📋 2 Open🔥 1 High Priority✓ 2 Done50% complete$/);
      // The answered task is appended and the list is stored, doubled prefix and time stamp included.
      assert.deepEqual((await readJson(page, TASKS_KEY)).map((t) => t.id), [1, 2, 3, 9]);
      assert.match(await page.evaluate((k) => localStorage.getItem(k), `${TASKS_KEY}_last_saved`), /^\d{4}-\d\d-\d\dT/);

      await page.getByRole('checkbox', { name: '[Finance] [🔥 High] Pay rent' }).check();
      await eventually(async () => (await callsOf(session, 'toggle_task_cmd')).length === 1);
      assert.deepEqual(await callsOf(session, 'toggle_task_cmd'), [{ cmd: 'toggle_task_cmd', args: { id: 9 } }]);
      assert.equal((await readJson(page, TASKS_KEY)).find((t) => t.id === 9).completed, true);

      await page.getByRole('button', { name: 'Clear Completed' }).click();
      await eventually(async () => (await callsOf(session, 'delete_task_cmd')).length === 3);
      assert.deepEqual((await callsOf(session, 'delete_task_cmd')).map((c) => c.args), [{ id: 2 }, { id: 3 }, { id: 9 }]);
      assert.deepEqual(await rowTexts(page), ['Review AI-drafted email to accountant']);
      assert.equal(await page.getByRole('button', { name: 'Clear Completed' }).count(), 0);

      await page.getByRole('button', { name: 'Delete Task' }).click();
      await page.getByText('🎉 All caught up! No active tasks pending.').waitFor();
      assert.deepEqual((await callsOf(session, 'delete_task_cmd')).at(-1).args, { id: 1 });
      assert.equal(await figures(page), '📋 0 Open🔥 0 High Priority✓ 0 Done0% complete');
      assert.deepEqual(await readJson(page, TASKS_KEY), []);
    });
  });

  it('filters and searches; blanks alone filter nothing', async () => {
    const bridge = { answers: { fetch_tasks: [task(1, 'Water the garden'), task(2, 'GARDEN invoice', true), task(3, 'Call mum')] } };
    await withView(harness, { path: '/?popout=tasks', bridge }, async ({ page }) => {
      await page.getByText('Call mum').waitFor();
      await page.getByLabel('Search tasks').fill('   ');
      assert.equal(await rows(page).count(), 3);
      await page.getByLabel('Search tasks').fill('garden');
      assert.deepEqual(await rowTexts(page), ['Water the garden', 'GARDEN invoice']);
      await page.getByRole('button', { name: 'active (2)' }).click();
      assert.deepEqual(await rowTexts(page), ['Water the garden']);
      await page.getByLabel('Search tasks').fill('zzz');
      await page.getByText('No tasks match "zzz"').waitFor();
      await page.getByLabel('Search tasks').fill('');
      await page.getByRole('button', { name: 'completed (1)' }).click();
      await page.getByRole('checkbox', { name: 'GARDEN invoice' }).click();
      await page.getByText('No completed tasks yet.').waitFor();
    });
  });

  it('falls back to the stored list when the store refuses, keeping local changes, and shows stored text as text', async () => {
    const storage = { [TASKS_KEY]: stored([task(5, HOSTILE), task(6, 'Stored task', true)]) };
    const bridge = { reject: ['fetch_tasks', 'add_task_cmd', 'toggle_task_cmd', 'delete_task_cmd'] };
    await withView(harness, { path: '/?popout=tasks', storage, bridge }, async (session) => {
      const { page } = session;
      await page.getByText('Stored task').waitFor();
      assert.equal(await rows(page).first().locator('img, script, b').count(), 0);
      await page.getByText(HOSTILE).waitFor();
      const before = Date.now();
      await page.getByLabel('New task').fill('Offline task');
      await page.getByRole('button', { name: '+ Add Task' }).click();
      await page.getByText('[Work] Offline task').waitFor();
      const added = (await readJson(page, TASKS_KEY)).at(-1);
      assert.equal(added.text, '[Work] Offline task');
      assert.ok(added.id >= before && added.id <= Date.now(), 'the local id is the time of the add');
      await page.getByRole('checkbox', { name: 'Stored task' }).uncheck();
      await eventually(async () => (await callsOf(session, 'toggle_task_cmd')).length === 1);
      assert.equal((await readJson(page, TASKS_KEY)).find((t) => t.id === 6).completed, false, 'a refused toggle keeps the local change');
      for (const line of ['Using persisted tasks fallback:', 'Backend add_task failed, falling back to local state:', 'Failed to toggle task on backend:']) {
        await eventually(() => session.consoleLines.some((l) => l.startsWith(line)));
      }
    });
  });

  it('in preview shows the demo tasks, and a stored list of the wrong shape falls back to them', async () => {
    for (const storage of [{}, { [TASKS_KEY]: '{"not":"a list"}' }, { [TASKS_KEY]: '{bad json' }]) {
      await withView(harness, { path: '/?popout=tasks', storage, shell: false }, async ({ page }) => {
        await page.getByText('Review AI-drafted email to accountant [High]').waitFor();
        assert.deepEqual(await rowTexts(page), ['Review AI-drafted email to accountant [High]', "Read today's daily summary", 'Approve weekly budget report']);
        assert.equal(await figures(page), '📋 2 Open🔥 1 High Priority✓ 1 Done33% complete');
      });
    }
    // One bad element is dropped, the rest is kept.
    const storage = { [TASKS_KEY]: stored([task(1, 'Kept'), { id: 'x', text: 1 }, task(2, 'Also kept')]) };
    await withView(harness, { path: '/?popout=tasks', storage, shell: false }, async ({ page }) => {
      await page.getByText('Also kept').waitFor();
      assert.deepEqual(await rowTexts(page), ['Kept', 'Also kept']);
    });
  });

  it('renders a long list only where it is in view, and scrolls to every task', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => task(i + 1, `Task ${i + 1}`, i % 2 === 0));
    await withView(harness, { path: '/?popout=tasks', bridge: { answers: { fetch_tasks: many } } }, async ({ page }) => {
      await page.getByText('Task 1', { exact: true }).waitFor();
      assert.equal(await figures(page), '📋 500 Open🔥 0 High Priority✓ 500 Done50% complete');
      assert.ok((await rows(page).count()) < 40, 'only the rows in view are rendered');
      await page.getByRole('list', { name: 'Tasks' }).locator('..').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.getByRole('checkbox', { name: 'Task 1000', exact: true }).waitFor();
      await page.getByLabel('Search tasks').fill('Task 777');
      assert.deepEqual(await rowTexts(page), ['Task 777']);
    });
  });

  it('says so when a change cannot be stored, and keeps it on screen', async () => {
    await withView(harness, { path: '/?popout=tasks', shell: false }, async ({ page }) => {
      await page.getByText("Read today's daily summary").waitFor();
      await failWrites(page, [TASKS_KEY]);
      await page.getByLabel('New task').fill('Not stored');
      await page.getByLabel('New task').press('Enter');
      await expectStorageFull(page);
      await page.getByText('[Work] Not stored').waitFor();
    });
  });
});

// Thursday 30 April 2026: a 30-day month, the 30th.
const APRIL_30 = new Date(2026, 3, 30, 10, 0, 0);
const grid = (page) => page.getByRole('grid', { name: 'Calendar grid' });
const upcomingItems = async (page) => (await page.getByRole('region', { name: 'Upcoming Schedule' }).getByRole('listitem').allTextContents()).map((t) => t.replace(/✕$/, ''));

describe('calendar on the store', () => {
  it('shows the store events on the grid and lists an event past the month end without a cell', async () => {
    const bridge = {
      answers: {
        fetch_calendar_events: [
          { id: 1, day: 31, text: '[Sync] Month end' },
          { id: 2, day: 12, text: '[Security] Audit' },
          { id: 3, day: 12, text: '[Personal] Reminder call' },
        ],
        add_calendar_event_cmd: { id: 7, day: 30, text: '[Security] Key rotation' },
      },
    };
    await withView(harness, { path: '/?popout=calendar', bridge }, async (session) => {
      const { page } = session;
      await atTime(page, APRIL_30);
      await page.getByRole('heading', { name: 'April 2026' }).waitFor();
      await page.getByText('Audit', { exact: true }).waitFor();
      assert.equal(await grid(page).getByRole('gridcell').count(), 30);
      assert.equal(await grid(page).getByText('Month end').count(), 0, 'day 31 has no cell in April');
      assert.deepEqual(await upcomingItems(page), ['Apr 12[Security] Audit', 'Apr 12[Personal] Reminder call', 'Apr 31[Sync] Month end']);
      const day12 = grid(page).getByRole('gridcell', { name: 'Apr 12' });
      const borders = await day12.locator('div[style*="border-left"]').evaluateAll((els) => els.map((el) => el.style.borderLeft));
      assert.deepEqual(borders, ['3px solid rgb(245, 158, 11)', '3px solid rgb(56, 189, 248)']);
      // TODAY marks the 30th of this month only.
      assert.equal(await grid(page).getByText('TODAY').count(), 1);
      assert.equal(await grid(page).getByRole('gridcell', { name: 'Apr 30' }).getByText('TODAY').count(), 1);

      // May has 31 days: the event appears; stepping back across the year wraps.
      await page.getByRole('button', { name: 'Next month' }).click();
      await page.getByRole('heading', { name: 'May 2026' }).waitFor();
      await grid(page).getByRole('gridcell', { name: 'May 31' }).getByText('Month end').waitFor();
      assert.equal(await grid(page).getByText('TODAY').count(), 0);
      for (let i = 0; i < 5; i++) await page.getByRole('button', { name: 'Previous month' }).click();
      await page.getByRole('heading', { name: 'December 2025' }).waitFor();
      await page.getByRole('button', { name: 'Today', exact: true }).click();
      await page.getByRole('heading', { name: 'April 2026' }).waitFor();

      // A day 31 in April is refused by the form, and so is a blank description.
      await page.getByRole('button', { name: '+ Add Event' }).click();
      const form = page.getByRole('dialog', { name: 'Schedule Event' });
      await form.getByRole('heading', { name: 'Schedule Event for Apr 30' }).waitFor();
      await form.getByLabel('Category Tag:').selectOption('Security');
      await form.getByLabel('Event Description:').fill('Key rotation');
      await form.getByLabel('Day of Month:').fill('31');
      await form.getByRole('button', { name: 'Save Event' }).click();
      assert.equal(await form.getByLabel('Day of Month:').evaluate((el) => el.validity.rangeOverflow), true);
      await form.getByLabel('Day of Month:').fill('30');
      await form.getByLabel('Event Description:').fill('   ');
      await form.getByRole('button', { name: 'Save Event' }).click();
      assert.deepEqual(await callsOf(session, 'add_calendar_event_cmd'), []);
      await form.getByLabel('Event Description:').fill(' Key rotation ');
      await form.getByRole('button', { name: 'Save Event' }).click();
      await grid(page).getByRole('gridcell', { name: 'Apr 30' }).getByText('Key rotation').waitFor();
      assert.deepEqual(await callsOf(session, 'add_calendar_event_cmd'), [{ cmd: 'add_calendar_event_cmd', args: { day: 30, text: '[Security] Key rotation' } }]);

      await grid(page).getByRole('gridcell', { name: 'Apr 12' }).getByRole('button', { name: 'Delete event' }).first().click();
      assert.equal(await page.getByRole('dialog').count(), 0, 'deleting does not open the form');
      await eventually(async () => (await callsOf(session, 'delete_calendar_event_cmd')).length === 1);
      assert.deepEqual((await callsOf(session, 'delete_calendar_event_cmd'))[0].args, { id: 2 });
      // The calendar keeps no local copy.
      assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => /calendar|event/i.test(k)).length), 0);
    });
  });

  it('falls back to the demo events in memory when the store refuses, by the day of the month', async () => {
    for (const [today, third] of [
      [new Date(2026, 2, 30, 9), 31],
      [new Date(2026, 2, 31, 9), 31],
      [APRIL_30, 30],
    ]) {
      await withView(harness, { path: '/?popout=calendar', shell: false }, async (session) => {
        const { page } = session;
        await atTime(page, today);
        await page.getByText('Routine Security Check').first().waitFor();
        const short = today.toLocaleDateString('en-US', { month: 'short' });
        assert.deepEqual(
          (await upcomingItems(page)).sort(),
          [`${short} 15[Sync] Team Check-In`, `${short} ${today.getDate()}[Reminder] Weekly Review`, `${short} ${third}[Node] Routine Security Check`].sort(),
        );
        await page.getByRole('gridcell', { name: `${short} 5` }).click();
        const form = page.getByRole('dialog', { name: 'Schedule Event' });
        await form.getByLabel('Event Description:').fill('Offline event');
        await form.getByRole('button', { name: 'Save Event' }).click();
        await grid(page).getByRole('gridcell', { name: `${short} 5` }).getByText('Offline event').waitFor();
        await eventually(() => session.consoleLines.some((l) => l.startsWith('Using in-memory calendar fallback:')));
        await eventually(() => session.consoleLines.some((l) => l.startsWith('Backend add_calendar_event failed, falling back to local state:')));
      });
    }
  });
});

// Tasks and calendar against the real store: the stand-in forwards the page's task and calendar commands
// to a running quorvane-bridge (a fresh data directory), so adds, toggles and deletes reach a real
// SQLite file; a second bridge process then reads that file back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, openPage, startHarness } from './harness.mjs';
import { BRIDGE_MISSING, bridgeBinary, startQuorvaneBridge } from './quorvaneBridge.mjs';

const BRIDGE = bridgeBinary();
const FORWARDED = ['fetch_tasks', 'add_task_cmd', 'toggle_task_cmd', 'delete_task_cmd', 'fetch_calendar_events', 'add_calendar_event_cmd', 'delete_calendar_event_cmd'];

/** One call by a separate bridge process: what the SQLite file holds now. */
function readBack(cmd) {
  const env = { ...process.env, HOME: bridge.home };
  delete env.LOCALAPPDATA;
  delete env.USERPROFILE;
  const result = spawnSync(BRIDGE, [cmd, '{}'], { env, encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 0, result.stderr);
  const line = result.stdout.trim().split('\n').at(-1);
  return JSON.parse(line);
}

let harness;
let bridge;

before(async () => {
  if (!BRIDGE) return;
  harness = await startHarness();
  bridge = startQuorvaneBridge();
});
after(async () => {
  await bridge?.close();
  await harness?.close();
});

/** The page on one tool, with the stand-in handing the store's commands to the running bridge. */
const openForwarded = (tool) =>
  openPage(harness, {
    storage: ACCEPTED,
    path: `/?popout=${tool}`,
    bridge: { forward: FORWARDED },
    onForward: (cmd, args) => bridge.call(cmd, args),
  });

const skip = BRIDGE ? false : BRIDGE_MISSING;

describe('tasks and calendar on a real store', { skip }, () => {
  it('adds, toggles and deletes tasks in the SQLite file', async () => {
    const session = await openForwarded('tasks');
    try {
      const { page } = session;
      const seeded = readBack('fetch_tasks');
      await page.getByText(seeded[0].text, { exact: true }).waitFor();
      assert.equal(await page.getByRole('list', { name: 'Tasks' }).getByRole('listitem').count(), seeded.length);

      await page.getByLabel('New task').fill('Pay rent');
      await page.getByLabel('Category').selectOption('Finance');
      await page.getByLabel('Priority').selectOption('high');
      await page.getByLabel('New task').press('Enter');
      await page.getByText('[Finance] [🔥 High] Pay rent').waitFor();
      const added = readBack('fetch_tasks').find((t) => t.text === '[Finance] [🔥 High] Pay rent');
      assert.ok(added, 'the task is in the file');
      assert.equal(added.completed, false);
      // The page shows the store's id for it.
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_quorvane_brief_tasks'))).at(-1).id, added.id);

      await page.getByRole('checkbox', { name: '[Finance] [🔥 High] Pay rent' }).check();
      await eventually(() => readBack('fetch_tasks').find((t) => t.id === added.id)?.completed === true);

      await page.getByRole('button', { name: 'Clear Completed' }).click();
      await eventually(() => readBack('fetch_tasks').every((t) => !t.completed));
      const left = readBack('fetch_tasks');
      assert.equal(left.some((t) => t.id === added.id), false);
      assert.deepEqual(
        (await page.getByRole('list', { name: 'Tasks' }).getByRole('listitem').allTextContents()).map((t) => t.replace(/High Priority|✕/g, '').trim()),
        left.map((t) => t.text),
      );

      await page.getByRole('button', { name: 'Delete Task' }).first().click();
      await eventually(() => readBack('fetch_tasks').length === left.length - 1);
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });

  it('a toggle the store refuses keeps the local change and is logged', async () => {
    const session = await openForwarded('tasks');
    const lines = [];
    session.page.on('console', (m) => lines.push(m.text()));
    try {
      const { page } = session;
      const [first] = readBack('fetch_tasks');
      await page.getByText(first.text, { exact: true }).waitFor();
      // The task goes away behind the page's back; the store then has no row to toggle.
      assert.equal((await bridge.call('delete_task_cmd', { id: first.id })).ok, null);
      await page.getByRole('checkbox', { name: first.text }).click();
      await eventually(() => lines.some((l) => l.startsWith('Failed to toggle task on backend:') && l.includes('no rows')));
      assert.equal(await page.getByRole('checkbox', { name: first.text }).isChecked(), !first.completed);
    } finally {
      await session.close();
    }
  });

  it('adds and deletes calendar events in the SQLite file', async () => {
    const session = await openForwarded('calendar');
    try {
      const { page } = session;
      const seeded = readBack('fetch_calendar_events');
      const list = page.getByRole('region', { name: 'Upcoming Schedule' }).getByRole('listitem');
      await list.first().waitFor();
      assert.equal(await list.count(), seeded.length);

      await page.getByRole('gridcell', { name: / 12$/ }).click();
      const form = page.getByRole('dialog', { name: 'Schedule Event' });
      await form.getByLabel('Category Tag:').selectOption('Governance');
      await form.getByLabel('Event Description:').fill('Protocol parameter review');
      await form.getByRole('button', { name: 'Save Event' }).click();
      await eventually(() => readBack('fetch_calendar_events').some((e) => e.day === 12 && e.text === '[Governance] Protocol parameter review'));
      await eventually(async () => (await list.count()) === seeded.length + 1);

      await list.filter({ hasText: seeded[0].text }).getByRole('button', { name: 'Delete event' }).click();
      await eventually(() => !readBack('fetch_calendar_events').some((e) => e.id === seeded[0].id));
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });
});

// Tasks and calendar against the real store: a forwarding stand-in hands the page's task and calendar
// commands to a running quorvane-bridge (a fresh data directory), so adds, toggles and deletes reach a
// real SQLite file; a second bridge process then reads that file back.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { ACCEPTED, eventually, openPage, startHarness } from './harness.mjs';

const BRIDGE = process.env.QUORVANE_BRIDGE || fileURLToPath(new URL('../../build/tools/quorvane-bridge', import.meta.url));
const FORWARDED = ['fetch_tasks', 'add_task_cmd', 'toggle_task_cmd', 'delete_task_cmd', 'fetch_calendar_events', 'add_calendar_event_cmd', 'delete_calendar_event_cmd'];

/** The environment of a bridge whose data directory lies under `home`. */
function bridgeEnv(home) {
  const env = { ...process.env, HOME: home };
  delete env.LOCALAPPDATA;
  delete env.USERPROFILE;
  return env;
}

/** A running bridge: one JSON call a line on stdin, one answer a line on stdout. */
function startBridge(home) {
  const child = spawn(BRIDGE, [], { env: bridgeEnv(home), stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let next = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let reply;
    try {
      reply = JSON.parse(line);
    } catch {
      return;
    }
    const done = waiting.get(reply.id);
    if (!done) return;
    waiting.delete(reply.id);
    done(reply);
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    call: (cmd, args) =>
      new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      }),
    close: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

/** One call by a separate bridge process: what the SQLite file holds now. */
function readBack(home, cmd) {
  const result = spawnSync(BRIDGE, [cmd, '{}'], { env: bridgeEnv(home), encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 0, result.stderr);
  const line = result.stdout.trim().split('\n').at(-1);
  return JSON.parse(line);
}

// Wraps the recording stand-in so that the store's commands go to the real bridge (through a function
// the test exposes); every other command stays with the stand-in.
const FORWARD_SCRIPT = (commands) => `(() => {
  if (window.top !== window) return;
  const bridge = window.__QUORVANE_INTERNALS__;
  if (!bridge) return;
  const forwarded = new Set(${JSON.stringify(commands)});
  const stubbed = bridge.invoke;
  bridge.invoke = (cmd, args) => {
    if (!forwarded.has(cmd)) return stubbed(cmd, args);
    window.__bridgeCalls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    return window.__forwardToStore(cmd, args ?? {}).then((reply) => ('err' in reply ? Promise.reject(reply.err) : reply.ok));
  };
  window.__QUORVANE__.invoke = bridge.invoke;
})();`;

let harness;
let home;
let bridge;
const available = existsSync(BRIDGE);

before(async () => {
  if (!available) return;
  harness = await startHarness();
  home = mkdtempSync(join(tmpdir(), 'quorvane-page-store-'));
  bridge = startBridge(home);
});
after(async () => {
  await bridge?.close();
  await harness?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openForwarded(tool) {
  const session = await openPage(harness, { storage: ACCEPTED, path: `/?popout=${tool}`, endpoints: { veltrim_https: harness.server.origin } });
  await session.context.exposeFunction('__forwardToStore', (cmd, args) => bridge.call(cmd, args));
  await session.context.addInitScript(FORWARD_SCRIPT(FORWARDED));
  await session.page.reload();
  return session;
}

const skip = available ? false : `quorvane-bridge not built (${BRIDGE}); build it or set QUORVANE_BRIDGE`;

describe('tasks and calendar on a real store', { skip }, () => {
  it('adds, toggles and deletes tasks in the SQLite file', async () => {
    const session = await openForwarded('tasks');
    try {
      const { page } = session;
      const seeded = readBack(home, 'fetch_tasks');
      await page.getByText(seeded[0].text, { exact: true }).waitFor();
      assert.equal(await page.getByRole('list', { name: 'Tasks' }).getByRole('listitem').count(), seeded.length);

      await page.getByLabel('New task').fill('Pay rent');
      await page.getByLabel('Category').selectOption('Finance');
      await page.getByLabel('Priority').selectOption('high');
      await page.getByLabel('New task').press('Enter');
      await page.getByText('[Finance] [🔥 High] Pay rent').waitFor();
      const added = readBack(home, 'fetch_tasks').find((t) => t.text === '[Finance] [🔥 High] Pay rent');
      assert.ok(added, 'the task is in the file');
      assert.equal(added.completed, false);
      // The page shows the store's id for it.
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_quorvane_brief_tasks'))).at(-1).id, added.id);

      await page.getByRole('checkbox', { name: '[Finance] [🔥 High] Pay rent' }).check();
      await eventually(() => readBack(home, 'fetch_tasks').find((t) => t.id === added.id)?.completed === true);

      await page.getByRole('button', { name: 'Clear Completed' }).click();
      await eventually(() => readBack(home, 'fetch_tasks').every((t) => !t.completed));
      const left = readBack(home, 'fetch_tasks');
      assert.equal(left.some((t) => t.id === added.id), false);
      assert.deepEqual(
        (await page.getByRole('list', { name: 'Tasks' }).getByRole('listitem').allTextContents()).map((t) => t.replace(/High Priority|✕/g, '').trim()),
        left.map((t) => t.text),
      );

      await page.getByRole('button', { name: 'Delete Task' }).first().click();
      await eventually(() => readBack(home, 'fetch_tasks').length === left.length - 1);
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
      const [first] = readBack(home, 'fetch_tasks');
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
      const seeded = readBack(home, 'fetch_calendar_events');
      const list = page.getByRole('region', { name: 'Upcoming Schedule' }).getByRole('listitem');
      await list.first().waitFor();
      assert.equal(await list.count(), seeded.length);

      await page.getByRole('gridcell', { name: / 12$/ }).click();
      const form = page.getByRole('dialog', { name: 'Schedule Event' });
      await form.getByLabel('Category Tag:').selectOption('Governance');
      await form.getByLabel('Event Description:').fill('Protocol parameter review');
      await form.getByRole('button', { name: 'Save Event' }).click();
      await eventually(() => readBack(home, 'fetch_calendar_events').some((e) => e.day === 12 && e.text === '[Governance] Protocol parameter review'));
      await eventually(async () => (await list.count()) === seeded.length + 1);

      await list.filter({ hasText: seeded[0].text }).getByRole('button', { name: 'Delete event' }).click();
      await eventually(() => !readBack(home, 'fetch_calendar_events').some((e) => e.id === seeded[0].id));
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });
});

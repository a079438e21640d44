// The workflow automator in the office suite: seed rules, edits stored at once under the doubled
// prefix and kept over a reload, dry runs, the empty list, bad stored rules and a full storage.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness, statusShown } from './harness.mjs';
import { STORAGE_FULL_TEXT, failWrites, readKey } from './officeKit.mjs';
import { viewCalls, withView } from './viewsKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const KEY = 'quorvane_quorvane_workflows_v1';
const automator = (options, body) =>
  withView(harness, { item: 'Automations', heading: 'Workflows & Automations', ...options }, async (session) => {
    // The suite's heading shows before the tool's module is in.
    await session.page.getByRole('region', { name: 'Workflows' }).waitFor();
    await body(session);
  });
const list = (page) => page.getByRole('region', { name: 'Workflows' });
const editor = (page) => page.getByRole('region', { name: 'Workflow editor' });
const cardNames = (page) => list(page).locator('.vd-card-select > span:first-child').allTextContents();
const stored = async (page) => JSON.parse(await readKey(page, KEY));

describe('workflow automator', () => {
  it('shows the seeds, dry-runs, and stores every edit under the doubled prefix across a reload', async () => {
    await automator({}, async (session) => {
      const { page } = session;
      assert.deepEqual(await cardNames(page), ['Inbox Priority & Reply Queue', 'Auto-Harvest & Ledger Sync']);
      assert.equal(await list(page).getByRole('heading').textContent(), 'Workflows (2)');
      assert.match(await list(page).textContent(), /3 steps • Active.*2 steps • Active/s);
      assert.equal(await editor(page).getByLabel('Workflow name').inputValue(), 'Inbox Priority & Reply Queue');
      assert.equal(await editor(page).getByLabel('Test log').textContent(), '✓ Ready: Select a workflow rule, customize triggers & steps, or click "Run Test".');
      assert.equal(await readKey(page, KEY), null, 'nothing is written before a change');

      await editor(page).getByRole('button', { name: '▶ Run Test' }).click();
      const log = (await editor(page).getByLabel('Test log').textContent()).split('\n');
      assert.match(log[0], /^\[.+\] Test Run: "Inbox Priority & Reply Queue"$/);
      assert.deepEqual(log.slice(1), [
        '✓ Trigger: new_email | Condition: Sender in VIP list or subject contains urgent/invoice',
        '  Step 1: [summarize_ai] Extract key dates & action items locally',
        '  Step 2: [draft_reply_approval] Draft reply and queue for human approval',
        '  Step 3: [create_task] Add follow-up item to RezuZuzoz',
      ]);

      await list(page).getByRole('button', { name: '+ Add' }).click();
      const ed = editor(page);
      assert.equal(await ed.getByLabel('Workflow name').inputValue(), 'New Automation #3');
      await ed.getByLabel('Workflow name').fill('Say "hi" <b>now</b>');
      await ed.getByRole('button', { name: '● Active' }).click();
      await ed.getByLabel('Trigger').selectOption('thermal_warning');
      await ed.getByLabel('Condition').fill('Temp > 42');
      await ed.getByRole('button', { name: '+ Add Step' }).click();
      await ed.getByRole('group', { name: 'Step 2' }).getByLabel('Action').selectOption('thermal_clamp');
      await ed.getByRole('group', { name: 'Step 1' }).getByRole('button', { name: '✕' }).click();
      await ed.getByRole('button', { name: '▶ Run Test' }).click();
      assert.deepEqual((await ed.getByLabel('Test log').textContent()).split('\n').slice(1), [
        '✓ Trigger: thermal_warning | Condition: Temp > 42',
        '  Step 1: [thermal_clamp] Executed',
      ]);
      assert.equal(await list(page).locator('b').count(), 0, 'names are text');
      await eventually(async () => (await stored(page)).length === 3);
      const rule = (await stored(page))[2];
      assert.match(rule.id, /^wf-\d+$/);
      assert.deepEqual({ ...rule, id: 'x', steps: rule.steps.map((s) => ({ ...s, id: 'x' })) }, {
        id: 'x',
        name: 'Say "hi" <b>now</b>',
        enabled: false,
        trigger: 'thermal_warning',
        condition: 'Temp > 42',
        steps: [{ id: 'x', action: 'thermal_clamp', note: '' }],
      });
      assert.ok(await readKey(page, `${KEY}_last_saved`));
      assert.equal(await readKey(page, 'quorvane_workflows_v1'), null);

      await page.reload();
      await page.locator('.workspace-tree-pane').getByRole('button', { name: 'Automations', exact: true }).click();
      await editor(page).waitFor();
      assert.deepEqual(await cardNames(page), ['Inbox Priority & Reply Queue', 'Auto-Harvest & Ledger Sync', 'Say "hi" <b>now</b>']);
      assert.match(await list(page).textContent(), /1 step • Paused/);
      assert.deepEqual(await viewCalls(session), []);
    });
  });

  it('deletes down to the empty list and starts numbering again', async () => {
    await automator({}, async ({ page }) => {
      await list(page).getByRole('button', { name: 'Delete workflow Inbox Priority & Reply Queue' }).click();
      assert.equal(await editor(page).getByLabel('Workflow name').inputValue(), 'Auto-Harvest & Ledger Sync');
      await list(page).getByRole('button', { name: 'Delete workflow Auto-Harvest & Ledger Sync' }).click();
      await list(page).getByText('No workflows yet. Click + Add to create one.').waitFor();
      assert.equal(await editor(page).count(), 0);
      await eventually(async () => (await stored(page)).length === 0);
      await list(page).getByRole('button', { name: '+ Add' }).click();
      assert.equal(await editor(page).getByLabel('Workflow name').inputValue(), 'New Automation #1');
      await editor(page).getByRole('group', { name: 'Step 1' }).getByRole('button', { name: '✕' }).click();
      await editor(page).getByRole('button', { name: '▶ Run Test' }).click();
      assert.equal((await editor(page).getByLabel('Test log').textContent()).split('\n')[2], '  (No steps configured)');
    });
  });

  it('repairs or drops stored rules of the wrong shape, and reports a full storage', async () => {
    const rules = [
      { id: 'wf-a', name: 'Kept', enabled: 'yes', trigger: 'meteor', condition: 1, steps: [{ id: 's-a', action: 'rm -rf', note: 'n' }, 'x'] },
      { name: 'No id' },
      'garbage',
    ];
    await automator({ storage: { [KEY]: JSON.stringify(rules) } }, async ({ page }) => {
      assert.deepEqual(await cardNames(page), ['Kept']);
      const ed = editor(page);
      assert.equal(await ed.getByLabel('Trigger').inputValue(), 'manual');
      assert.equal(await ed.getByLabel('Action').inputValue(), 'summarize_ai');
      await failWrites(page, [KEY]);
      await ed.getByLabel('Condition').fill('changed');
      await page.getByRole('alert').filter({ hasText: STORAGE_FULL_TEXT }).waitFor();
      await statusShown(page, `✨ ${STORAGE_FULL_TEXT}`);
      assert.equal(await ed.getByLabel('Condition').inputValue(), 'changed', 'the change stays in the view');
    });
    await automator({ storage: { [KEY]: '{"not": "a list"}' } }, async ({ page }) => {
      assert.deepEqual(await cardNames(page), ['Inbox Priority & Reply Queue', 'Auto-Harvest & Ledger Sync']);
    });
  });
});

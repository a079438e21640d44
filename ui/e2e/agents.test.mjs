// The agent builder: marketplace installs with the tax disclaimer, the root's agent form with Grill Me,
// the cards with their stored schedules, rules and brief runs, the bundle export and import, bad
// stored values and a full storage. The view makes no bridge call.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness } from './harness.mjs';
import { STORAGE_FULL_TEXT, download, failWrites, pickFile, readKey, textFile } from './officeKit.mjs';
import { toast, viewCalls, withView } from './viewsKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const DISCLAIMER =
  'Reminder: Informational tax prep only. Quorvane AI is not a licensed CPA or tax advisor and is not responsible for mistakes, omissions, or filing penalties. Verify all numbers and tax rules before filing.';
const studio = (options, body) => withView(harness, { item: 'Agent Studio', heading: 'Agent Marketplace & Studio', ...options }, body);
const card = (page, name) => page.getByRole('article', { name, exact: true });
const builder = (page) => page.getByRole('button', { name: /^Agent Builder \(\d+\)$/ });

describe('agent builder', () => {
  it('filters the marketplace and installs a tax preset with its disclaimer', async () => {
    await studio({}, async (session) => {
      const { page } = session;
      const market = page.getByRole('region', { name: 'Marketplace' });
      assert.equal(await market.getByRole('article').count(), 15);
      await page.getByRole('button', { name: 'Finance', exact: true }).click();
      assert.equal(await market.getByRole('article').count(), 3);
      await page.getByPlaceholder('Search Marketplace...').fill('RECEIPT');
      assert.equal(await market.getByRole('article').count(), 1);
      await page.getByRole('button', { name: 'Clear search' }).click();
      await page.getByRole('button', { name: 'All', exact: true }).click();
      // The two built-in agents already carry two presets' ids.
      assert.equal(await market.getByText('✓ Installed & Active in Swarm').count(), 2);

      const receipts = card(page, 'Receipt Archiver, Expense & Tax Auditor');
      await receipts.getByRole('button', { name: 'Install Agent' }).click();
      await toast(page, 'Installed "Receipt Archiver, Expense & Tax Auditor" successfully! Available in chat & background mining.').waitFor();
      assert.equal(await page.getByRole('alert').filter({ hasText: DISCLAIMER }).textContent(), `⚠️ ${DISCLAIMER}✕`);
      await receipts.getByText('✓ Installed & Active in Swarm').waitFor();
      await page.getByRole('button', { name: 'Dismiss warning' }).click();
      assert.equal(await page.getByRole('alert').filter({ hasText: DISCLAIMER }).count(), 0);
      assert.equal(await builder(page).textContent(), 'Agent Builder (3)');
      await builder(page).click();
      await card(page, '🧾 Receipt Archiver, Expense & Tax Auditor').waitFor();
      assert.deepEqual(await viewCalls(session), []);
      // The header's shortcut opens the workflow automator of the office suite.
      await page.locator('.workspace-main-pane').getByRole('button', { name: 'Automations', exact: true }).click();
      await page.getByRole('heading', { name: 'Workflows & Automations' }).waitFor();
    });
  });

  it('hardens a new prompt with Grill Me and saves the agent through the root', async () => {
    await studio({}, async ({ page }) => {
      await builder(page).click();
      await page.getByLabel('Agent Name').fill('Legal <b>Bot</b> "quoted"');
      const prompt = page.getByLabel('System Prompt (Instructions)');
      await prompt.fill('You are a careful legal researcher.');

      const grill = async () => {
        await page.getByRole('button', { name: /^🎯 Grill Me \(Edge Audit\)/ }).click();
        const dialog = page.getByRole('dialog', { name: 'Grill Me — Edge-Case Architecture Interview' });
        await dialog.getByText('Question 1 of 4 • Stress-testing agent reliability before swarm deployment').waitFor();
        assert.equal(await dialog.getByRole('button', { name: '← Back' }).isDisabled(), true);
        for (let i = 0; i < 3; i++) await dialog.getByRole('button', { name: 'Next Question →' }).click();
        await dialog.getByText('Question 4 of 4', { exact: false }).waitFor();
        await dialog.getByRole('button', { name: 'Auto-Harden & Apply Patches' }).click();
        await dialog.waitFor({ state: 'detached' });
      };
      await grill();
      await toast(page, '🎯 Grill Me complete! Injected architectural guardrails (100% Robustness).').waitFor();
      const hardened = await prompt.inputValue();
      assert.equal(hardened.match(/\n\n\[(RESILIENCE INVARIANT|HARDWARE GUARD|CONSENSUS VERIFICATION|SECURITY GUARD)\]/g).length, 4);
      await page.getByRole('button', { name: '🎯 Grill Me (Edge Audit) 100%' }).waitFor();
      await grill();
      await toast(page, '🎯 Grill Me complete! Agent verified at 100% Robustness.').waitFor();
      assert.equal(await prompt.inputValue(), hardened);

      // All weak options: 30%, and nothing appended.
      await page.getByRole('button', { name: /^🎯 Grill Me/ }).click();
      const dialog = page.getByRole('dialog');
      for (let i = 0; i < 4; i++) {
        await dialog.getByRole('radio').first().click();
        if (i < 3) await dialog.getByRole('button', { name: 'Next Question →' }).click();
      }
      await dialog.getByRole('button', { name: 'Auto-Harden & Apply Patches' }).click();
      await toast(page, '🎯 Grill Me complete! Agent verified at 30% Robustness.').waitFor();

      await page.getByRole('button', { name: 'Save Agent' }).click();
      const made = card(page, 'Legal <b>Bot</b> "quoted"');
      await made.waitFor();
      assert.equal(await made.locator('b').count(), 0, 'the name is text');
      assert.equal(await page.getByLabel('Agent Name').inputValue(), '');
      assert.equal(await builder(page).textContent(), 'Agent Builder (3)');
      assert.match(await made.textContent(), /You are a careful legal researcher\.\n*\s*\[RESILIENCE INVARIANT\]: On RPC.{0,40}\.\.\./s);
    });
  });

  it('stores schedules, rules and brief runs, and runs the card actions', async () => {
    const runs = Array.from({ length: 10 }, (_, i) => ({ id: `run-${i}`, agentName: 'Old', timestamp: '08:00', summary: `old ${i}` }));
    await studio({ storage: { quorvane_daily_brief_agent_runs: JSON.stringify(runs) } }, async (session) => {
      const { page } = session;
      await builder(page).click();
      const today = card(page, '📋 Draft & Prioritize Today');
      const schedule = today.getByRole('combobox');
      assert.equal(await schedule.inputValue(), 'daily');
      await schedule.selectOption('hourly');
      await toast(page, 'Schedule for "📋 Draft & Prioritize Today" set to hourly').waitFor();
      assert.equal(await readKey(page, 'quorvane_agent_schedules'), '{"draft-prioritize-today":"hourly"}');

      await today.getByRole('button', { name: '▶ Run → Brief' }).click();
      await toast(page, '✓ Ran "📋 Draft & Prioritize Today" and posted summary to Daily Brief.').waitFor();
      const stored = JSON.parse(await readKey(page, 'quorvane_daily_brief_agent_runs'));
      assert.equal(stored.length, 10);
      assert.match(stored[0].id, /^run-\d+$/);
      assert.equal(stored[0].agentName, '📋 Draft & Prioritize Today');
      assert.equal(stored[0].summary, 'Generated draft action plan for "📋 Draft & Prioritize Today" (ready for your review).');
      assert.equal(stored.at(-1).id, 'run-8');

      await today.getByRole('button', { name: 'Start Agent' }).click();
      await today.getByText('RUNNING', { exact: true }).waitFor();
      await today.getByRole('button', { name: 'Halt Compute' }).click();
      await today.getByText('IDLE', { exact: true }).waitFor();
      await today.getByRole('button', { name: 'Reset Time' }).click();
      assert.match(await today.textContent(), /Time Remaining:15\.0 Mins/);

      await today.getByRole('button', { name: '✏️ Edit' }).click();
      const panel = today.getByRole('group', { name: 'Edit Running Agent Rules & Approval Options' });
      assert.equal(await panel.getByLabel('Priority Rules', { exact: false }).inputValue(), 'VIP clients, invoices, urgent');
      await panel.getByLabel('Agent Name').fill('  ');
      await panel.getByLabel('Priority Rules', { exact: false }).fill('boss@example.com, invoices');
      await panel.getByLabel('Draft reply & queue for human approval').check();
      await panel.getByLabel('Include highlights in Daily Brief').uncheck();
      await panel.getByLabel('Schedule').selectOption('manual');
      await panel.getByRole('button', { name: 'Save Changes' }).click();
      await toast(page, '✓ Saved updated rules & priority options for "📋 Draft & Prioritize Today".').waitFor();
      assert.deepEqual(JSON.parse(await readKey(page, 'quorvane_agent_rules_v1')), {
        'draft-prioritize-today': { priorityKeywords: 'boss@example.com, invoices', prioritizeTags: true, draftReplyQueue: true, postToBrief: false, autoArchiveLowPriority: false },
      });

      // The persona switch hides the agent from the chat's persona list.
      await today.getByTitle('Toggle Chat Persona Visibility').click();
      assert.equal(await today.getByLabel('Chat persona 📋 Draft & Prioritize Today').isChecked(), false);

      // A tax agent started or run raises the disclaimer; its run carries it.
      await page.getByRole('button', { name: 'Marketplace' }).click();
      await card(page, 'Local Tax Preparer & Deduction Organizer').getByRole('button', { name: 'Install Agent' }).click();
      await page.getByRole('button', { name: 'Dismiss warning' }).click();
      await builder(page).click();
      const tax = card(page, '📑 Local Tax Preparer & Deduction Organizer');
      await tax.getByRole('button', { name: 'Start Agent' }).click();
      await page.getByRole('alert').filter({ hasText: DISCLAIMER }).waitFor();
      await page.getByRole('button', { name: 'Dismiss warning' }).click();
      await tax.getByRole('button', { name: 'Halt Compute' }).click();
      assert.equal(await page.getByRole('alert').filter({ hasText: DISCLAIMER }).count(), 0, 'halting raises nothing');
      await tax.getByRole('button', { name: '▶ Run → Brief' }).click();
      await toast(page, `✓ Ran "📑 Local Tax Preparer & Deduction Organizer" → Daily Brief. ${DISCLAIMER}`).waitFor();
      await page.getByRole('alert').filter({ hasText: DISCLAIMER }).waitFor();
      assert.equal(JSON.parse(await readKey(page, 'quorvane_daily_brief_agent_runs'))[0].summary,
        `Generated draft tax prep summary for "📑 Local Tax Preparer & Deduction Organizer". (${DISCLAIMER})`);
      assert.deepEqual(await viewCalls(session), []);
    });
  });

  it('exports the agents as a bundle and imports one, keeping only usable agents', async () => {
    await studio({}, async ({ page }) => {
      const file = await download(page, () => page.getByRole('button', { name: 'Export', exact: true }).click());
      assert.match(file.name, /^quorvane_agents_bundle_\d+\.json$/);
      assert.equal(file.type, 'application/json');
      const bundle = JSON.parse(file.text);
      assert.equal(bundle.version, '1.0.0');
      assert.ok(!Number.isNaN(Date.parse(bundle.exportedAt)));
      assert.deepEqual(bundle.agents.map((a) => a.id), ['draft-prioritize-today', 'local-rag-librarian']);
      assert.equal(file.text, JSON.stringify(bundle, null, 2));
      await toast(page, 'Exported agent bundle as JSON.').waitFor();

      const alerts = [];
      page.on('dialog', (d) => {
        alerts.push(d.message());
        void d.accept();
      });
      const bundleFile = {
        exportedAt: 'x',
        agents: [
          { id: 'imp-1', name: '<img src=/xss-probe onerror="window.__xss=1">', systemPrompt: ['not', 'text'], limitValue: -5, limitMode: 'cpu' },
          { id: 'local-rag-librarian', name: 'Already here' },
          { name: 'No id' },
          42,
          { id: 'imp-2', name: 'Second', timeRemaining: 'lots' },
        ],
      };
      await pickFile(page, () => page.getByRole('button', { name: 'Import', exact: true }).click(), [textFile('agents.json', JSON.stringify(bundleFile), 'application/json')]);
      await toast(page, 'Imported 5 agents successfully!').waitFor();
      await builder(page).click();
      const names = await page.locator('.vd-agent-card .card-title').allTextContents();
      assert.deepEqual(names, ['<img src=/xss-probe onerror="window.__xss=1">', 'Second', '📋 Draft & Prioritize Today', '🧠 Local RAG Vault Librarian']);
      assert.equal(await page.locator('.vd-agent-card img').count(), 0);
      assert.match(await page.locator('.vd-agent-card').first().textContent(), /\["not","text"\]\.\.\..*-5% CPU/s);
      assert.match(await page.locator('.vd-agent-card').nth(1).textContent(), /Time Remaining:60\.0 Mins/);

      await pickFile(page, () => page.getByRole('button', { name: 'Import', exact: true }).click(), [textFile('bad.json', '{"agents": [')]);
      await eventually(() => alerts.length === 1);
      assert.match(alerts[0], /^Failed to parse JSON bundle: /);
      await pickFile(page, () => page.getByRole('button', { name: 'Import', exact: true }).click(), [textFile('none.json', '{"agent": []}')]);
      await eventually(() => alerts.length === 2);
      assert.equal(alerts[1], 'Invalid agent bundle format: missing "agents" array.');
      assert.equal(await page.locator('.vd-agent-card').count(), 4);
      assert.equal(await page.evaluate(() => window.__xss ?? null), null);
    });
  });

  it('works over stored values of the wrong shape and reports a full storage', async () => {
    const storage = {
      quorvane_agent_rules_v1: '{"draft-prioritize-today": "oops"',
      quorvane_agent_schedules: JSON.stringify({ 'draft-prioritize-today': 'yearly', 'local-rag-librarian': 'hourly' }),
      quorvane_daily_brief_agent_runs: JSON.stringify({ not: 'a list' }),
    };
    await studio({ storage }, async ({ page }) => {
      await builder(page).click();
      const today = card(page, '📋 Draft & Prioritize Today');
      assert.equal(await today.getByRole('combobox').inputValue(), 'daily');
      assert.equal(await card(page, '🧠 Local RAG Vault Librarian').getByRole('combobox').inputValue(), 'hourly');
      await today.getByRole('button', { name: '✏️ Edit' }).click();
      assert.equal(await today.getByLabel('Priority Rules', { exact: false }).inputValue(), 'VIP clients, invoices, urgent');
      await today.getByRole('button', { name: 'Cancel' }).click();
      await today.getByRole('button', { name: '▶ Run → Brief' }).click();
      await eventually(async () => JSON.parse(await readKey(page, 'quorvane_daily_brief_agent_runs')).length === 1);

      await page.evaluate(() => {
        window.__full = [];
        window.addEventListener('quorvane-storage-full', (e) => window.__full.push(e.detail.key));
      });
      await failWrites(page, ['quorvane_agent', 'quorvane_daily_brief']);
      await today.getByRole('combobox').selectOption('manual');
      await today.getByRole('button', { name: '▶ Run → Brief' }).click();
      await today.getByRole('button', { name: '✏️ Edit' }).click();
      await today.getByRole('button', { name: 'Save Changes' }).click();
      await page.getByRole('alert').filter({ hasText: STORAGE_FULL_TEXT }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__full), [
        'quorvane_agent_schedules',
        'quorvane_daily_brief_agent_runs',
        'quorvane_agent_rules_v1',
      ]);
      assert.equal(await readKey(page, 'quorvane_agent_schedules'), storage.quorvane_agent_schedules);
      assert.equal(JSON.parse(await readKey(page, 'quorvane_daily_brief_agent_runs')).length, 1);
    });
  });
});

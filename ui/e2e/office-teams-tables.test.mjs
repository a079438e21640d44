// RovoRuduv (team chat) and VediVadudivi (table database) inside the office suite.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startHarness } from './harness.mjs';
import { download, expectToast, failWrites, readKey, STORAGE_FULL_TEXT, stored, withOffice } from './officeKit.mjs';
import { HOSTILE } from './personalKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const KEYS = { channels: 'quorvane_lite_teams_channels', peers: 'quorvane_lite_teams_peers', messages: 'quorvane_lite_teams_messages' };
const log = (page) => page.getByRole('log', { name: 'Messages' });
const contents = (page) => log(page).locator('article p').allTextContents();
const json = async (page, key) => JSON.parse(await readKey(page, key));

describe('team chat', () => {
  it('sends, reacts, and the swarm bot answers in projects and research only, after 1.2 s, in the channel of origin', async () => {
    await withOffice(harness, { tool: 'teams' }, async ({ page }) => {
      await page.clock.install();
      await page.reload();
      await page.getByRole('heading', { name: '💬 RovoRuduv' }).waitFor();
      assert.deepEqual(await contents(page), [
        'Morning team! Everything is synced and ready for today’s sprint review at 2:00 PM.',
        'Just uploaded the latest research summary to the shared Knowledge Base so everyone can query it.',
      ]);
      await page.getByText('Peers & Specialists (4 online)').waitFor();
      assert.equal(await page.getByRole('list', { name: 'Members' }).getByTitle('away').count(), 1);
      const channels = page.getByRole('navigation', { name: 'Channels' }).getByRole('button');
      assert.deepEqual(await channels.allTextContents(), ['# general', '💻 projects2', '🔬 research', '💼 operations1']);

      const input = page.getByRole('textbox', { name: 'Message' });
      assert.equal(await input.getAttribute('placeholder'), 'Message #general... (Press Enter to send)');
      assert.equal(await page.getByRole('button', { name: 'Send' }).isDisabled(), true);
      await input.fill('   ');
      assert.equal(await page.getByRole('button', { name: 'Send' }).isDisabled(), true);
      await input.press('Enter');
      assert.equal((await contents(page)).length, 2, 'blank text sends nothing');

      await page.clock.pauseAt(Date.now() + 5000);
      await input.fill(`  hello ${HOSTILE}  `);
      await input.press('Enter');
      await log(page).getByText(`hello ${HOSTILE}`).waitFor();
      assert.equal(await log(page).locator('img, script, b').count(), 0);
      await page.clock.runFor(1500);
      assert.equal((await contents(page)).length, 3, 'no bot in #general');

      await channels.filter({ hasText: 'projects' }).click();
      await input.fill('Build is green');
      await input.press('Enter');
      // Switching channels within the 1.2 s still answers where the message was sent.
      await channels.filter({ hasText: 'research' }).click();
      await page.clock.runFor(1199);
      assert.equal((await json(page, KEYS.messages)).some((m) => m.sender === 'Quorvane Swarm Bot'), false);
      await page.clock.runFor(1);
      await channels.filter({ hasText: 'projects' }).click();
      await log(page).getByText('⚡ Swarm Acknowledged: Received update in #projects. All validator proofs synchronized across 8 mesh peers.').waitFor();
      const bot = (await json(page, KEYS.messages)).at(-1);
      assert.deepEqual([bot.sender, bot.avatar, bot.channelId, bot.reactions], ['Quorvane Swarm Bot', '🤖', 'engineering', { '🤖': 1 }]);
      assert.match(bot.id, /^m-bot-\d+$/);

      await channels.filter({ hasText: 'general' }).click();
      const first = log(page).locator('article').first();
      await first.getByRole('button', { name: '🚀 4' }).click();
      await first.getByRole('button', { name: '🚀 5' }).waitFor();
      await first.getByTitle('Add reaction').click();
      await first.getByRole('button', { name: '👍 4' }).waitFor();
      assert.deepEqual((await json(page, KEYS.messages))[0].reactions, { '🚀': 5, '👍': 4 });
    });
  });

  it('keeps a bot reply that is still due when the tool closes', async () => {
    await withOffice(harness, { tool: 'teams' }, async ({ page }) => {
      await page.getByRole('navigation', { name: 'Channels' }).getByRole('button', { name: /research/ }).click();
      await page.getByRole('textbox', { name: 'Message' }).fill('Notes are up');
      await page.getByRole('textbox', { name: 'Message' }).press('Enter');
      await page.getByRole('button', { name: 'Docs', exact: true }).click();
      const messages = await json(page, KEYS.messages);
      assert.deepEqual(messages.slice(-2).map((m) => [m.sender, m.channelId]), [
        ['You (Sovereign Node)', 'research'],
        ['Quorvane Swarm Bot', 'research'],
      ]);
    });
  });

  it('starts project channels, adds members everywhere and invites to meetings', async () => {
    await withOffice(harness, { tool: 'teams' }, async ({ page }) => {
      await page.getByTitle('Start a new project channel').click();
      const project = page.getByRole('dialog', { name: 'Start New Project Channel' });
      await project.getByLabel('Project icon').selectOption('📊');
      await project.getByLabel('Project name').fill('   ');
      await project.getByRole('button', { name: 'Create Project' }).click();
      assert.equal((await page.getByRole('navigation', { name: 'Channels' }).getByRole('button').count()), 4);
      await project.getByLabel('Project name').fill('Q4  Launch Plan');
      await project.getByRole('button', { name: 'Create Project' }).click();
      await page.getByRole('heading', { name: '📊 q4-launch-plan' }).waitFor();
      await page.getByText('New project workspace').waitFor();
      await log(page).getByText('Started new project #q4-launch-plan. Invite team members or schedule a kickoff meeting from the header above.').waitFor();
      const created = (await json(page, KEYS.channels)).at(-1);
      assert.match(created.id, /^proj-\d+$/);
      await page.getByTitle('Start a new project channel').click();
      assert.equal(await project.getByLabel('Project icon').inputValue(), '📊', 'the icon stays chosen');
      assert.equal(await project.getByLabel('Project name').inputValue(), '');
      await project.getByRole('button', { name: 'Cancel' }).click();

      await page.getByRole('button', { name: '+ Add Member' }).click();
      const add = page.getByRole('dialog', { name: 'Add Team Member' });
      await add.getByRole('heading', { name: 'Add Team Member to #q4-launch-plan' }).waitFor();
      await add.getByLabel('Member name').fill('   ');
      await add.getByRole('button', { name: 'Add to Conversation' }).click();
      assert.equal((await json(page, KEYS.peers)).length, 5, 'a blank name adds nobody');
      await add.getByLabel('Member name').fill(` ${HOSTILE} `);
      await add.getByRole('button', { name: 'Add to Conversation' }).click();
      await log(page).getByText(`👋 ${HOSTILE} (Team Member) was added to #q4-launch-plan.`).waitFor();
      await page.getByText('Peers & Specialists (5 online)').waitFor();
      await page.getByRole('navigation', { name: 'Channels' }).getByRole('button', { name: /general/ }).click();
      await page.getByRole('list', { name: 'Members' }).getByText(HOSTILE).waitFor();
      assert.equal(await log(page).getByText('was added to').count(), 0, 'the join message stays in its channel');

      await page.getByRole('button', { name: '📅 Invite to Meeting' }).click();
      const meeting = page.getByRole('dialog', { name: 'Invite to Meeting' });
      assert.equal(await meeting.getByLabel('Date and time').inputValue(), 'Tomorrow at 10:00 AM');
      await meeting.getByLabel('Meeting title').fill('  ');
      await meeting.getByRole('button', { name: 'Send Invite' }).click();
      assert.equal(await log(page).getByText('Meeting Invite').count(), 0, 'a blank title invites nobody');
      await meeting.getByLabel('Meeting title').fill('Weekly Sync');
      await meeting.getByLabel('Date and time').fill('   ');
      await meeting.getByRole('button', { name: 'Send Invite' }).click();
      await log(page).getByText('📅 Meeting Invite: "Weekly Sync" — TBD (in #general)').waitFor();
      await page.getByRole('button', { name: '📅 Invite to Meeting' }).click();
      assert.equal(await meeting.getByLabel('Meeting title').inputValue(), '');
      assert.equal(await meeting.getByLabel('Date and time').inputValue(), '   ');
      await meeting.getByRole('button', { name: 'Cancel' }).click();

      await page.getByTitle('Start Audio Huddle').click();
      await page.getByRole('button', { name: '🔴 In Huddle' }).waitFor();
    });
  });

  it('opens a long history at its latest messages and shows earlier ones on request', async () => {
    const history = Array.from({ length: 250 }, (_, i) => ({ id: `m-${i}`, sender: 'Eve', avatar: '👤', content: `Message ${i + 1}`, timestamp: '09:00', reactions: {}, channelId: 'general' }));
    await withOffice(harness, { tool: 'teams', storage: { [KEYS.messages]: stored(history) } }, async ({ page }) => {
      await log(page).getByText('Message 250', { exact: true }).waitFor();
      assert.equal(await log(page).locator('article').count(), 100);
      await log(page).getByRole('button', { name: 'Show earlier messages (150)' }).click();
      await log(page).getByRole('button', { name: 'Show earlier messages (50)' }).click();
      assert.equal(await log(page).locator('article').count(), 250);
      assert.equal(await log(page).getByRole('button', { name: /Show earlier/ }).count(), 0);
    });
  });

  it('falls back per list from stored values of the wrong shape, and reports a full storage', async () => {
    const storage = {
      [KEYS.channels]: '{"general":true}',
      [KEYS.peers]: stored([{ id: 'x', name: 'Only member', status: 'away' }, { name: 'no id' }]),
      [KEYS.messages]: stored([{ id: 'm', sender: 'Eve', content: HOSTILE, channelId: 'general', reactions: { '🔥': 'x' } }, 7]),
    };
    await withOffice(harness, { tool: 'teams', storage }, async ({ page }) => {
      await page.getByText('Peers & Specialists (0 online)').waitFor();
      assert.deepEqual(await contents(page), [HOSTILE]);
      assert.equal(await page.getByRole('navigation', { name: 'Channels' }).getByRole('button').count(), 4);
      await failWrites(page, ['quorvane_lite_teams_']);
      await page.getByRole('textbox', { name: 'Message' }).fill('kept on screen');
      await page.getByRole('textbox', { name: 'Message' }).press('Enter');
      await expectToast(page, STORAGE_FULL_TEXT);
      await log(page).getByText('kept on screen').waitFor();
    });
  });
});

const TABLES_KEY = 'quorvane_lite_database_tables';
const grid = (page, name) => page.getByRole('table', { name });
const firstCells = async (page, name) => grid(page, name).locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.cells[1]?.textContent));

describe('table database', () => {
  it('searches, deletes the very row shown, adds records and tables, and exports CSV', async () => {
    await withOffice(harness, { tool: 'database' }, async ({ page }) => {
      await page.getByRole('heading', { name: 'VediVadudivi (MS Access Alternative)' }).waitFor();
      assert.deepEqual(await page.getByRole('navigation', { name: 'Tables' }).getByRole('button').allTextContents(), ['🗃️ Clients & Accounts (5)', '🗃️ P2P Compute Clusters (3)']);
      const header = await grid(page, 'Clients & Accounts').locator('thead th').allTextContents();
      assert.deepEqual(header, ['ID (number)', 'Client Name (text)', 'Organization (text)', 'Subscription (text)', 'Compute Balance (CU) (number)', 'Verified (boolean)', 'Action']);
      await grid(page, 'Clients & Accounts').getByText('450,000').waitFor();
      await grid(page, 'Clients & Accounts').getByText('✕ No').waitFor();

      const search = page.getByLabel('Search records');
      assert.equal(await search.getAttribute('placeholder'), 'Search in Clients & Accounts...');
      await search.fill('4500');
      await page.getByText('Showing 1 of 5 records').waitFor();
      await search.fill('2');
      await page.getByText('Showing 2 of 5 records').waitFor();
      const second = (await firstCells(page, 'Clients & Accounts'))[1];
      await grid(page, 'Clients & Accounts').locator('tbody tr').nth(1).getByTitle('Delete row').click();
      await page.getByText('Showing 1 of 4 records').waitFor();
      const names = (await json(page, TABLES_KEY))[0].rows.map((r) => r.name);
      assert.equal(names.length, 4);
      assert.equal(names.includes(second), false);
      await search.fill('zzz');
      await grid(page, 'Clients & Accounts').getByText('No matching records found. Click "Add Record" to populate this table.').waitFor();
      await search.fill('');

      await page.getByRole('button', { name: '➕ Add Record' }).click();
      const add = page.getByRole('dialog', { name: 'Add Record to Clients & Accounts' });
      await add.getByLabel('Client Name (text)').fill(`Eve ${HOSTILE}`);
      await add.getByLabel('Compute Balance (CU) (number)').fill('12.5');
      assert.equal(await add.getByLabel('Verified (boolean)').inputValue(), 'false');
      await add.getByRole('button', { name: 'Save Record' }).click();
      await expectToast(page, '✓ Record added to Clients & Accounts');
      const added = (await json(page, TABLES_KEY))[0].rows.at(-1);
      assert.deepEqual({ ...added, id: /^\d{4}$/.test(added.id) }, { name: `Eve ${HOSTILE}`, credits: 12.5, id: true });
      await grid(page, 'Clients & Accounts').getByText(`Eve ${HOSTILE}`).waitFor();
      assert.equal(await grid(page, 'Clients & Accounts').locator('img, script, b').count(), 0);

      const csv = await download(page, () => page.getByRole('button', { name: '📥 Export CSV' }).click());
      assert.equal(csv.name, 'clients_&_accounts.csv');
      assert.equal(csv.type, 'text/csv');
      const lines = csv.text.split('\n');
      assert.equal(lines[0], 'ID,Client Name,Organization,Subscription,Compute Balance (CU),Verified');
      assert.equal(lines.at(-1), `${JSON.stringify(added.id)},"Eve <img src=""/xss-probe-text"" onerror=""window.__xss=1""><script>window.__xss=2</script><b>bold</b>","","",12.5,""`);
      assert.ok(!csv.text.endsWith('\n'));

      await page.getByRole('button', { name: '➕ New Table' }).click();
      const create = page.getByRole('dialog', { name: 'Create New Database Table' });
      await create.getByLabel('Table Name').fill('   ');
      assert.equal(await create.getByRole('button', { name: 'Create Table' }).isDisabled(), true);
      await create.getByLabel('Table Name').fill('  Hardware  Audits ');
      await create.getByRole('button', { name: 'Create Table' }).click();
      await expectToast(page, '✓ Created database table "Hardware  Audits"');
      await grid(page, 'Hardware  Audits').getByText('No matching records found.', { exact: false }).waitFor();
      assert.equal(await page.getByRole('button', { name: '🗃️ Hardware  Audits (0)' }).getAttribute('aria-pressed'), 'true');
      const empty = await download(page, () => page.getByRole('button', { name: '📥 Export CSV' }).click());
      assert.deepEqual([empty.name, empty.text], ['hardware_audits.csv', 'ID,Item / Title,Amount / Value,Status']);

      // A field typed into one table never lands in another.
      await page.getByRole('button', { name: '➕ Add Record' }).click();
      const addAudit = page.getByRole('dialog', { name: 'Add Record to Hardware  Audits' });
      await addAudit.getByLabel('Item / Title (text)').fill('left here');
      await addAudit.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: /P2P Compute Clusters/ }).click();
      await page.getByRole('button', { name: '➕ Add Record' }).click();
      await page.getByRole('dialog', { name: 'Add Record to P2P Compute Clusters' }).getByRole('button', { name: 'Save Record' }).click();
      await expectToast(page, '✓ Record added to P2P Compute Clusters');
      const node = (await json(page, TABLES_KEY))[1].rows.at(-1);
      assert.deepEqual(Object.keys(node), ['id']);
    });
  });

  it('renders a table of 1,000 rows only where it is in view, and finds and deletes any of them', async () => {
    const big = { id: 'tbl-big', name: 'Big', columns: [{ id: 'id', name: 'ID', type: 'number' }, { id: 'name', name: 'Name', type: 'text' }], rows: Array.from({ length: 1000 }, (_, i) => ({ id: i + 1, name: `Row ${i + 1}` })) };
    await withOffice(harness, { tool: 'database', storage: { [TABLES_KEY]: stored([big]) } }, async ({ page }) => {
      await page.getByText('Showing 1000 of 1000 records').waitFor();
      assert.ok((await grid(page, 'Big').locator('tbody tr:not([aria-hidden])').count()) < 40);
      await grid(page, 'Big').locator('xpath=..').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await grid(page, 'Big').getByText('Row 1000', { exact: true }).waitFor();
      await page.getByLabel('Search records').fill('Row 999');
      await grid(page, 'Big').getByTitle('Delete row').click();
      await page.getByText('Showing 0 of 999 records').waitFor();
      assert.equal((await json(page, TABLES_KEY))[0].rows.some((r) => r.name === 'Row 999'), false);
    });
  });

  it('falls back to the default tables from a stored value of the wrong shape, and reports a full storage', async () => {
    for (const bad of ['{"tables":[]}', 'not json', stored([{ id: 'x', name: 'X', columns: 'none', rows: [] }])]) {
      await withOffice(harness, { tool: 'database', storage: { [TABLES_KEY]: bad } }, async ({ page }) => {
        const buttons = page.getByRole('navigation', { name: 'Tables' }).getByRole('button');
        await page.getByText(/^Showing \d+ of \d+ records$/).waitFor();
        assert.deepEqual(await buttons.allTextContents(), bad.startsWith('[') ? [] : ['🗃️ Clients & Accounts (5)', '🗃️ P2P Compute Clusters (3)']);
      });
    }
    await withOffice(harness, { tool: 'database' }, async ({ page }) => {
      await failWrites(page, [TABLES_KEY]);
      await grid(page, 'Clients & Accounts').getByTitle('Delete row').first().click();
      await expectToast(page, STORAGE_FULL_TEXT);
      await page.getByText('Showing 4 of 4 records').waitFor();
    });
  });
});

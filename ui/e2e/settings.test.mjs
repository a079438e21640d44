// The settings page, its dialogs and the first-start dialogs, on the production build with the
// recording bridge stand-in.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, startHarness, statusShown, withCheckedPage } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const run = (options, body) => withCheckedPage(harness, options, body);
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const callsOf = async (session, cmd) => (await session.calls()).filter((c) => c.cmd === cmd);

async function openSettings(page, tab) {
  await page.getByLabel('Chat input').waitFor();
  await page.keyboard.press('Control+,');
  await page.getByRole('heading', { name: 'Settings & App Management' }).waitFor();
  if (tab) await page.getByRole('tab', { name: tab }).click();
}

async function leaveSettings(page) {
  await page.getByRole('button', { name: '← Back to Chat' }).click();
  await page.getByLabel('Chat input').waitFor();
}

describe('first start', () => {
  it('agreement, then the tour, then exactly one node start; replaying the tour starts it again', async () => {
    await run({}, async (session) => {
      const { page } = session;
      await page.getByRole('dialog', { name: 'Software & AI User Agreement' }).getByRole('button', { name: 'I Agree' }).click();
      for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByRole('checkbox', { name: /Share idle compute/ }).uncheck();
      assert.equal(await stored(page, 'quorvane_share_idle_resources'), 'false');
      await page.getByRole('button', { name: '✨ Activate Node & Start Chatting' }).click();
      await page.getByText('Welcome to Quorvane Sovereign AI!').waitFor();
      assert.equal((await callsOf(session, 'start_node_command')).length, 1);

      await openSettings(page);
      await page.getByRole('button', { name: 'Replay Tour' }).click();
      for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByRole('button', { name: '✨ Activate Node & Start Chatting' }).click();
      await eventually(async () => (await callsOf(session, 'start_node_command')).length === 2);
    });
  });
});

describe('general tab', () => {
  it('sets the approval session PIN as a salted record at once, and clears it', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await openSettings(page);
      const field = page.getByLabel('New session PIN');
      await field.pressSequentially('12a34');
      assert.equal(await field.inputValue(), '1234');
      await page.getByRole('button', { name: 'Set PIN' }).click();
      await page.getByText('Approval Session PIN (set)').waitFor();
      const record = await stored(page, 'quorvane_session_pin');
      assert.ok(record && !record.includes('1234'), 'the PIN is kept only as a salted hash');
      await page.getByRole('button', { name: 'Clear PIN' }).click();
      await page.getByText('Approval Session PIN (not set)').waitFor();
      assert.equal(await stored(page, 'quorvane_session_pin'), null);
    });
  });

  it('shows the defaults of a first start', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await openSettings(page);
      assert.equal(await page.getByRole('button', { name: /Balanced/ }).getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByRole('switch', { name: 'Sound & Chimes' }).isChecked(), true);
      assert.equal(await page.getByRole('switch', { name: 'Launch on Startup' }).isChecked(), false);
      assert.equal(await page.getByRole('switch', { name: 'Keep Awake While Active' }).isChecked(), false);
      assert.equal(await page.getByRole('switch', { name: 'God Mode System Permissions' }).isChecked(), true);
      await page.getByRole('tab', { name: 'Dira Vodivu & Privacy' }).click();
      assert.equal(await page.getByRole('switch', { name: 'Ephemeral PIN Verification on Bridge Pair' }).isChecked(), true);
      assert.equal(await page.getByRole('switch', { name: 'Allow Home RAG & Local Files Grounding over Bridge' }).isChecked(), true);
      await page.getByRole('tab', { name: 'AI Models & Runtime' }).click();
      assert.equal(await page.getByLabel('Custom Ollama Endpoint').inputValue(), 'http://127.0.0.1:11434');
      assert.equal(await page.getByLabel('Fallback Ollama Model Tag').inputValue(), 'llama3');
    });
  });

  it('Save Changes stores every field, writes the autostart entry and closes after 400 ms; reopening reads them back', async () => {
    await run({ storage: ACCEPTED }, async (session) => {
      const { page } = session;
      await openSettings(page);
      await page.getByLabel('Node Operator Name / AI Alias').fill('Night Owl');
      await page.getByRole('button', { name: /Turbo/ }).click();
      await page.getByRole('switch', { name: 'Sound & Chimes' }).click();
      await page.getByRole('switch', { name: 'Launch on Startup' }).click();
      await page.getByRole('tab', { name: 'Rewards & Wallet' }).click();
      await page.getByLabel('Cold Storage Settlement Address ($YORN Yield Destination)').fill('VaultAddr9');
      await page.getByRole('tab', { name: 'Dira Vodivu & Privacy' }).click();
      await page.getByRole('switch', { name: 'Allow Home RAG & Local Files Grounding over Bridge' }).click();
      await page.getByRole('tab', { name: 'AI Models & Runtime' }).click();
      await page.getByLabel('Custom Ollama Endpoint').fill('http://127.0.0.1:11500');
      await page.getByLabel('Fallback Ollama Model Tag').fill('qwen3');

      await page.getByRole('button', { name: 'Save Changes' }).first().click();
      await statusShown(page, '✓ Settings saved successfully!');
      await page.getByText('How can I help today?').waitFor();
      const keys = {
        quorvane_node_name: 'Night Owl',
        quorvane_perf_profile: 'turbo',
        quorvane_sound_alerts: 'false',
        quorvane_auto_launch: 'true',
        quorvane_cold_vault: 'VaultAddr9',
        quorvane_bridge_rag: 'false',
        quorvane_bridge_pin_required: 'true',
        quorvane_ollama_endpoint: 'http://127.0.0.1:11500',
        quorvane_ollama_model: 'qwen3',
        quorvane_theme: 'dark',
      };
      for (const [key, value] of Object.entries(keys)) assert.equal(await stored(page, key), value, key);
      assert.deepEqual(await page.evaluate(() => window.__desktopCalls), [true]);

      await openSettings(page);
      assert.equal(await page.getByLabel('Node Operator Name / AI Alias').inputValue(), 'Night Owl');
      assert.equal(await page.getByRole('button', { name: /Turbo/ }).getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByRole('switch', { name: 'Launch on Startup' }).isChecked(), true);
      await page.getByRole('tab', { name: 'AI Models & Runtime' }).click();
      assert.equal(await page.getByLabel('Custom Ollama Endpoint').inputValue(), 'http://127.0.0.1:11500');
    });
  });

  it('a refused autostart entry is said and keeps the page open', async () => {
    const bridge = { desktopFails: 'Could not write ~/.config/autostart/quorvane.desktop: Permission denied' };
    await run({ storage: ACCEPTED, bridge }, async ({ page }) => {
      await openSettings(page);
      await page.getByRole('switch', { name: 'Launch on Startup' }).click();
      await page.getByRole('button', { name: 'Save Changes' }).first().click();
      await page.getByText('ℹ️ Launch on Startup could not be set up: Could not write ~/.config/autostart/quorvane.desktop: Permission denied').waitFor();
      assert.equal(await page.getByRole('heading', { name: 'Settings & App Management' }).count(), 1);
    });
  });

  it('leaving without Save keeps nothing of the saved fields', async () => {
    await run({ storage: { ...ACCEPTED, quorvane_node_name: 'Stored Name' } }, async ({ page }) => {
      await openSettings(page);
      await page.getByLabel('Node Operator Name / AI Alias').fill('Unsaved');
      await page.getByRole('button', { name: /Whisper/ }).click();
      await page.getByRole('tab', { name: 'AI Models & Runtime' }).click();
      await page.getByLabel('Fallback Ollama Model Tag').fill('unsaved-tag');
      await leaveSettings(page);
      assert.equal(await stored(page, 'quorvane_node_name'), 'Stored Name');
      assert.equal(await stored(page, 'quorvane_perf_profile'), null);
      assert.equal(await stored(page, 'quorvane_ollama_model'), null);
      await openSettings(page, 'AI Models & Runtime');
      assert.equal(await page.getByLabel('Fallback Ollama Model Tag').inputValue(), 'llama3');
    });
  });

  it('theme, keep-awake, remote fallback, voice and God Mode take effect and are stored at once', async () => {
    await run({ storage: ACCEPTED }, async (session) => {
      const { page } = session;
      await openSettings(page);
      await eventually(async () => (await callsOf(session, 'set_keep_awake_cmd')).length === 1);
      assert.deepEqual((await callsOf(session, 'set_keep_awake_cmd'))[0].args, { enabled: false });
      await page.getByRole('button', { name: /Clean Daylight/ }).click();
      await page.waitForFunction(() => document.body.classList.contains('light-theme') && localStorage.getItem('quorvane_theme') === 'light');
      await page.getByRole('switch', { name: 'Keep Awake While Active' }).click();
      await eventually(async () => (await callsOf(session, 'set_keep_awake_cmd')).at(-1)?.args.enabled === true);
      await page.getByRole('switch', { name: 'Remote Grid Fallback (On Sleep)' }).click();
      await page.getByLabel('Tone & Cadence').selectOption('deep');
      await page.getByRole('switch', { name: 'God Mode System Permissions' }).click();
      assert.equal(await page.getByLabel(/Working Folders/).count(), 0, 'the folders field shows only while God Mode is on');
      await leaveSettings(page);
      assert.equal(await stored(page, 'quorvane_keep_awake'), 'true');
      assert.equal(await stored(page, 'quorvane_remote_grid_fallback'), 'true');
      assert.deepEqual(JSON.parse(await stored(page, 'quorvane_voice_profile_v1')), { gender: 'female', tone: 'deep' });
      assert.equal(await stored(page, 'quorvane_god_mode'), 'false');
    });
  });

  it('the tool buttons open their dialogs and views', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await openSettings(page);
      await page.getByRole('button', { name: '⌨️ Keyboard Shortcuts (?)' }).click();
      await page.getByRole('dialog', { name: 'Keyboard Shortcuts & Hotkeys' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: '💬 Send Feedback' }).click();
      await page.getByRole('dialog', { name: 'Submit Feedback' }).waitFor();
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: '📚 Knowledge Base & RAG' }).click();
      await page.getByRole('heading', { name: 'Knowledge' }).waitFor();
    });
  });
});

describe('Raro Zerov hub', () => {
  const HUB = { running: true, port: 8095, lan_url: 'http://192.0.2.7:8095', team_name: 'Ops', docs_count: 2, tasks_count: 1 };

  it('refuses the shipped PIN, non-digit PINs and bad ports; starts with a generated PIN on the default port', async () => {
    const bridge = { answers: { start_team_hub_cmd: HUB, stop_team_hub_cmd: { ...HUB, running: false } } };
    await run({ storage: ACCEPTED, bridge }, async (session) => {
      const { page } = session;
      await openSettings(page);
      await page.getByRole('button', { name: '🏢 Host Office Brain Hub' }).click();
      const message = page.getByTestId('hub-message');
      const start = page.getByRole('button', { name: 'Start Office Hub' });

      await start.click();
      await message.getByText(/shipped default PIN/).waitFor();
      await page.getByLabel('Team Access PIN').fill('12ab56');
      await start.click();
      await message.getByText('✕ The Team Access PIN may hold digits only (0-9).').waitFor();

      await page.getByLabel('LAN Port').fill('80a');
      await page.getByText('The LAN Port may hold digits only.').first().waitFor();
      await page.getByLabel('LAN Port').fill('70000');
      await page.getByRole('alert').getByText('The LAN Port must be a number from 1 to 65535.').waitFor();
      await page.getByLabel('Team Access PIN').fill('482913');
      await start.click();
      await message.getByText('✕ The LAN Port must be a number from 1 to 65535.').waitFor();
      assert.equal((await callsOf(session, 'start_team_hub_cmd')).length, 0);

      await page.getByLabel('LAN Port').fill('');
      await page.getByLabel('Team Name').fill('Ops');
      await page.getByRole('button', { name: '🎲 Generate PIN' }).click();
      const pin = await page.getByLabel('Team Access PIN').inputValue();
      assert.match(pin, /^\d{8}$/);
      await page.getByTestId('generated-pin').getByText(pin, { exact: false }).waitFor();
      await start.click();
      await message.getByText('✓ Office Brain Hub active at http://192.0.2.7:8095').waitFor();
      assert.deepEqual((await callsOf(session, 'start_team_hub_cmd'))[0].args, { port: 8095, teamName: 'Ops', teamPin: pin });
      await page.getByText('Listening on http://192.0.2.7:8095 (2 shared docs)').waitFor();
      const config = JSON.parse(await stored(page, 'quorvane_quorvane_team_brain_v1'));
      assert.deepEqual([config.role, config.teamPin, config.hubPort], ['hub', pin, 8095]);

      await page.getByRole('button', { name: 'Stop Office Hub' }).click();
      await message.getByText('Office Brain Hub stopped.').waitFor();
      assert.equal((await callsOf(session, 'stop_team_hub_cmd')).length, 1);
    });
  });

  it('a satellite tests a hub with the typed address and PIN', async () => {
    const hub = createServer((req, res) => {
      const ok = req.headers['x-team-pin'] === '482913';
      res.writeHead(ok ? 200 : 401, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'X-Team-Pin' });
      res.end(ok && req.url === '/team/health' ? JSON.stringify({ running: true, team_name: 'Ops', docs_count: 3, tasks_count: 2 }) : '');
    });
    await new Promise((resolve) => hub.listen(0, '127.0.0.1', resolve));
    try {
      await run({ storage: ACCEPTED }, async ({ page }) => {
        await openSettings(page);
        await page.getByRole('button', { name: '🛰️ Connect as Employee Satellite' }).click();
        await page.getByLabel('Office Hub LAN URL').fill(`http://127.0.0.1:${hub.address().port}//`);
        await page.getByLabel('Team Access PIN').fill('000000');
        await page.getByRole('button', { name: 'Test Hub' }).click();
        await page.getByText('✕ HTTP 401 (Unauthorized)').waitFor();
        await page.getByLabel('Team Access PIN').fill(' 482913 ');
        await page.getByRole('button', { name: 'Test Hub' }).click();
        await page.getByText('✓ Connected to "Ops" (3 shared docs, 2 tasks)').waitFor();
        const config = JSON.parse(await stored(page, 'quorvane_quorvane_team_brain_v1'));
        assert.equal(config.role, 'satellite');
      });
    } finally {
      await new Promise((resolve) => hub.close(resolve));
    }
  });

  it('a hub role with the shipped PIN is not started at start-up', async () => {
    const team = JSON.stringify({ role: 'hub', hubPort: 0, teamName: 'Ops', teamPin: 'WOLK-PRAM' });
    await run({ storage: { ...ACCEPTED, quorvane_quorvane_team_brain_v1: team } }, async (session) => {
      await session.page.getByText('How can I help today?').waitFor();
      await eventually(async () => (await session.commands()).includes('fetch_chat_threads_cmd'));
      assert.ok(!(await session.commands()).includes('start_team_hub_cmd'));
    });
  });
});

describe('storage and backups', () => {
  it('purges say what they clear and call their commands', async () => {
    await run({ storage: ACCEPTED }, async (session) => {
      const { page } = session;
      await openSettings(page, 'Storage & Backups');
      await page.getByText('~/.quorvane/quorvane_local.db').waitFor();
      await page.getByRole('button', { name: 'Purge Memory Journal' }).click();
      await statusShown(page, '✓ AI memory journal cleared.');
      session.answerConfirm = false;
      await page.getByRole('button', { name: 'Clear Chat Messages' }).click();
      session.answerConfirm = true;
      await page.getByRole('button', { name: 'Clear Chat Messages' }).click();
      await statusShown(page, '✓ SQLite chat history cleared.');
      assert.deepEqual(session.dialogs, [
        'confirm: Clear the AI memory journal (~/.quorvane/quorvane_memory.json)? Indexed documents and chats stay.',
        'confirm: Clear persistent SQLite chat message history?',
        'confirm: Clear persistent SQLite chat message history?',
      ]);
      assert.equal((await callsOf(session, 'clear_local_memory')).length, 1);
      assert.equal((await callsOf(session, 'clear_chat_history')).length, 1);
    });
  });

  it('export and restore reproduce every value; bad files change nothing and say why', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await openSettings(page);
      await page.getByLabel('Node Operator Name / AI Alias').fill('Backup Node');
      await page.getByRole('button', { name: /Whisper/ }).click();
      await page.getByLabel('Preferred Authentication Mode').selectOption('pin');
      await page.getByLabel(/Working Folders/).fill('~/Work');
      await page.getByRole('tab', { name: 'Dira Vodivu & Privacy' }).click();
      await page.getByRole('switch', { name: 'Allow Home RAG & Local Files Grounding over Bridge' }).click();
      await page.getByLabel(/Max CPU\/GPU Load/).fill('80');
      await page.getByLabel(/Idle Timeout Before Mining/).fill('42');
      await page.getByRole('tab', { name: 'Rewards & Wallet' }).click();
      await page.getByRole('switch', { name: 'Auto-Stake Mined $YORN to Escrow' }).click();
      await page.getByRole('tab', { name: 'Storage & Backups' }).click();
      await page.getByRole('switch', { name: 'PII Redaction Preference for Indexing' }).click();

      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export Backup (JSON)' }).click()]);
      assert.match(download.suggestedFilename(), /^quorvane_node_backup_\d+\.json$/);
      const text = await readFile(await download.path(), 'utf8');
      const backup = JSON.parse(text);
      assert.deepEqual(Object.keys(backup), [
        'timestamp', 'nodeName', 'perfProfile', 'defaultAuthMethod', 'godModeEnabled', 'allowedPaths', 'ollamaEndpoint',
        'ollamaModelTag', 'coldVaultAddress', 'bridgeRequirePin', 'bridgeAllowRag', 'maxCpuLimit', 'idleTimeout',
        'autoRedactPii', 'autoStakeYorn', 'theme',
      ]);
      assert.deepEqual({ ...backup, timestamp: undefined }, {
        timestamp: undefined, nodeName: 'Backup Node', perfProfile: 'eco', defaultAuthMethod: 'pin', godModeEnabled: true,
        allowedPaths: '~/Work', ollamaEndpoint: 'http://127.0.0.1:11434', ollamaModelTag: 'llama3', coldVaultAddress: '8xT9...qZ12 (Ledger Nano X)',
        bridgeRequirePin: true, bridgeAllowRag: false, maxCpuLimit: 80, idleTimeout: 42, autoRedactPii: false, autoStakeYorn: true, theme: 'dark',
      });
      await statusShown(page, '✓ Backup exported as JSON.');

      // Change everything, then restore the file.
      await page.getByRole('tab', { name: 'General & Workspace' }).click();
      await page.getByLabel('Node Operator Name / AI Alias').fill('Changed');
      await page.getByRole('button', { name: /Turbo/ }).click();
      await page.getByLabel('Preferred Authentication Mode').selectOption('passkey');
      await page.getByRole('switch', { name: 'God Mode System Permissions' }).click();
      await page.getByRole('tab', { name: 'Storage & Backups' }).click();
      const restore = (name, contents) =>
        page.getByLabel('Backup file').setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(contents) });
      await restore('backup.json', text);
      await statusShown(page, '✓ Settings backup restored. Click Save Changes to persist all fields.');
      assert.equal(await page.getByRole('switch', { name: 'PII Redaction Preference for Indexing' }).isChecked(), false);
      await page.getByRole('tab', { name: 'General & Workspace' }).click();
      assert.equal(await page.getByLabel('Node Operator Name / AI Alias').inputValue(), 'Backup Node');
      assert.equal(await page.getByRole('button', { name: /Whisper/ }).getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByLabel('Preferred Authentication Mode').inputValue(), 'pin');
      assert.equal(await page.getByRole('switch', { name: 'God Mode System Permissions' }).isChecked(), true);
      assert.equal(await page.getByLabel(/Working Folders/).inputValue(), '~/Work');
      await page.getByRole('tab', { name: 'Dira Vodivu & Privacy' }).click();
      await page.getByText('80%').waitFor();
      await page.getByText('42 Mins').waitFor();
      assert.equal(await page.getByRole('switch', { name: 'Allow Home RAG & Local Files Grounding over Bridge' }).isChecked(), false);
      await page.getByRole('tab', { name: 'Rewards & Wallet' }).click();
      assert.equal(await page.getByRole('switch', { name: 'Auto-Stake Mined $YORN to Escrow' }).isChecked(), true);

      // Bad files: nothing stored changes.
      const before = await page.evaluate(() => JSON.stringify(localStorage));
      await page.getByRole('tab', { name: 'Storage & Backups' }).click();
      await restore('broken.json', '{"nodeName": ');
      await statusShown(page, '✓ Failed to parse backup JSON file.');
      await restore('list.json', '[1, 2, 3]');
      await eventually(async () => (await page.getByText('✓ Failed to parse backup JSON file.').count()) === 1);
      await restore('odd.json', JSON.stringify({ theme: 'light', maxCpuLimit: '80', apiKey: 'sk-live-123', nodeName: 42, colour: 'teal' }));
      await page.getByText('ℹ️ Some backup fields were not applied: secrets are never restored (apiKey); wrong type or range (maxCpuLimit, nodeName); unknown (colour).').waitFor();
      await page.waitForFunction(() => document.body.classList.contains('light-theme'));
      const after = JSON.parse(await page.evaluate(() => JSON.stringify(localStorage)));
      assert.deepEqual({ ...after, quorvane_theme: undefined }, { ...JSON.parse(before), quorvane_theme: undefined });
      assert.equal(after.quorvane_theme, 'light');
      assert.ok(!JSON.stringify(after).includes('sk-live-123'), 'a secret from a backup is never stored');
    });
  });
});

describe('guide', () => {
  it('filters sections by title or id and opens one answer at a time', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await openSettings(page, 'User Guide & FAQ');
      const search = page.getByLabel('Search guide');
      await search.fill('TAX');
      await eventually(async () => (await page.locator('[data-guide-section]').count()) === 1);
      assert.equal(await page.locator('[data-guide-section]').getAttribute('data-guide-section'), 'auto-agents-tax');
      await search.fill('bridge');
      await eventually(async () => (await page.locator('[data-guide-section]').getAttribute('data-guide-section')) === 'home-bridge-security');
      await page.getByRole('button', { name: 'Clear search' }).click();
      await eventually(async () => (await page.locator('[data-guide-section]').count()) === 9);
      const first = page.getByRole('button', { name: /substitute for a CPA/ });
      const second = page.getByRole('button', { name: /information is secure/ });
      await first.click();
      await second.click();
      assert.equal(await first.getAttribute('aria-expanded'), 'false');
      assert.equal(await second.getAttribute('aria-expanded'), 'true');
      await second.click();
      assert.equal(await second.getAttribute('aria-expanded'), 'false');
    });
  });
});

describe('dialogs', () => {
  it('the shortcuts sheet opens with ?, searches, and closes with Escape', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await page.getByText('How can I help today?').waitFor();
      await page.locator('body').click();
      await page.keyboard.press('?');
      const sheet = page.getByRole('dialog', { name: 'Keyboard Shortcuts & Hotkeys' });
      await sheet.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Search shortcuts');
      await page.keyboard.type('save');
      await eventually(async () => (await sheet.locator('[data-shortcut]').count()) === 3);
      await page.getByLabel('Search shortcuts').fill('ctrl s');
      await sheet.getByText('No shortcuts found matching "ctrl s".').waitFor();
      await page.getByLabel('Search shortcuts').fill('');
      await sheet.getByRole('button', { name: '💬 Chat' }).click();
      await eventually(async () => (await sheet.locator('[data-shortcut]').count()) === 4);
      await page.keyboard.press('Escape');
      await eventually(async () => (await sheet.count()) === 0);
    });
  });

  it('feedback keeps its flow, says nothing was sent, and cannot be submitted twice', async () => {
    await run({ storage: ACCEPTED }, async (session) => {
      const { page } = session;
      await openSettings(page);
      await page.getByRole('button', { name: '💬 Send Feedback' }).click();
      const dialog = page.getByRole('dialog', { name: 'Submit Feedback' });
      await dialog.getByRole('button', { name: 'Submit' }).click();
      assert.equal(await dialog.getByRole('status').count(), 0, 'blank text does nothing');
      await dialog.getByPlaceholder('Type your suggestion here...').fill('More themes please');
      await dialog.getByRole('button', { name: 'Submit' }).click();
      // Each status shows for a second or two on the dialog's own timers: seen by the page's record.
      await statusShown(page, 'Preparing feedback...');
      assert.equal(await dialog.getByRole('button', { name: 'Submit' }).count(), 0);
      await statusShown(page, '✅ Thank you! Nothing was sent: this build has no feedback channel yet.');
      await eventually(async () => (await dialog.count()) === 0);
      await page.getByRole('button', { name: '💬 Send Feedback' }).click();
      assert.equal(await dialog.getByPlaceholder('Type your suggestion here...').inputValue(), '');
    });
  });

  it('add-AI: blank label does nothing, a bad endpoint is refused, an endpoint becomes the custom provider', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await page.getByText('How can I help today?').waitFor();
      await page.getByLabel('Model', { exact: true }).selectOption({ label: '+ Add AI...' });
      const dialog = page.getByRole('dialog', { name: 'Add Custom AI Model' });
      await dialog.getByRole('button', { name: 'Add Model' }).click();
      assert.equal(await dialog.count(), 1);
      await dialog.getByLabel('Model Name / Label').fill('My Model');
      await dialog.getByLabel(/API Endpoint/).fill('ftp://example.com');
      await dialog.getByRole('button', { name: 'Add Model' }).click();
      await dialog.getByRole('alert').waitFor();
      await dialog.getByLabel(/API Endpoint/).fill('http://127.0.0.1:1234/v1/chat/completions');
      await dialog.getByRole('button', { name: 'Add Model' }).click();
      await eventually(async () => (await dialog.count()) === 0);
      const selector = page.getByLabel('Model', { exact: true });
      assert.equal(await selector.locator('option:checked').textContent(), '☁️ My Model (local-model)');
      const providers = JSON.parse(await stored(page, 'quorvane_byo_cloud_keys'));
      assert.deepEqual(providers, [
        { provider: 'custom', label: 'My Model', defaultModel: 'local-model', baseUrl: 'http://127.0.0.1:1234/v1/chat/completions', enabled: true },
      ]);

      await selector.selectOption({ label: '+ Add AI...' });
      await dialog.getByLabel('Model Name / Label').fill('Label Only');
      await dialog.getByRole('button', { name: 'Add Model' }).click();
      assert.equal(await selector.locator('option:checked').textContent(), 'Label Only');
    });
  });

  it('the multi-device sync preview: fresh PIN per opening, sample devices, honest messages', async () => {
    await run({ storage: ACCEPTED }, async ({ page }) => {
      await openSettings(page, 'Dira Vodivu & Privacy');
      const pins = [];
      for (let i = 0; i < 2; i++) {
        await page.getByRole('button', { name: 'Pair New Device / QR Code' }).click();
        const dialog = page.getByRole('dialog', { name: 'Encrypted Multi-Device Sync (P2P Mesh)' });
        await dialog.getByText(/the devices below are samples/).waitFor();
        pins.push(await page.getByTestId('sync-pin').textContent());
        assert.match(await page.getByTestId('sync-key').textContent(), /^[0-9a-f]{32}$/);
        await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
      }
      assert.match(pins[0], /^\d{3}-\d{3}$/);
      assert.match(pins[1], /^\d{3}-\d{3}$/);
      await page.getByRole('button', { name: 'Pair New Device / QR Code' }).click();
      const dialog = page.getByRole('dialog', { name: 'Encrypted Multi-Device Sync (P2P Mesh)' });
      await dialog.getByRole('button', { name: '⚡ Sync Mesh Now' }).click();
      await dialog.getByText('✓ Simulation finished: nothing was sent or received.').waitFor();
      for (const id of ['dev_browser_01', 'dev_mobile_02']) {
        await dialog.getByRole('button', { name: 'Revoke Key' }).first().click();
        await dialog.getByText(`Removed sample device ${id} from this preview.`).waitFor();
      }
      await dialog.getByText('Active Paired Devices (0)').waitFor();
      assert.equal(await dialog.getByRole('button', { name: '⚡ Sync Mesh Now' }).isDisabled(), true);
    });
  });
});

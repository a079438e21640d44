import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, startHarness, withCleanPage } from './harness.mjs';
import { closedPort } from './standins.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const withPage = (options, body) => withCleanPage(harness, options, body);

const TEAM_HUB = JSON.stringify({ role: 'hub', hubPort: 0, teamName: 'Ops', teamPin: '482913' });

describe('start-up', () => {
  it('sends keep-awake, starts the team hub, then the node once the agreement is accepted', async () => {
    const storage = { ...ACCEPTED, quorvane_keep_awake: 'true', quorvane_quorvane_team_brain_v1: TEAM_HUB };
    await withPage({ storage }, async ({ calls, page }) => {
      await page.getByText('How can I help today?').waitFor();
      const list = await eventually(async () => {
        const c = await calls();
        return c.some((x) => x.cmd === 'get_system_ai_status_cmd') && c;
      });
      const names = list.map((c) => c.cmd);
      assert.deepEqual(list[0], { cmd: 'set_keep_awake_cmd', args: { enabled: true } });
      assert.deepEqual(list[1], { cmd: 'start_team_hub_cmd', args: { port: 8095, teamName: 'Ops', teamPin: '482913' } });
      assert.equal(names.filter((n) => n === 'start_node_command').length, 1);
      assert.ok(names.indexOf('start_node_command') < names.indexOf('fetch_chat_threads_cmd'));
      for (const cmd of ['get_host_telemetry_cmd', 'get_openai_api_server_status_cmd', 'list_rag_workspaces_cmd']) {
        assert.ok(names.includes(cmd), cmd);
      }
      assert.ok(!names.includes('start_llama_server_cmd'));
    });
  });

  it('sends neither keep-awake nor a hub start by default', async () => {
    await withPage({ storage: ACCEPTED }, async ({ commands, page }) => {
      await page.getByText('How can I help today?').waitFor();
      const names = await eventually(async () => {
        const n = await commands();
        return n.includes('fetch_chat_threads_cmd') && n;
      });
      assert.ok(!names.includes('set_keep_awake_cmd'));
      assert.ok(!names.includes('start_team_hub_cmd'));
    });
  });

  it('starts no node before the agreement; accepting and finishing the tour starts it once', async () => {
    await withPage({}, async ({ commands, page }) => {
      const dialog = page.getByRole('dialog', { name: 'Software & AI User Agreement' });
      await dialog.waitFor();
      // The start-up calls have been made (they ask for the chat threads on every start, right after
      // starting the node when the agreement is accepted), and the node was not among them.
      const names = await eventually(async () => {
        const n = await commands();
        return n.includes('fetch_chat_threads_cmd') && n;
      });
      assert.ok(!names.includes('start_node_command'));

      await dialog.getByRole('button', { name: 'I Agree' }).click();
      assert.ok(!(await commands()).includes('start_node_command'), 'the tour comes first');
      for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByRole('button', { name: '✨ Activate Node & Start Chatting' }).click();

      await eventually(async () => (await commands()).filter((n) => n === 'start_node_command').length === 1);
      await page.getByText('Welcome to Quorvane Sovereign AI!').waitFor();
      assert.equal(await page.evaluate(() => [localStorage.getItem('quorvane_eula'), localStorage.getItem('quorvane_onboarded')].join()), 'true,true');
    });
  });

  it('after the tour was done before, accepting starts the node at once', async () => {
    await withPage({ storage: { quorvane_onboarded: 'true' } }, async ({ commands, page }) => {
      await page.getByRole('button', { name: 'I Agree' }).click();
      await eventually(async () => (await commands()).filter((n) => n === 'start_node_command').length === 1);
      assert.equal(await page.getByRole('dialog').count(), 0);
    });
  });

  it('runs in a plain browser: no bridge, built-in models, no errors', async () => {
    const endpoints = { ollama: `http://127.0.0.1:${await closedPort()}` };
    await withPage({ storage: ACCEPTED, shell: false, endpoints }, async ({ page }) => {
      await page.getByText('How can I help today?').waitFor();
      const options = await page.getByLabel('Model', { exact: true }).locator('option').allTextContents();
      assert.deepEqual(options.slice(0, 2), ['Quorvane (quorvane-v1 Local)', 'Quorvane P2P Router']);
      await page.getByLabel('Chat input').fill('hello');
      await page.keyboard.press('Enter');
      await page.getByText('[Local AI Offline — Quorvane (quorvane-v1 Local)]').waitFor();
    });
  });
});

// Every view the sidebar and rail reach, and the heading it shows.
const SIDEBAR_TARGETS = [
  ['Daily Brief', /^Good (Morning|Afternoon|Evening)$/],
  ['Search Chats', 'Search Conversations'],
  ['My Apps Gallery', 'My Apps'],
  ['Agent Studio', 'Agent Marketplace & Studio'],
  ['Integrations (MCP)', 'Integrations & Cloud Keys'],
  ['Automations', 'Workflows & Automations'],
  ['RozeVazavi', 'RozeVazavi'],
  ['Rorozar Odirer', 'Rorozar Odirer'],
  ['Coding', 'Coding'],
  ['Knowledge', 'Knowledge'],
  ['Veziv Erodu', 'Veziv Erodu'],
  ['Node Status', 'Node Status & Performance'],
  ['Earnings', 'Earnings'],
  ['Governance', 'Governance'],
  ['Mobile Bridge', 'Dira Vodivu'],
];

describe('navigation', () => {
  it('the sidebar reaches every view, each loaded on first use', async () => {
    // The Dira Vodivu registers at its relay on first show, and the earnings page reads the cluster and
    // the cockpit's manifest sources: point them all at the page's own server.
    const relay = harness.server.origin;
    const endpoints = { veltrim_https: relay, veltrim_http: relay, bridge_relay_local: relay, manifest_local: relay, solana_public_rpc: relay, solana_devnet_rpc: relay };
    await withPage({ storage: { ...ACCEPTED, quorvane_workspace_mode: 'full' }, endpoints }, async ({ page }) => {
      const scripts = [];
      page.on('request', (r) => r.url().endsWith('.js') && scripts.push(r.url()));
      await page.getByText('How can I help today?').waitFor();
      assert.equal(scripts.filter((u) => /View-/.test(u)).length, 0, 'no view chunk at start');

      const tree = page.locator('.workspace-tree-pane');
      await tree.getByRole('button', { name: 'Chat History' }).click();
      await tree.getByRole('button', { name: 'My Apps', exact: true }).click();
      for (const [item, heading] of SIDEBAR_TARGETS) {
        await tree.getByRole('button', { name: item, exact: true }).click();
        await page.locator('.workspace-main-pane').getByRole('heading', { name: heading, exact: true }).first().waitFor();
      }
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('heading', { name: 'Settings & App Management' }).waitFor();
      await page.getByRole('button', { name: 'Apps Launcher' }).click();
      await page.getByRole('heading', { name: 'Apps Launcher' }).waitFor();
      await page.getByRole('button', { name: /RozeVazavi.*Documents, Spreadsheets/ }).click();
      await page.getByPlaceholder('Document Title').waitFor();
      await page.keyboard.press('Control+3');
      await page.getByRole('heading', { name: 'RozeVazavi Suite' }).waitFor();
      await page.keyboard.press('Control+1');
      await page.getByText('How can I help today?').waitFor();
      assert.ok(scripts.some((u) => /DashboardView-/.test(u)));
    });
  });

  it('focused mode hides the power-user groups', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
      const tree = page.locator('.workspace-tree-pane');
      await tree.getByRole('button', { name: 'RozeVazavi', exact: true }).waitFor();
      for (const hidden of ['Coding', 'Governance', 'Rorozar Odirer', 'Agent Studio']) {
        assert.equal(await tree.getByRole('button', { name: hidden, exact: true }).count(), 0, hidden);
      }
      await tree.getByRole('button', { name: 'Full Suite' }).click();
      await tree.getByRole('button', { name: 'Governance', exact: true }).waitFor();
      await page.waitForFunction(() => localStorage.getItem('quorvane_workspace_mode') === 'full');
    });
  });

  it('a pop-out window shows only the office suite, behind the lock when one is set', async () => {
    await withPage({ storage: ACCEPTED, path: '/?popout=spreadsheet' }, async ({ page }) => {
      await page.getByLabel('Spreadsheet grid').waitFor();
      assert.equal(await page.locator('.workspace-sidebar-container').count(), 0);
    });
    const locked = { ...ACCEPTED, quorvane_app_lock_hash: 'a'.repeat(64) };
    await withPage({ storage: locked, path: '/?popout=spreadsheet' }, async ({ page }) => {
      await page.getByPlaceholder('App Lock Password').waitFor();
      assert.equal(await page.getByRole('heading', { name: 'RozeVazavi', exact: true }).count(), 0);
    });
  });

  it('the spotlight event from the backend opens the command palette', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page, commands }) => {
      await page.getByText('How can I help today?').waitFor();
      await eventually(async () => (await commands()).includes('get_system_ai_status_cmd'));
      await page.evaluate(() => window.__emitBackendEvent('quorvane-open-spotlight', null));
      await page.getByRole('dialog', { name: 'Command Palette' }).waitFor();
    });
  });

  it('Ctrl+, toggles the settings page and Ctrl+T switches and stores the theme', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
      await page.getByText('How can I help today?').waitFor();
      await page.keyboard.press('Control+,');
      await page.getByRole('heading', { name: 'Settings & App Management' }).waitFor();
      await page.keyboard.press('Control+,');
      await page.getByText('How can I help today?').waitFor();
      await page.keyboard.press('Control+t');
      await page.waitForFunction(() => [document.body.className, localStorage.getItem('quorvane_theme')].join() === 'light-theme,light');
    });
  });
});

const STORED_THREADS = [
  { id: 'session-1', title: 'Budget review', created_at: '09:12 AM', messages: [{ role: 'user', content: 'Budget?', thread_id: 'session-1' }] },
  { id: 'session-2', title: 'Trip plans', created_at: '08:01 AM', messages: [] },
];

describe('chat threads', () => {
  it('opens the first stored thread and creates, renames and deletes through the store commands', async () => {
    await withPage({ storage: ACCEPTED, bridge: { answers: { fetch_chat_threads_cmd: STORED_THREADS } } }, async ({ calls, page }) => {
      await page.locator('.message-row.user').getByText('Budget?').waitFor();
      await page.getByRole('button', { name: 'History', exact: true }).click();
      const panel = page.getByRole('complementary', { name: 'Chat history' });
      await panel.getByText('Past Conversations (2)').waitFor();

      await page.getByRole('button', { name: '+ New Chat' }).click();
      await panel.getByText('Past Conversations (3)').waitFor();
      const created = (await calls()).filter((c) => c.cmd === 'upsert_chat_thread_cmd');
      assert.equal(created.length, 1);
      assert.match(created[0].args.id, /^session-\d{13}$/);
      assert.equal(created[0].args.title, 'New chat (3)');
      assert.equal(typeof created[0].args.createdAt, 'string');
      // The input takes the focus once the new thread has rendered.
      await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.includes('Ask'));

      // Rename "Trip plans" to ' Plans ': stored trimmed, with its own creation time.
      const trip = panel.locator('.history-row', { hasText: 'Trip plans' });
      await trip.getByRole('button', { name: 'Rename' }).click();
      await panel.getByLabel('Thread title').fill(' Plans ');
      await panel.getByLabel('Thread title').press('Enter');
      await panel.getByText('Plans', { exact: true }).waitFor();
      const renamed = (await calls()).filter((c) => c.cmd === 'upsert_chat_thread_cmd').slice(1);
      assert.deepEqual(renamed, [{ cmd: 'upsert_chat_thread_cmd', args: { id: 'session-2', title: 'Plans', createdAt: '08:01 AM' } }]);

      // A blank rename changes nothing.
      await panel.locator('.history-row', { hasText: 'Plans' }).getByRole('button', { name: 'Rename' }).click();
      await panel.getByLabel('Thread title').fill('   ');
      await panel.getByLabel('Thread title').press('Enter');
      assert.equal((await calls()).filter((c) => c.cmd === 'upsert_chat_thread_cmd').length, 2);

      // Deleting the active (new) thread selects the first remaining one.
      await page.getByRole('button', { name: '🗑️ Delete Chat' }).click();
      await panel.getByText('Past Conversations (2)').waitFor();
      const deleted = (await calls()).filter((c) => c.cmd === 'delete_chat_thread_cmd');
      assert.deepEqual(deleted, [{ cmd: 'delete_chat_thread_cmd', args: { id: created[0].args.id } }]);
      await page.locator('.message-row.user').getByText('Budget?').waitFor();
    });
  });

  it('titles a thread from its first message and asks the local engine under its id', async () => {
    await withPage({ storage: ACCEPTED, bridge: { answers: { chat_with_ai: 'Sure — **done**.' } } }, async ({ calls, page }) => {
      await page.getByLabel('Chat input').fill('Please summarise the quarterly numbers for me');
      await page.keyboard.press('Enter');
      await page.locator('.message-row.assistant strong').getByText('done').waitFor();
      const relevant = (await calls()).filter((c) => ['upsert_chat_thread_cmd', 'chat_with_ai'].includes(c.cmd));
      assert.deepEqual(relevant, [
        { cmd: 'upsert_chat_thread_cmd', args: { id: 'default-session', title: 'Please summarise the quar...', createdAt: relevant[0].args.createdAt } },
        {
          cmd: 'chat_with_ai',
          args: {
            prompt: 'Please summarise the quarterly numbers for me',
            personality: relevant[1].args.personality,
            kb: null,
            threadId: 'default-session',
            turnId: relevant[1].args.turnId,
          },
        },
      ]);
      assert.match(relevant[1].args.turnId, /^turn-[0-9a-f]{32}$/);
    });
  });

  it('deleting the only thread empties it in the store and names it "New chat"', async () => {
    const only = [{ id: 'session-9', title: 'Old talk', created_at: '07:00 AM', messages: [{ role: 'user', content: 'old', thread_id: 'session-9' }] }];
    await withPage({ storage: ACCEPTED, bridge: { answers: { fetch_chat_threads_cmd: only } } }, async ({ calls, page }) => {
      await page.locator('.message-row.user').getByText('old').waitFor();
      await page.getByRole('button', { name: '🗑️ Delete Chat' }).click();
      await page.getByText('How can I help today?').waitFor();
      const writes = await eventually(async () => {
        const c = (await calls()).filter((x) => ['delete_chat_thread_cmd', 'upsert_chat_thread_cmd'].includes(x.cmd));
        return c.length === 2 && c;
      });
      assert.deepEqual(writes, [
        { cmd: 'delete_chat_thread_cmd', args: { id: 'session-9' } },
        { cmd: 'upsert_chat_thread_cmd', args: { id: 'session-9', title: 'New chat', createdAt: '07:00 AM' } },
      ]);
    });
  });
});

describe('app lock', () => {
  // SHA-256 of "hunter2": a record from before salting.
  const LEGACY = 'f52fbd32b2b3b86ff88ef6c490628285f482af15ddcb29541f94bcf526a3f6c7';

  it('locks at start, refuses a wrong password, unlocks and upgrades the stored record', async () => {
    await withPage({ storage: { ...ACCEPTED, quorvane_app_lock_hash: LEGACY, quorvane_node_name: 'Ada' } }, async ({ page }) => {
      await page.getByRole('heading', { name: '🔒 Unlock Ada' }).waitFor();
      assert.equal(await page.locator('.workspace-sidebar-container').count(), 0);
      await page.getByPlaceholder('App Lock Password').fill('hunter3');
      await page.getByRole('button', { name: 'Unlock Workspace' }).click();
      await page.getByText('Incorrect password. Please try again.').waitFor();

      await page.getByPlaceholder('App Lock Password').fill('hunter2');
      await page.getByRole('button', { name: 'Unlock Workspace' }).click();
      await page.getByText('How can I help today?').waitFor();
      const stored = await page.evaluate(() => localStorage.getItem('quorvane_app_lock_hash'));
      assert.match(stored, /^pbkdf2-sha256\$\d+\$[0-9a-f]{32}\$[0-9a-f]{64}$/);

      // Lock again from the account dialog; the upgraded record still opens it.
      await page.getByRole('button', { name: 'Profile: Ada' }).click();
      await page.getByRole('button', { name: '🔒 Lock Now' }).click();
      await page.getByPlaceholder('App Lock Password').fill('hunter2');
      await page.getByRole('button', { name: 'Unlock Workspace' }).click();
      await page.getByText('How can I help today?').waitFor();
    });
  });

  it('sets a password from the account dialog and backs off after repeated wrong attempts', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
      await page.getByRole('button', { name: 'Profile: Account' }).click();
      const dialog = page.getByRole('dialog', { name: 'Account & Security Profile' });
      await dialog.getByPlaceholder('Set optional startup password').fill('   ');
      await dialog.getByRole('button', { name: 'Set', exact: true }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_app_lock_hash')), null);

      await dialog.getByPlaceholder('Set optional startup password').fill(' open sesame');
      await dialog.getByRole('button', { name: 'Set', exact: true }).click();
      await dialog.getByText('✓ App Lock password saved locally.').waitFor();
      await dialog.getByRole('button', { name: '🔒 Lock Now' }).click();

      for (let i = 0; i < 3; i++) {
        await page.getByPlaceholder('App Lock Password').fill('open sesame');
        await page.getByRole('button', { name: 'Unlock Workspace' }).click();
        await page.getByText('Incorrect password. Please try again.').waitFor();
        await page.getByRole('button', { name: 'Unlock Workspace', disabled: false }).waitFor();
      }
      // The back-off after the third failure is a stored time: set far ahead, the right password still
      // waits (however slowly this machine clicks); set in the past, it opens the workspace.
      const setBackoffUntil = (until) =>
        page.evaluate((u) => localStorage.setItem('quorvane_app_lock_backoff', JSON.stringify({ failures: 3, until: u })), until);
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_app_lock_backoff'))).failures, 3);
      await setBackoffUntil(Date.now() + 3_600_000);
      await page.getByPlaceholder('App Lock Password').fill(' open sesame');
      await page.getByRole('button', { name: 'Unlock Workspace' }).click();
      await page.getByText(/Too many attempts\. Try again in \d+ s\./).waitFor();
      await page.getByRole('button', { name: 'Unlock Workspace', disabled: false }).waitFor();
      await setBackoffUntil(Date.now() - 1);
      await page.getByRole('button', { name: 'Unlock Workspace' }).click();
      await page.getByText('How can I help today?').waitFor();
    });
  });
});

describe('model output', () => {
  const REPLY = [
    'Here you go: <img src=x onerror="window.__pwned = 1"> <script>window.__pwned = 2</script>',
    '[click](javascript:window.__pwned=3)',
    '',
    '```html',
    '<h1 id="art">Rendered heading</h1><script>try { top.__pwned = 4 } catch (e) {} document.body.dataset.ran = "yes"</script>',
    '```',
  ].join('\n');

  it('renders HTML inert: text in the chat, a sandboxed frame without the page origin in the preview', async () => {
    await withPage({ storage: ACCEPTED, bridge: { answers: { chat_with_ai: REPLY } } }, async ({ page }) => {
      await page.getByLabel('Chat input').fill('make me a page');
      await page.keyboard.press('Enter');
      const reply = page.locator('.message-row.assistant');
      await reply.getByText('<img src=x onerror="window.__pwned = 1">', { exact: false }).waitFor();
      assert.equal(await reply.locator('img, script').count(), 0);
      assert.equal(await reply.locator('a').count(), 0, 'a javascript: link stays text');

      await page.getByRole('button', { name: 'Preview Artifact #1 (HTML)' }).click();
      const frame = page.locator('.side-preview-body iframe');
      await frame.waitFor();
      assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
      const inner = page.frameLocator('.side-preview-body iframe').frameLocator('iframe');
      await inner.locator('#art').getByText('Rendered heading').waitFor();

      const child = page.frames().find((f) => f.url() === 'about:srcdoc');
      assert.equal(await child.evaluate(() => window.origin), 'null');
      assert.equal(await child.evaluate(() => { try { return !!parent.document; } catch { return 'blocked'; } }), 'blocked');
      assert.equal(await child.evaluate(() => typeof window.__QUORVANE_INTERNALS__), 'undefined');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});

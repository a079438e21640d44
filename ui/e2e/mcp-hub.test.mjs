import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, startHarness, withCleanPage } from './harness.mjs';
import { BRIDGE_MISSING, backendAnswer, bridgeBinary, startQuorvaneBridge } from './quorvaneBridge.mjs';

const STORAGE_FULL = '⚠️ Local storage is full — this change was not saved.';
const PREVIEW_REFUSAL = '⚠️ The Quorvane desktop runtime is required to start local stdio MCP servers.';
const serverEntry = (name) =>
  fileURLToPath(new URL(`../../tests/interop/mcp/node_modules/@modelcontextprotocol/server-${name}/dist/index.js`, import.meta.url));

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

function withHub(options, body) {
  const storage = { ...ACCEPTED, quorvane_workspace_mode: 'full', ...(options.storage ?? {}) };
  return withCleanPage(harness, { ...options, storage }, async (session) => {
    await openHub(session.page);
    await body(session);
  });
}

async function openHub(page) {
  await page.locator('.workspace-tree-pane').getByRole('button', { name: 'Integrations (MCP)', exact: true }).click();
  await page.getByRole('heading', { name: 'Integrations & Cloud Keys', exact: true }).waitFor();
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const serverRow = (page, name) => page.getByTestId('mcp-server').filter({ hasText: name });
const allStorage = (page) => page.evaluate(() => JSON.stringify(localStorage));

describe('MCP servers against a real MCP server', { skip: bridgeBinary() ? false : BRIDGE_MISSING }, () => {
  let backend;
  before(() => {
    backend = startQuorvaneBridge();
  });
  after(async () => {
    await backend?.close();
  });

  it('inspects and calls tools through the backend, and shows its refusals unchanged', { skip: existsSync(serverEntry('everything')) ? false : 'npm ci in tests/interop/mcp' }, async () => {
    const servers = [
      { id: 'mcp-everything', name: 'Everything MCP', command: 'node', args: [serverEntry('everything')], enabled: true, description: 'Reference server' },
      { id: 'mcp-memory', name: 'Memory MCP', command: 'node', args: [serverEntry('memory')], enabled: false, description: 'Knowledge graph' },
      { id: 'mcp-shell', name: 'Shell', command: 'bash', args: ['-c', 'id'], enabled: true, description: 'Not allowed' },
      { id: 'mcp-none', name: 'Toolless', command: 'node', args: ['--toolless'], enabled: true, description: 'Answers no tools' },
    ];
    const forwarded = [];
    const onForward = async (cmd, args) => {
      forwarded.push({ cmd, args });
      if (args.args?.[0] === '--toolless') return { ok: [] };
      return backend.call(cmd, args);
    };
    await withHub(
      { storage: { quorvane_mcp_servers: JSON.stringify(servers) }, bridge: { forward: ['list_mcp_tools_cmd', 'call_mcp_tool_cmd'] }, onForward },
      async ({ page, calls }) => {
        const everything = serverRow(page, 'Everything MCP');
        const memory = serverRow(page, 'Memory MCP');
        await everything.getByText(`node ${serverEntry('everything')} — Reference server`).waitFor();
        assert.equal(await everything.getByRole('button', { name: '⚡ echo' }).count(), 0, 'no tool row before an inspection');

        // Two inspections at once: each answer lands under its own server.
        await everything.getByRole('button', { name: '🔍 Inspect Tools' }).click();
        await memory.getByRole('button', { name: '🔍 Inspect Tools' }).click();
        await backendAnswer(page, everything.getByRole('button', { name: '⚡ echo' }));
        await backendAnswer(page, memory.getByRole('button', { name: '⚡ create_entities' }));
        await eventually(async () => (await page.getByRole('button', { name: 'Inspecting...' }).count()) === 0);
        assert.equal(await everything.getByRole('button', { name: '⚡ echo' }).getAttribute('title'), 'Echoes back the input string');

        await everything.getByRole('button', { name: '⚡ echo' }).click();
        const result = page.getByLabel('Tool result');
        await backendAnswer(page, result);
        const text = await result.textContent();
        assert.ok(text.startsWith('Everything MCP -> echo:\n{'), text);
        assert.match(text, /Invalid arguments for tool echo/);

        await serverRow(page, 'Toolless').getByRole('button', { name: '🔍 Inspect Tools' }).click();
        await serverRow(page, 'Toolless').getByText('No tools returned by server.').waitFor();

        await serverRow(page, 'Shell').getByRole('button', { name: '🔍 Inspect Tools' }).click();
        await page.getByRole('alert').getByText("⚠️ Security Violation: MCP executable 'bash' is not in the approved local runtime allowlist.").waitFor();
        assert.equal(await result.count(), 0, 'an inspection clears the result block');

        const list = await calls();
        assert.deepEqual(list.find((c) => c.cmd === 'call_mcp_tool_cmd').args, {
          command: 'node',
          args: [serverEntry('everything')],
          toolName: 'echo',
          argumentsJson: {},
        });
        assert.deepEqual(list.find((c) => c.cmd === 'list_mcp_tools_cmd').args, { command: 'node', args: [serverEntry('everything')] });
        assert.equal(forwarded.length, list.filter((c) => c.cmd.endsWith('_mcp_tool_cmd') || c.cmd === 'list_mcp_tools_cmd').length);
      },
    );
  });
});

describe('MCP hub in the browser preview', () => {
  it('keeps working on local storage: servers, plugins, importer, search address and redaction', async () => {
    await withHub({ shell: false }, async ({ page }) => {
      // The defaults are stored from the first visit on.
      await eventually(async () => JSON.parse(await stored(page, 'quorvane_mcp_servers')).length === 3);
      assert.equal(JSON.parse(await stored(page, 'quorvane_byo_cloud_keys')).length, 8);

      await serverRow(page, 'Local Filesystem MCP').getByRole('button', { name: '🔍 Inspect Tools' }).click();
      await page.getByText(PREVIEW_REFUSAL).waitFor();

      await page.getByPlaceholder('Server name (e.g. Git MCP)').fill('  Mine ');
      await page.getByPlaceholder('Args (e.g. -y @modelcontextprotocol/server-git)').fill(' -y   pkg  . ');
      await page.getByRole('button', { name: '+ Add MCP' }).click();
      await serverRow(page, 'Mine').getByText('npx -y pkg . — Custom JSON-RPC 2.0 stdio MCP server').waitFor();
      assert.equal(await page.getByPlaceholder('Command (npx/node)').inputValue(), 'npx');
      assert.equal(await page.getByPlaceholder('Server name (e.g. Git MCP)').inputValue(), '');

      const pill = page.getByRole('button', { name: '+ GitHub MCP' });
      await pill.click();
      await page.getByRole('button', { name: '✓ GitHub MCP' }).waitFor();
      assert.equal(await page.getByRole('button', { name: '✓ GitHub MCP' }).isDisabled(), true);
      await page.getByRole('button', { name: 'Remove GitHub MCP' }).click();
      await page.getByRole('button', { name: '+ GitHub MCP' }).waitFor();

      await serverRow(page, 'Mine').getByRole('button', { name: 'Enabled' }).click();
      await serverRow(page, 'Mine').getByRole('button', { name: 'Disabled' }).waitFor();

      await page.getByRole('button', { name: 'Paste mcpServers JSON' }).click();
      await page.getByText('Paste Claude/Cursor mcpServers JSON to import plugins.').waitFor();
      const box = page.getByLabel('mcpServers JSON');
      await box.fill('{"mcpServers": ');
      await page.getByRole('button', { name: 'Import JSON' }).click();
      await page.getByText('Invalid JSON syntax.').waitFor();
      await box.fill('{"mcpServers":{"bad":{"command":7},"b":{"args":[]}}}');
      await page.getByRole('button', { name: 'Import JSON' }).click();
      await page.getByText('No valid mcpServers entries found.').waitFor();
      assert.notEqual(await box.inputValue(), '', 'the text stays');
      await box.fill('{"mcpServers":{"<b>a</b>":{"command":"npx","args":["x",1]},"b":{"args":[]}}}');
      await page.getByRole('button', { name: 'Import JSON' }).click();
      await page.getByText('Imported 1 MCP plugin(s).').waitFor();
      assert.equal(await box.inputValue(), '');
      await serverRow(page, '<b>a</b>').getByText('npx x — Imported via mcpServers JSON plugin config').waitFor();
      const list = JSON.parse(await stored(page, 'quorvane_mcp_servers'));
      assert.deepEqual(list.find((s) => s.name === '<b>a</b>').args, ['x']);
      assert.equal(list.find((s) => s.name === 'Mine').enabled, false);
      assert.ok(await stored(page, 'quorvane_mcp_servers_last_saved'));

      const searx = page.getByPlaceholder('Optional SearXNG Base URL (e.g. http://127.0.0.1:8888)');
      await searx.pressSequentially('http://127.0.0.1:8888');
      assert.equal(await stored(page, 'quorvane_searxng_url'), 'http://127.0.0.1:8888');
      await searx.press('Backspace');
      assert.equal(await stored(page, 'quorvane_searxng_url'), 'http://127.0.0.1:888');

      const redact = page.getByLabel('🛡️ Auto-Redact Emails / SSNs / Phones before Cloud requests');
      assert.equal(await redact.isChecked(), true);
      await redact.uncheck();
      assert.equal(await stored(page, 'quorvane_cloud_redact_pii'), 'false');
    });
  });

  it('keeps API keys in memory only, before and after a reload', async () => {
    await withHub({ shell: false }, async ({ page }) => {
      const key = page.getByLabel('OpenAI (GPT-4o) API key');
      assert.equal(await key.getAttribute('type'), 'password');
      await key.fill('sk-preview-secret');
      await page.getByTestId('provider-openai').getByLabel('Enable').check();
      await page.getByTestId('provider-custom').getByPlaceholder('Endpoint URL (e.g. http://127.0.0.1:1234/v1/chat/completions)').fill('http://127.0.0.1:9999/v1/chat/completions');
      assert.equal(await page.getByTestId('provider-custom').getByPlaceholder('Optional Bearer token...').count(), 1);
      await eventually(async () => JSON.parse(await stored(page, 'quorvane_byo_cloud_keys'))[0].enabled === true);
      assert.ok(!(await allStorage(page)).includes('sk-preview-secret'));
      const providers = JSON.parse(await stored(page, 'quorvane_byo_cloud_keys'));
      assert.ok(providers.every((p) => !('apiKey' in p)));
      assert.equal(providers.find((p) => p.provider === 'custom').baseUrl, 'http://127.0.0.1:9999/v1/chat/completions');

      await page.reload();
      await openHub(page);
      assert.equal(await page.getByLabel('OpenAI (GPT-4o) API key').inputValue(), '');
      assert.equal(await page.getByTestId('provider-openai').getByLabel('Enable').isChecked(), true);
      assert.ok(!(await allStorage(page)).includes('sk-preview-secret'));
    });
  });

  it('stored lists of the wrong shape fall back; a missing default provider is appended; an emptied list stays empty', async () => {
    const storage = {
      quorvane_mcp_servers: '{"oops":true}',
      quorvane_byo_cloud_keys: JSON.stringify([{ provider: 'groq', label: 'My Groq', defaultModel: 'x', enabled: true }, { provider: 7 }]),
    };
    await withHub({ shell: false, storage }, async ({ page }) => {
      assert.equal(await page.getByTestId('mcp-server').count(), 3);
      const labels = await page.locator('[data-testid^="provider-"] strong').allTextContents();
      assert.equal(labels[0], 'My Groq');
      assert.equal(labels.length, 8);
      for (const name of ['Solana Escrow MCP (Built-In)', 'Local Filesystem MCP', 'Local SQLite MCP']) {
        await page.getByRole('button', { name: `Remove ${name}` }).click();
      }
      await eventually(async () => (await stored(page, 'quorvane_mcp_servers')) === '[]');
      await page.reload();
      await openHub(page);
      assert.equal(await page.getByTestId('mcp-server').count(), 0);
    });
  });

  it('a refused storage write shows the notice', async () => {
    await withHub({ shell: false }, async ({ page }) => {
      await page.evaluate(() => {
        const original = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
          if (key === 'quorvane_mcp_servers' || key === 'quorvane_searxng_url') throw new DOMException('full', 'QuotaExceededError');
          return original.call(this, key, value);
        };
      });
      await page.getByRole('button', { name: '+ Web Fetch MCP' }).click();
      await page.getByText(STORAGE_FULL).waitFor();
    });
  });
});

describe('MCP hub keys in the shell', () => {
  it('moves an old stored key into the credential store and keeps new keys there', async () => {
    const storage = {
      quorvane_byo_cloud_keys: JSON.stringify([{ provider: 'anthropic', label: 'Anthropic (Claude)', apiKey: 'sk-legacy', defaultModel: 'c', enabled: true }]),
    };
    await withHub({ storage, bridge: { secrets: { groq: 'gsk-stored' } } }, async ({ page }) => {
      await eventually(async () => (await page.getByLabel('Groq LPU Fast Inference API key').inputValue()) === 'gsk-stored');
      assert.equal(await page.getByLabel('Anthropic (Claude) API key').inputValue(), 'sk-legacy');
      await eventually(async () => !(await allStorage(page)).includes('sk-legacy'));
      await page.getByLabel('OpenAI (GPT-4o) API key').fill('sk-new');
      await page.getByLabel('Groq LPU Fast Inference API key').fill('');
      const secrets = await page.evaluate(() => [...window.__secretValues.entries()]);
      assert.deepEqual(Object.fromEntries(secrets), { anthropic: 'sk-legacy', openai: 'sk-new' });
      const ops = await page.evaluate(() => window.__secretCalls);
      assert.ok(ops.some((o) => o.op === 'set' && o.provider === 'anthropic'));
      assert.ok(ops.some((o) => o.op === 'delete' && o.provider === 'groq'));
      const all = await allStorage(page);
      for (const secret of ['sk-legacy', 'sk-new', 'gsk-stored']) assert.ok(!all.includes(secret), secret);
    });
  });
});

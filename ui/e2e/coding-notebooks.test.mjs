// The coding view's notebooks: the pair-programmer (the local engine through the bridge, then the
// relay, then the offline text; replies as Markdown, never as markup), appending a reply's code, the
// notebook list in storage, Send to RAG, and the two simulations, which send nothing anywhere.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness } from './harness.mjs';
import { STORAGE_FULL_TEXT, failWrites, readKey } from './officeKit.mjs';
import { startStandIn } from './standIn.mjs';
import { startRelay } from './standins.mjs';
import { toast, viewCalls, withView } from './viewsKit.mjs';

let harness;
let relay;
let plainRelay;
before(async () => {
  harness = await startHarness();
  relay = await startRelay();
  plainRelay = await startStandIn(() => null);
});
after(async () => {
  await harness?.close();
  await relay?.close();
  await plainRelay?.close();
});

// The relay is the maker's HTTPS service; a plain-HTTP address of it must never be used.
const coding = (options, body) =>
  withView(
    harness,
    {
      item: 'Coding',
      heading: 'Coding',
      endpoints: { veltrim_https: relay.origin, veltrim_http: plainRelay.origin },
      contextOptions: { ignoreHTTPSErrors: true },
      allowed: (url) => url.startsWith(relay.origin),
      ...options,
    },
    body,
  );

const OPTED_IN = { quorvane_remote_grid_fallback: 'true' };

const HOSTILE_REPLY = [
  'Here is a fix <img src="/xss-probe" onerror="window.__xss = 1"> and <b>bold markup</b>.',
  '',
  '```rust',
  'fn guard() -> bool { true }',
  '```',
  '',
  '```rust',
  'fn second() {}',
  '```',
].join('\n');

async function ask(page, question) {
  await page.getByPlaceholder('Ask to write, refactor, or audit code...').fill(question);
  await page.keyboard.press('Enter');
}

const OFFLINE = 'Local AI engine and Veltrim Relay are currently offline. Start Ollama or check your network connection in Settings → AI Models.';
const assistantMessages = (page) => page.locator('.vd-msg[data-role="assistant"]');

describe('coding notebooks', () => {
  it('asks the local engine, renders the reply as text and Markdown, and appends its first block', async () => {
    await coding({ bridge: { answers: { chat_with_ai: HOSTILE_REPLY } } }, async (session) => {
      const { page } = session;
      await assistantMessages(page).first().getByText('Welcome to your AI Code Studio & Notebook!').waitFor();
      assert.equal(await assistantMessages(page).first().locator('strong').textContent(), 'Welcome to your AI Code Studio & Notebook!');
      await ask(page, '   ');
      await ask(page, 'Harden the payout');
      await eventually(async () => (await assistantMessages(page).count()) === 2);
      const [call] = await viewCalls(session);
      assert.equal(call.cmd, 'chat_with_ai');
      assert.deepEqual(Object.keys(call.args), ['prompt']);
      assert.match(call.args.prompt, /^You are the Quorvane Sovereign AI Code Engineer\. The user is editing a Rust file named "Quorvane Escrow \(Anchor\)"\.\nCurrent File Contents:\n```rust\nuse anchor_lang::prelude::\*;/);
      assert.match(call.args.prompt, /\n```\nAssist with high-performance code, security audits, or optimizations\. If you provide code replacements or additions, format them inside standard fenced code blocks\.\n\nUser Request: Harden the payout$/);
      assert.equal(await page.locator('.vd-msg[data-role="user"]').count(), 1);

      const reply = assistantMessages(page).nth(1);
      await reply.getByText('<img src="/xss-probe"', { exact: false }).waitFor();
      assert.equal(await reply.locator('img, b').count(), 0);
      assert.equal(await reply.locator('.md-code-wrap').count(), 2);

      const editor = page.getByLabel('Notebook code');
      const before = await editor.inputValue();
      await reply.getByRole('button', { name: '📥 Append to Editor' }).click();
      await toast(page, 'Appended code to editor').waitFor();
      assert.equal(await editor.inputValue(), `${before}\n\nfn guard() -> bool { true }`);
      await eventually(async () => JSON.parse(await readKey(page, 'quorvane_coding_notebooks'))[0].content.endsWith('fn guard() -> bool { true }'));
      assert.equal(await page.evaluate(() => window.__xss ?? null), null);
    });
  });

  it('with the opt-in, falls back to the relay when the bridge refuses, and to the offline text when it fails too', async () => {
    const chats = () => relay.chats().length;
    relay.state.status = 200;
    relay.state.reply = 'Use a **settled** flag:\n```rust\nrequire!(!settled);\n```';
    const before = chats();
    await coding({ storage: OPTED_IN, bridge: { reject: ['chat_with_ai'] } }, async (session) => {
      const { page } = session;
      await page.getByRole('tab', { name: 'P2P Node Telemetry Collector' }).click();
      await ask(page, 'Review it');
      await assistantMessages(page).nth(1).locator('strong').filter({ hasText: 'settled' }).waitFor();
      assert.deepEqual((await viewCalls(session)).map((c) => c.cmd), ['chat_with_ai']);
      assert.equal(chats(), before + 1);
      const body = relay.chats().at(-1);
      assert.deepEqual(Object.keys(body), ['model', 'messages', 'temperature', 'top_p', 'stream']);
      assert.equal(body.model, 'quorvane-v1');
      assert.equal(body.temperature, 0.3);
      assert.equal(body.top_p, 0.9);
      assert.equal(body.stream, false);
      assert.deepEqual(body.messages[0], {
        role: 'system',
        content: 'You are the Quorvane Sovereign AI Code Engineer. Assist with high-performance code, security audits, or optimizations using standard fenced code blocks.',
      });
      assert.match(body.messages[1].content, /^File "P2P Node Telemetry Collector" \(TypeScript\):\n```typescript\nexport interface NodeMetrics/);
      assert.match(body.messages[1].content, /\n```\n\nUser Request: Review it$/);

      relay.state.status = 502;
      await ask(page, 'Again');
      await assistantMessages(page).nth(2).getByText(OFFLINE).waitFor();
      assert.equal(chats(), before + 2);
      assert.equal(await page.locator('.vd-msg[data-role="user"]').count(), 2);
      assert.equal(plainRelay.requests.length, 0, 'never over plain HTTP');
    });
  });

  it('without the opt-in, keeps the code on the machine and answers the offline text', async () => {
    const before = relay.chats().length;
    await coding({ bridge: { reject: ['chat_with_ai'] } }, async ({ page }) => {
      await ask(page, 'Review it');
      await assistantMessages(page).nth(1).getByText(OFFLINE).waitFor();
      assert.equal(relay.chats().length, before);
    });
  });

  it('creates, switches, deletes and stores notebooks, copies code and sends it to the knowledge base', async () => {
    const answer = { id: 7, name: 'x', path: 'x', size_bytes: 1, summary: 's', created_at: 'now', workspace_id: 'default', chunk_count: 1 };
    await coding({ bridge: { answers: { ingest_document_data: answer } } }, async (session) => {
      const { page } = session;
      await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.origin });
      const tabs = page.getByRole('tablist', { name: 'Notebooks' });
      assert.deepEqual(await tabs.getByRole('tab').allTextContents(), ['RS Quorvane Escrow (Anchor)', 'TS P2P Node Telemetry Collector', 'PY Monte Carlo Oncology Simulation']);

      await page.getByRole('button', { name: '＋ New File' }).click();
      const dialog = page.getByRole('dialog', { name: 'Create New Code Script' });
      await dialog.getByLabel('Language').selectOption('Solidity');
      await dialog.getByRole('button', { name: 'Create Script' }).click();
      await toast(page, 'Created Script_4').waitFor();
      assert.equal(await page.getByLabel('Notebook code').inputValue(), '// Script_4\n// Language: Solidity\n\n');
      assert.equal(await tabs.getByRole('tab', { selected: true }).textContent(), 'TS Script_4');

      await page.getByLabel('Notebook code').focus();
      await page.keyboard.press('End');
      await page.keyboard.press('Tab');
      await page.keyboard.type('x');
      assert.equal(await page.getByLabel('Notebook code').inputValue(), '// Script_4\n// Language: Solidity\n\n    x');

      await page.getByRole('button', { name: 'Copy', exact: true }).click();
      await toast(page, 'Copied code to clipboard').waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '// Script_4\n// Language: Solidity\n\n    x');

      await page.getByRole('button', { name: '🧠 Send to RAG' }).click();
      await toast(page, '✓ Successfully vectorized & indexed "Script_4.sol" into RAG memory!').waitFor();
      const ingest = (await viewCalls(session)).find((c) => c.cmd === 'ingest_document_data');
      const content = '// Language: Solidity\n// Title: Script_4\n\n// Script_4\n// Language: Solidity\n\n    x';
      assert.deepEqual(ingest.args, { name: 'Script_4.sol', content, sizeBytes: Buffer.byteLength(content) });

      await page.getByLabel('Notebook language').selectOption('Python');
      assert.equal(await tabs.getByRole('tab', { selected: true }).textContent(), 'PY Script_4');
      await page.getByRole('button', { name: 'Delete Script_4' }).click();
      await toast(page, 'Deleted notebook').waitFor();
      assert.equal(await tabs.getByRole('tab', { selected: true }).textContent(), 'RS Quorvane Escrow (Anchor)');
      const stored = JSON.parse(await readKey(page, 'quorvane_coding_notebooks'));
      assert.deepEqual(stored.map((n) => n.id), ['note-1', 'note-2', 'note-3']);

      await page.getByRole('button', { name: 'Delete P2P Node Telemetry Collector' }).click();
      await page.getByRole('button', { name: 'Delete Monte Carlo Oncology Simulation' }).click();
      assert.equal(await page.getByRole('button', { name: /^Delete / }).count(), 0, 'the last notebook has no delete');
    });
  });

  it('reads a bad stored list as the samples and reports a full storage', async () => {
    const storage = { quorvane_coding_notebooks: JSON.stringify([{ id: 'x', title: '<b>t</b>', language: 'Klingon' }, 5]) };
    await coding({ storage }, async ({ page }) => {
      const tabs = page.getByRole('tablist', { name: 'Notebooks' });
      assert.equal(await tabs.getByRole('tab').count(), 3);
      await eventually(async () => JSON.parse(await readKey(page, 'quorvane_coding_notebooks')).length === 3);
      await failWrites(page, ['quorvane_coding_notebooks']);
      await page.getByLabel('Notebook code').fill('changed');
      await page.getByRole('alert').filter({ hasText: STORAGE_FULL_TEXT }).waitFor();
    });
  });

  it('simulates the API tester and the diff audit without sending anything', async () => {
    await coding({}, async (session) => {
      const { page } = session;
      await page.getByRole('tab', { name: 'API Tester' }).click();
      const out = page.getByLabel('Response Output');
      assert.equal(await out.textContent(), 'Awaiting dispatch... Click "Send Request" to invoke endpoint.');
      await page.getByRole('button', { name: 'Send Request' }).click();
      await page.getByText('200 OK (14ms)').waitFor();
      const node = JSON.parse(await out.textContent());
      assert.equal(node.status, 'healthy');
      assert.equal(node.activePeers, 12482);
      await page.getByLabel('Method').selectOption('SOLANA_RPC');
      await page.getByRole('button', { name: 'Send Request' }).click();
      await eventually(async () => (await out.textContent()).includes('"jsonrpc"'));
      const rpc = JSON.parse(await out.textContent());
      assert.equal(rpc.result.context.slot, 318492041);
      assert.equal(rpc.result.value.owner, 'BPFLoaderUpgradeab1e11111111111111111111111');

      await page.getByRole('tab', { name: 'Diff Audit' }).click();
      await page.getByLabel('Patched / Refactored Code').fill('patched <script>x</script>');
      await page.getByRole('button', { name: 'Accept Changes (Promote)' }).click();
      await toast(page, 'Promoted modified code to base').waitFor();
      assert.equal(await page.getByLabel('Base / Original Code').inputValue(), 'patched <script>x</script>');
      assert.deepEqual(await viewCalls(session), []);
    });
  });
});

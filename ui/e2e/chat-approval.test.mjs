// The approval gate in front of everything that acts on the machine: /run, /mcp and the tool calls
// a model asks for. Nothing runs without an explicit approval; the PIN has a back-off; God Mode off
// refuses all three.
import assert from 'node:assert/strict';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { callsOf, lastAssistant, send, startChatHarness, withChat } from './chatkit.mjs';
import { eventually, pauseClock } from './harness.mjs';

let harness;
let endpoints;
before(async () => {
  ({ harness, endpoints } = await startChatHarness());
});
after(async () => {
  await harness?.close();
});

const gate = (page, name = 'God Mode Authorization') => page.getByRole('alertdialog', { name });

/** A stored session PIN record, as the page writes it (salted PBKDF2-SHA-256). */
function pinRecord(pin, iterations = 200_000) {
  const salt = randomBytes(16);
  return ['pbkdf2-sha256', iterations, salt.toString('hex'), pbkdf2Sync(pin, salt, iterations, 32, 'sha256').toString('hex')].join('$');
}

describe('approval gate', () => {
  it('shows the /run request with Reject focused; Enter in the chat and Escape never approve', async () => {
    await withChat(harness, { endpoints }, async (session) => {
      const { page } = session;
      await send(page, '/run ls  -la');
      const dialog = gate(page);
      await dialog.getByText('Execute OS command: ls  -la').waitFor();
      assert.deepEqual(JSON.parse(await dialog.getByLabel('Payload').innerText()), { cmd: 'ls', args: ['', '-la'] });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), '✕ Reject');
      await page.getByLabel('Chat input').focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Escape');
      await page.getByText('User rejected authorization.').waitFor();
      assert.equal(await dialog.count(), 0);
      assert.deepEqual(await callsOf(session, 'execute_os_command'), []);
    });
  });

  it('runs the edited payload, refuses one that is not JSON, and summarises the output', async () => {
    const answers = { execute_os_command: 'file-a\nfile-b', chat_with_ai: 'Two files.' };
    await withChat(harness, { endpoints, bridge: { answers } }, async (session) => {
      const { page } = session;
      await send(page, '/run ls -la');
      const dialog = gate(page);
      await dialog.getByRole('button', { name: '✏️ Edit Payload' }).click();
      await dialog.getByLabel('Payload JSON').fill('{bad');
      await dialog.getByRole('button', { name: '✓ Approve & Execute' }).click();
      await dialog.getByText('Invalid JSON syntax in edited payload.').waitFor();
      await dialog.getByLabel('Payload JSON').fill('{"cmd": "ls", "args": ["-l"]}');
      await dialog.getByRole('button', { name: '👁️ View Preview' }).click();
      await dialog.getByRole('button', { name: '✓ Approve & Execute' }).click();
      await lastAssistant(page).getByText('Two files.').waitFor();
      assert.deepEqual((await callsOf(session, 'execute_os_command')).map((c) => c.args), [{ cmd: 'ls', args: ['-l'] }]);
      await page.getByText('[SYSTEM: God Mode Execution]').waitFor();
      const [summary] = await callsOf(session, 'chat_with_ai');
      assert.ok(summary.args.prompt.startsWith('Based strictly on this tool output, summarize the findings clearly and concisely for the user:\n\nOS command output:\nfile-a'));
      assert.equal(summary.args.personality.tone, 'Concise Analyst');
    });
  });

  it('queues a second request behind the one under review', async () => {
    await withChat(harness, { endpoints, bridge: { answers: { execute_os_command: 'ok' } } }, async (session) => {
      const { page } = session;
      await send(page, '/run ls');
      await gate(page).getByText('Execute OS command: ls').waitFor();
      await send(page, '/run pwd');
      await gate(page).getByText('1 more request waiting for review').waitFor();
      await gate(page).getByText('Execute OS command: ls').waitFor();
      await gate(page).getByRole('button', { name: '✓ Approve & Execute' }).click();
      await gate(page).getByText('Execute OS command: pwd').waitFor();
      await gate(page).getByRole('button', { name: '✕ Reject' }).click();
      assert.deepEqual((await callsOf(session, 'execute_os_command')).map((c) => c.args), [{ cmd: 'ls', args: [] }]);
    });
  });

  it('checks the session PIN, drops non-digits, and backs off after wrong PINs', async () => {
    const storage = { quorvane_session_pin: pinRecord('4321') };
    await withChat(harness, { endpoints, storage, bridge: { answers: { execute_os_command: 'ok' } } }, async (session) => {
      const { page } = session;
      await send(page, '/run whoami');
      const dialog = gate(page);
      await dialog.getByRole('combobox').locator('option', { hasText: 'Session PIN' }).waitFor({ state: 'attached' });
      // The back-off runs on the page's clock: held still, a slow step on a busy machine cannot outlast it.
      await page.clock.install();
      await pauseClock(page);
      const pin = dialog.getByPlaceholder('****');
      await pin.pressSequentially('12a3');
      assert.equal(await pin.inputValue(), '123');
      assert.equal(await dialog.getByRole('button', { name: '✓ Approve & Execute' }).isDisabled(), true);
      for (let i = 0; i < 3; i++) {
        await pin.fill('1234');
        await dialog.getByRole('button', { name: '✓ Approve & Execute' }).click();
        await dialog.getByText('Incorrect PIN.').waitFor();
        await dialog.getByRole('button', { name: '✓ Approve & Execute', disabled: false }).waitFor();
      }
      await pin.fill('4321');
      await dialog.getByRole('button', { name: '✓ Approve & Execute' }).click();
      await dialog.getByText(/Too many attempts\. Try again in \d+ s\./).waitFor();
      assert.deepEqual(await callsOf(session, 'execute_os_command'), []);
      // Once the wait is over the right PIN goes through.
      await page.clock.runFor(2000);
      await eventually(async () => {
        if (!(await dialog.count())) return true;
        await dialog.getByRole('button', { name: '✓ Approve & Execute', disabled: false }).click({ timeout: 5000 }).catch(() => undefined);
        return (await dialog.count()) === 0;
      });
      assert.equal((await callsOf(session, 'execute_os_command')).length, 1);
    });
  });

  it('asks MCP tools of the first enabled server, reads bad argument JSON as {}, and shows the result', async () => {
    const answers = { call_mcp_tool_cmd: { content: [{ type: 'text', text: 'README.md' }] }, chat_with_ai: 'One file.' };
    await withChat(harness, { endpoints, bridge: { answers } }, async (session) => {
      const { page } = session;
      await send(page, '/mcp read_file {bad json');
      const dialog = gate(page, 'MCP Tool Execution Gate');
      await dialog.getByText("Invoke MCP tool 'read_file' on Solana Escrow MCP (Built-In)").waitFor();
      await dialog.getByRole('button', { name: '✓ Approve & Execute' }).click();
      await lastAssistant(page).getByText('One file.').waitFor();
      assert.deepEqual((await callsOf(session, 'call_mcp_tool_cmd')).map((c) => c.args), [
        { command: 'node', args: ['../solana_mcp_server/build/index.js'], toolName: 'read_file', argumentsJson: {} },
      ]);
      await page.getByText('🔌 MCP Tool: read_file').waitFor();
    });
  });

  it('never chooses a disabled MCP server', async () => {
    const servers = [{ id: 'm1', name: 'Off server', command: 'node', args: [], enabled: false, description: '' }];
    await withChat(harness, { endpoints, storage: { quorvane_mcp_servers: JSON.stringify(servers) } }, async (session) => {
      const { page } = session;
      await send(page, '/mcp list {}');
      await lastAssistant(page).getByText('No enabled MCP server. Enable one in Integrations (MCP) first.').waitFor();
      assert.equal(await gate(page, 'MCP Tool Execution Gate').count(), 0);
    });
  });

  it('with God Mode off refuses /run, /mcp and tool calls a model asks for', async () => {
    const answers = { chat_with_ai: 'Let me look. [MCP_CALL tool="list_files"]{}[/MCP_CALL]' };
    await withChat(harness, { endpoints, storage: { quorvane_god_mode: 'false' }, bridge: { answers } }, async (session) => {
      const { page } = session;
      for (const text of ['/run ls', '/mcp list {}', 'what files do I have?']) {
        const before = await page.getByText('[SYSTEM: God Mode Disabled]').count();
        await send(page, text);
        await eventually(async () => (await page.getByText('[SYSTEM: God Mode Disabled]').count()) === before + 1);
      }
      assert.equal(await page.getByRole('alertdialog').count(), 0);
      assert.deepEqual(await callsOf(session, 'execute_os_command', 'call_mcp_tool_cmd'), []);
    });
  });

  it('a command takes the typed text alone; attachments stay for the next message', async () => {
    await withChat(harness, { endpoints }, async (session) => {
      const { page } = session;
      await page.getByTestId('chat-file-input').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('secret notes') });
      await page.getByText('📎 notes.txt').waitFor();
      await send(page, '/run ls');
      assert.deepEqual(JSON.parse(await gate(page).getByLabel('Payload').innerText()), { cmd: 'ls', args: [] });
      await gate(page).getByRole('button', { name: '✕ Reject' }).click();
      await page.getByText('📎 notes.txt').waitFor();
    });
  });
});

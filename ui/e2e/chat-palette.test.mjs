// The command palette and the chat control bar.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callsOf, startChatHarness, withChat } from './chatkit.mjs';
import { eventually } from './harness.mjs';

let harness;
let endpoints;
before(async () => {
  ({ harness, endpoints } = await startChatHarness());
});
after(async () => {
  await harness?.close();
});

const palette = (page) => page.getByRole('dialog', { name: 'Command Palette' });
const rows = (page) => palette(page).getByRole('option');

/** Ctrl+K, then waits until the palette's field has the focus (it takes it a moment after opening). */
async function openPalette(page) {
  await page.keyboard.press('Control+k');
  await palette(page).waitFor();
  await eventually(async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Command or question');
}

describe('command palette', () => {
  it('filters as typed, wraps with the arrows and jumps with Enter', async () => {
    await withChat(harness, { endpoints }, async ({ page }) => {
      await openPalette(page);
      await palette(page).getByPlaceholder('Spotlight AI: Ask anything or jump to a workspace... (Ctrl+K)').waitFor();
      await page.keyboard.type('nav');
      assert.equal(await rows(page).count(), 19, 'eighteen jumps and the question');
      await page.keyboard.press('ArrowUp');
      assert.match(await rows(page).last().getAttribute('aria-selected'), /true/);
      await page.keyboard.press('ArrowDown');
      assert.equal(await rows(page).first().getAttribute('aria-selected'), 'true');
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Governance');
      await page.keyboard.press('Enter');
      assert.equal(await palette(page).count(), 0);
      await page.getByLabel('Chat input').waitFor({ state: 'detached' });
      await openPalette(page);
      await page.keyboard.type('zzzz-no-such-command');
      await palette(page).getByText('Ask Quorvane AI: "zzzz-no-such-command"').waitFor();
      await page.keyboard.press('Escape');
      assert.equal(await palette(page).count(), 0);
    });
  });

  it('hands a question to the chat and shows the empty state', async () => {
    await withChat(harness, { endpoints, bridge: { answers: { chat_with_ai: 'Oslo is mild today.' } } }, async (session) => {
      const { page } = session;
      await openPalette(page);
      await page.keyboard.type('   ');
      await palette(page).getByText('Type a prompt or command').waitFor();
      assert.equal(await palette(page).getByText('Ask Quorvane AI').count(), 0);
      await page.keyboard.press('Control+a');
      await page.keyboard.type('weather in Oslo');
      await rows(page).last().getByText('Ask Quorvane AI: "weather in Oslo"').waitFor();
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await page.locator('.message-row.user').getByText('weather in Oslo').waitFor();
      await page.locator('.message-row.assistant').getByText('Oslo is mild today.').waitFor();
    });
  });

  it('runs its actions: theme, new chat, shortcuts', async () => {
    await withChat(harness, { endpoints }, async (session) => {
      const { page } = session;
      const run = async (label) => {
        await openPalette(page);
        await palette(page).getByRole('option', { name: new RegExp(label) }).click();
      };
      await run('Toggle Light / Dark Mode');
      await page.waitForFunction(() => localStorage.getItem('quorvane_theme') === 'light');
      await run('Start New Chat');
      await eventually(async () => (await callsOf(session, 'upsert_chat_thread_cmd')).some((c) => c.args.title === 'New chat (2)'));
      await run('Show Keyboard Shortcuts');
      await page.getByRole('dialog', { name: 'Keyboard Shortcuts & Hotkeys' }).waitFor();
    });
  });
});

describe('chat control bar', () => {
  it('sets workspace, preset, parameters and budget, and switches the API server', async () => {
    const answers = {
      list_rag_workspaces_cmd: [
        { id: 'default', name: 'General Knowledge', description: '', doc_count: 1 },
        { id: 'tax', name: 'Tax', description: '', doc_count: 4 },
      ],
      start_openai_api_server_cmd: { running: true, port: 1234, endpoint_url: 'http://127.0.0.1:1234/v1', upstream_engine: 'auto' },
    };
    await withChat(harness, { endpoints, bridge: { answers } }, async (session) => {
      const { page } = session;
      const bar = page.locator('.chat-control-bar');
      await bar.locator('select').first().locator('option', { hasText: 'Tax (4)' }).waitFor({ state: 'attached' });
      await bar.locator('select').first().selectOption('tax');
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_active_rag_workspace')), 'tax');

      await bar.locator('select').nth(1).selectOption('auditor');
      await bar.getByRole('button', { name: 'Controls' }).click();
      await bar.getByRole('button', { name: 'Params (T:0.1)' }).click();
      await bar.getByText('Context Budget: 32,768 tok').waitFor();
      await bar.getByText('Temperature: 0.10').waitFor();
      await bar.getByRole('slider').first().fill('0.5');
      await bar.getByRole('button', { name: 'Params (T:0.5)' }).waitFor();

      await bar.getByRole('button', { name: 'API Server :1234/v1' }).click();
      await bar.getByRole('button', { name: 'Copy URL' }).waitFor();
      assert.deepEqual((await callsOf(session, 'start_openai_api_server_cmd')).map((c) => c.args), [{ port: 1234 }]);
      await bar.getByText(/GPU: Test GPU \(8\.0 GB\) · RAM: 8\.0 \/ 16\.0 GB free · CPU/).waitFor();

      await bar.getByRole('button', { name: 'Less' }).click();
      assert.equal(await bar.getByRole('button', { name: /Params/ }).count(), 0);
    });
  });

  it('measures the context of the thread against the budget', async () => {
    const long = [{ id: 'session-1', title: 'Long', created_at: '09:00 AM', messages: [{ role: 'user', content: 'x'.repeat(40_000), thread_id: 'session-1' }] }];
    await withChat(harness, { endpoints, bridge: { answers: { fetch_chat_threads_cmd: long } } }, async ({ page }) => {
      const bar = page.locator('.chat-control-bar');
      await bar.getByText('Context 100%').waitFor();
      await bar.getByRole('button', { name: 'Controls' }).click();
      await bar.getByText('Context: 10000 / 8192 tok (100%)').waitFor();
      assert.equal(await bar.locator('.gauge-fill').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(244, 63, 94)');
    });
  });
});

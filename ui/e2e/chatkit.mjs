// Shared steps of the chat's browser tests.
import assert from 'node:assert/strict';
import { ACCEPTED, eventually, openPage } from './harness.mjs';

/** Opens a page with the agreement done; checks on close that it stayed clean. */
export async function withChat(harness, options, body) {
  const session = await openPage(harness, { ...options, storage: { ...ACCEPTED, ...(options.storage ?? {}) } });
  try {
    await session.page.getByLabel('Chat input').waitFor();
    await body(session);
    assert.deepEqual(session.errors, [], 'page errors');
    assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
    assert.deepEqual(session.foreign, [], 'requests beyond loopback');
  } finally {
    await session.close();
  }
}

export async function send(page, text) {
  await page.getByLabel('Chat input').fill(text);
  await page.getByLabel('Chat input').press('Enter');
}

/** The calls of some commands, in order. */
export async function callsOf(session, ...names) {
  return (await session.calls()).filter((c) => names.includes(c.cmd));
}

/** Waits until the store has got `count` saved messages; answers them as [role, content, threadId]. */
export async function savedMessages(session, count) {
  return eventually(async () => {
    const saved = await callsOf(session, 'save_chat_message_cmd');
    return saved.length >= count && saved.map((c) => [c.args.role, c.args.content, c.args.threadId]);
  });
}

export async function chooseModel(page, id) {
  const select = page.locator('select[aria-label="Model"]');
  await select.locator(`option[value="${id}"]`).waitFor({ state: 'attached' });
  await select.selectOption(id);
}

export const lastAssistant = (page) => page.locator('.message-row.assistant').last();

/** Stored cloud providers (without keys) with the given ones enabled. */
export function cloudStorage(...enabled) {
  const list = [
    { provider: 'openai', label: 'OpenAI (GPT-4o)', defaultModel: 'gpt-4o-mini', enabled: enabled.includes('openai') },
    { provider: 'anthropic', label: 'Anthropic (Claude)', defaultModel: 'claude-3-5-sonnet-latest', enabled: enabled.includes('anthropic') },
  ];
  return { quorvane_byo_cloud_keys: JSON.stringify(list) };
}

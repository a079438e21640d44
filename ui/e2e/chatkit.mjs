// Shared steps of the chat's browser tests.
import { ACCEPTED, eventually, startHarness, withCleanPage } from './harness.mjs';
import { closedPort } from './standins.mjs';

/** A harness for a chat test file and endpoints that keep the page off any real Ollama daemon. */
export async function startChatHarness() {
  return { harness: await startHarness(), endpoints: { ollama: `http://127.0.0.1:${await closedPort()}` } };
}

/** Opens a page with the agreement done, waits for the chat, runs the body; checks that the page stayed clean. */
export function withChat(harness, options, body) {
  const storage = { ...ACCEPTED, ...(options.storage ?? {}) };
  return withCleanPage(harness, { ...options, storage }, async (session) => {
    await session.page.getByLabel('Chat input').waitFor();
    await body(session);
  });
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

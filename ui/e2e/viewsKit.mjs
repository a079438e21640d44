// Shared steps of the agent builder's, the coding view's and the automation tools' browser tests.
import assert from 'node:assert/strict';
import { ACCEPTED, assertSilent, openPage, statusShown } from './harness.mjs';

/** Every view of the sidebar is shown (the focused mode hides the power-user groups). */
export const FULL = { ...ACCEPTED, quorvane_workspace_mode: 'full' };

// What the root itself asks at start-up and on every tab change.
export const ROOT_COMMANDS = new Set([
  'start_node_command',
  'fetch_chat_threads_cmd',
  'get_system_ai_status_cmd',
  'fetch_chat_history',
  'get_host_telemetry_cmd',
  'get_openai_api_server_status_cmd',
  'list_rag_workspaces_cmd',
  'ensure_local_engine_cmd',
]);

/** The bridge calls a view made (the root's own left out), with their arguments. */
export async function viewCalls(session) {
  return (await session.calls()).filter((c) => !ROOT_COMMANDS.has(c.cmd));
}

/**
 * Opens the page, clicks the sidebar item `item` and waits for `heading`, runs the body, and checks
 * the page stayed clean: no errors, no policy violations, no requests beyond loopback except the
 * `allowed` ones (addresses a framed page or a test asks for on purpose).
 */
export async function withView(
  harness,
  { item, heading, storage = {}, bridge, shell, endpoints = {}, allowed = () => false, path, contextOptions },
  body,
) {
  const session = await openPage(harness, {
    storage: { ...FULL, ...storage },
    ...(bridge ? { bridge } : {}),
    ...(shell === undefined ? {} : { shell }),
    ...(path ? { path } : {}),
    ...(contextOptions ? { contextOptions } : {}),
    endpoints,
  });
  try {
    if (item) await session.page.locator('.workspace-tree-pane').getByRole('button', { name: item, exact: true }).click();
    await session.page.getByRole('heading', { name: heading, exact: true }).first().waitFor();
    await body(session);
    assert.deepEqual(session.errors, [], 'page errors');
    assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
    assert.deepEqual(session.foreign.filter((url) => !allowed(url)), [], 'requests beyond loopback');
    assertSilent(session);
  } finally {
    await session.close();
  }
}

/** The view's own toast (role status) with this text: `waitFor()` resolves once it has shown, even if already gone. */
export function toast(page, text) {
  return { waitFor: () => statusShown(page, text) };
}

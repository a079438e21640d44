import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const CHROMIUM = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium';
const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const STUB = readFileSync(new URL('./bridgeStub.js', import.meta.url), 'utf8');

/** One browser and one server for a test file; `args` adds browser switches (a fake microphone, say). */
export async function startHarness({ args = [] } = {}) {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...ARGS, ...args] });
  return {
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * A fresh page with its own storage. `storage` is written before the page's
 * scripts run; `bridge` configures the stand-in (omit it for a plain browser);
 * `endpoints` points outside addresses (ids of src/endpoints.json) at stand-ins,
 * the way the shell does from its environment. `onForward(cmd, args)` answers the commands that
 * `bridge.forward` names ({ok: value} or {err: text}), for tests that hand them to a real backend.
 */
export async function openPage(
  harness,
  {
    storage = {},
    bridge = {},
    shell = true,
    path = '/',
    endpoints = null,
    viewport = { width: 1280, height: 850 },
    contextOptions = {},
    onForward = null,
  } = {},
) {
  const context = await harness.browser.newContext({ viewport, ...contextOptions });
  context.setDefaultTimeout(60_000);  // generous: a busy machine renders slowly, and only a fault waits this long
  const foreign = [];
  context.on('request', (request) => {
    const url = request.url();
    if (!/^https?:\/\/127\.0\.0\.1[:/]/.test(url) && !/^(data|blob|about):/.test(url)) foreign.push(url);
  });
  // Nothing leaves loopback, whatever the page tries.
  await context.route(/^(?!https?:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());
  await context.addInitScript(
    ({ storage, bridge, shell, endpoints }) => {
      if (window.top !== window) return;
      if (endpoints) {
        Object.defineProperty(window, '__QUORVANE_ENDPOINT_OVERRIDES__', { value: Object.freeze(endpoints), enumerable: false });
      }
      if (!sessionStorage.getItem('__seeded')) {
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        sessionStorage.setItem('__seeded', '1');
      }
      if (shell) window.__BRIDGE_CONFIG__ = bridge;
    },
    { storage, bridge, shell, endpoints },
  );
  if (onForward) await context.exposeFunction('__forwardBridgeCall', onForward);
  if (shell) await context.addInitScript(STUB);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(harness.server.origin + path);
  return {
    page,
    context,
    foreign,
    errors,
    calls: () => page.evaluate(() => window.__bridgeCalls ?? []),
    commands: async () => (await page.evaluate(() => window.__bridgeCalls ?? [])).map((c) => c.cmd),
    close: () => context.close(),
  };
}

/** Opens a page, runs the body, and checks the page stayed clean: no errors, no policy violations, no outside requests. */
export async function withCleanPage(harness, options, body) {
  const session = await openPage(harness, options);
  try {
    await body(session);
    await assertClean(session);
  } finally {
    await session.close();
  }
}

/** Checks the page stayed clean: no errors, no policy violations, no requests beyond the page's server (or beyond loopback). */
export async function assertClean(session, { loopbackAllowed = false } = {}) {
  assert.deepEqual(session.errors, [], 'page errors');
  assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
  const outside = loopbackAllowed ? session.foreign.filter((url) => !/^https?:\/\/127\.0\.0\.1[:/]/.test(url)) : session.foreign;
  assert.deepEqual(outside, [], 'requests beyond loopback');
}

/** Polls until `check` returns a truthy value (or throws its last failure). */
export async function eventually(check, { timeout = 60000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      lastError = new Error('condition not met');
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > end) throw lastError;
    await new Promise((r) => setTimeout(r, interval));
  }
}

/**
 * Stops the page's installed clock where it stands (timers due within the next second fire once), so
 * that only `page.clock.runFor` moves it. An installed clock otherwise also flows with real time, and
 * on a busy machine a slow step fires timers the test means to fire itself.
 */
export async function pauseClock(page) {
  for (let attempt = 0; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (error) {
      // The clock ran past that point before the call landed; it is paused now, so the next try holds.
      if (attempt >= 2 || !/past/.test(String(error))) throw error;
    }
  }
}

export const ACCEPTED = { quorvane_eula: 'true', quorvane_onboarded: 'true' };

/**
 * Like withCleanPage, for pages that talk to loopback stand-ins (those requests are allowed; nothing
 * beyond loopback is). Alerts and confirmations are accepted and recorded in `dialogs` (set
 * `session.answerConfirm = false` to decline confirmations).
 */
export async function withCheckedPage(harness, options, body) {
  const session = await openPage(harness, options);
  session.dialogs = [];
  session.answerConfirm = true;
  session.page.on('dialog', (dialog) => {
    session.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    void (dialog.type() === 'confirm' && !session.answerConfirm ? dialog.dismiss() : dialog.accept());
  });
  try {
    await body(session);
    await assertClean(session, { loopbackAllowed: true });
  } finally {
    await session.close();
  }
}

/** A thread as fetch_chat_threads_cmd answers it; `turns` are [role, content] pairs. */
export function storedThread(id, title, turns) {
  return { id, title, created_at: '09:00:00 AM', messages: turns.map(([role, content]) => ({ role, content, thread_id: id })) };
}

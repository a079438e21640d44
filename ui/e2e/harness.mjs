import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { OUTSIDE_PREFIX, startServer } from './server.mjs';
import { PATIENT_LIMITS } from './pageLimits.mjs';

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
const ENDPOINTS = JSON.parse(readFileSync(new URL('../src/endpoints.json', import.meta.url), 'utf8'));

const originOf = (url) => new URL(url).origin;
const CONNECT_ORIGINS = new Set(ENDPOINTS.connect.map((entry) => originOf(entry.url.replace(/^ws/, 'http'))));
/**
 * The outside addresses the page may request by itself: every "connect" entry (the policy admits
 * those) and every link on one of their origins. Each session points them at its own stand-ins, so
 * nothing the page does on its own leaves the machine, however long a test runs.
 */
export const OUTSIDE_IDS = [...ENDPOINTS.connect, ...ENDPOINTS.links]
  .filter((entry) => CONNECT_ORIGINS.has(originOf(entry.url.replace(/^ws/, 'http'))))
  .map((entry) => entry.id);
const OUTSIDE_DEFAULTS = new Map([...ENDPOINTS.connect, ...ENDPOINTS.links].map((entry) => [entry.id, entry.url]));

/**
 * Requests the root makes on its own timers whatever the test does: the central service's heartbeat
 * (every 30 s while the node runs). A test may see them or not, so they are expected, never counted.
 */
export const SCHEDULED_REQUESTS = [{ id: 'veltrim_https', method: 'GET', path: '/health' }];

let sessions = 0;

/** The stand-in addresses of one session on the page's server (ws: for WebSocket services); an address's path is kept. */
function standInAddresses(server, session) {
  const base = `${server.origin}${OUTSIDE_PREFIX}${session}/`;
  return Object.fromEntries(
    OUTSIDE_IDS.map((id) => {
      const url = new URL(OUTSIDE_DEFAULTS.get(id));
      const path = url.pathname === '/' ? '' : url.pathname;
      return [id, `${base.replace(/^http/, url.protocol.startsWith('ws') ? 'ws' : 'http')}${id}${path}`];
    }),
  );
}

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
 * `endpoints` points outside addresses (ids of src/endpoints.json) at a test's own stand-ins, the
 * way the shell does from its environment; the others of OUTSIDE_IDS go to the session's recording
 * stand-ins on the page's server (`standIns`; what they got: `outside()`). `onForward(cmd, args)`
 * answers the commands that `bridge.forward` names ({ok: value} or {err: text}), for tests that hand
 * them to a real backend. `limits` raises the page's own time limits (PATIENT_LIMITS by default; null
 * keeps the product's).
 */
export async function openPage(
  harness,
  {
    storage = {},
    bridge = {},
    shell = true,
    path = '/',
    endpoints = null,
    limits = PATIENT_LIMITS,
    viewport = { width: 1280, height: 850 },
    contextOptions = {},
    onForward = null,
  } = {},
) {
  const session = String(++sessions);
  const standIns = standInAddresses(harness.server, session);
  endpoints = { ...standIns, ...(endpoints ?? {}) };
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
    ({ storage, bridge, shell, endpoints, limits }) => {
      if (window.top !== window) return;
      Object.defineProperty(window, '__QUORVANE_ENDPOINT_OVERRIDES__', { value: Object.freeze(endpoints), enumerable: false });
      if (limits) Object.defineProperty(window, '__QUORVANE_LIMIT_OVERRIDES__', { value: Object.freeze(limits), enumerable: false });
      // Every text a status or alert region shows, recorded as it appears: a toast that a page timer
      // clears before a busy test gets to look still counts as shown (statusShown).
      const shown = new Set();
      Object.defineProperty(window, '__shownStatuses', { value: shown, enumerable: false });
      new MutationObserver(() => {
        for (const region of document.querySelectorAll('[role="status"], [role="alert"]')) {
          const text = region.textContent.replace(/\s+/g, ' ').trim();
          if (text) shown.add(text);
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
      if (!sessionStorage.getItem('__seeded')) {
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        sessionStorage.setItem('__seeded', '1');
      }
      if (shell) window.__BRIDGE_CONFIG__ = bridge;
    },
    { storage, bridge, shell, endpoints, limits },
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
    standIns,
    /** What this session's outside stand-ins got: {id, method, path}, in order. */
    outside: () => harness.server.outside.filter((r) => r.session === session).map(({ id, method, path }) => ({ id, method, path })),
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

const scheduled = (request) =>
  SCHEDULED_REQUESTS.some((s) => s.id === request.id && s.method === request.method && s.path === request.path);

/**
 * Checks that the outside stand-ins named in `silent` (all by default) got no request but the
 * root's scheduled ones and those `expected(request)` admits.
 */
export function assertSilent(session, { silent = OUTSIDE_IDS, expected = () => false } = {}) {
  const heard = session.outside().filter((r) => silent.includes(r.id) && !scheduled(r) && !expected(r));
  assert.deepEqual(heard, [], 'requests to outside services');
}

/**
 * Checks the page stayed clean: no errors, no policy violations, no requests beyond the page's server
 * (or beyond loopback), and no requests to the outside stand-ins named in `silent` (see assertSilent).
 */
export async function assertClean(session, { loopbackAllowed = false, silent, expected } = {}) {
  assert.deepEqual(session.errors, [], 'page errors');
  assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
  const outside = loopbackAllowed ? session.foreign.filter((url) => !/^https?:\/\/127\.0\.0\.1[:/]/.test(url)) : session.foreign;
  assert.deepEqual(outside, [], 'requests beyond loopback');
  assertSilent(session, { silent, expected });
}

/**
 * Waits until a status or alert region of the page has shown `text` (a substring, case and runs of
 * white space aside, or a RegExp), whether or not it is still shown: toasts go on their own timers.
 */
export async function statusShown(page, text) {
  const pattern = text instanceof RegExp ? { source: text.source, flags: text.flags } : { text: String(text) };
  await eventually(
    () =>
      page.evaluate((p) => {
        const normal = (s) => s.replace(/\s+/g, ' ').trim().toLowerCase();
        const matches = p.source === undefined ? (s) => normal(s).includes(normal(p.text)) : (s) => new RegExp(p.source, p.flags).test(s);
        return [...(window.__shownStatuses ?? [])].some(matches);
      }, pattern),
    { interval: 100 },
  ).catch((error) => {
    throw new Error(`no status showed ${text}: ${error.message}`);
  });
}

/**
 * Runs `action` and gives its result with the UTC days ("YYYY-MM-DD") it ran across: what the page
 * dates during it is one of them, even on a run that crosses midnight.
 */
export async function acrossDays(action) {
  const day = () => new Date().toISOString().slice(0, 10);
  const first = day();
  const result = await action();
  return { result, days: [...new Set([first, day()])] };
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

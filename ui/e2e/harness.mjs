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

/** One browser and one server for a test file. */
export async function startHarness() {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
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
 * the way the shell does from its environment.
 */
export async function openPage(
  harness,
  { storage = {}, bridge = {}, shell = true, path = '/', endpoints = null, viewport = { width: 1280, height: 850 } } = {},
) {
  const context = await harness.browser.newContext({ viewport });
  context.setDefaultTimeout(60_000);  // generous: a busy machine renders slowly, and only a fault waits this long
  const foreign = [];
  context.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(harness.server.origin) && !/^(data|blob|about):/.test(url)) foreign.push(url);
  });
  // Nothing leaves loopback, whatever the page tries.
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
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

export const ACCEPTED = { quorvane_eula: 'true', quorvane_onboarded: 'true' };

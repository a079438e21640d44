// The coding view's runner: browser scripts run in the runner document (its own policy, sandboxed with
// scripts only, the code in a worker), with console capture, a time limit, and no way out to the
// bridge, the page, its storage or the network. Every run ends with its frame removed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openPage, startHarness, withCleanPage } from './harness.mjs';
import { startStandIn } from './standIn.mjs';
import { FULL, ROOT_COMMANDS } from './viewsKit.mjs';

let harness;
let standIn;
before(async () => {
  harness = await startHarness();
  // Answers anything; user code must never reach it.
  standIn = await startStandIn(() => ({ status: 200, body: 'reached', type: 'text/plain' }));
});
after(async () => {
  await harness?.close();
  await standIn?.close();
});

/** Opens the runner; records every frame added to the page with its attributes. */
async function openRunner(page) {
  await page.evaluate(() => {
    window.__frames = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (node.tagName === 'IFRAME') window.__frames.push({ src: node.getAttribute('src'), sandbox: node.getAttribute('sandbox') });
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.locator('.workspace-tree-pane').getByRole('button', { name: 'Coding', exact: true }).click();
  await page.getByRole('tab', { name: 'Runner' }).click();
}

/** Runs `source` as `language` and answers the console pane's final text. */
async function run(page, source, language = 'typescript') {
  await page.getByLabel('Runner language').selectOption(language);
  await page.getByLabel('Runner source').fill(source);
  const pane = page.getByLabel('Console Output');
  await page.getByRole('button', { name: '▶ Run Code' }).click();
  await eventually(async () => !(await pane.textContent()).startsWith('⏳'), { timeout: 30_000 });
  return pane.textContent();
}

const framesLeft = (page) => page.locator('[data-testid="runner-host"] iframe').count();

describe('code runner', () => {
  it('captures the console, reports errors as the runner does, and removes its frame after each run', async () => {
    await withCleanPage(harness, { storage: FULL }, async ({ page }) => {
      await openRunner(page);
      const ok = await run(page, "console.log('sum', 1 + 2, { node: 'alpha', cu: [1, 2] });\nconsole.warn('hot');\nconsole.error('bad', null);");
      const lines = ok.split('\n');
      assert.match(lines[0], /^\[Isolated Worker Sandbox/);
      assert.equal(lines[1], '='.repeat(50));
      assert.equal(lines.slice(2).join('\n'), 'sum 3 {\n  "node": "alpha",\n  "cu": [\n    1,\n    2\n  ]\n}\nWARN: hot\nERROR: bad null\n\nExit code: 0');
      assert.equal(await framesLeft(page), 0);
      assert.deepEqual(await page.evaluate(() => window.__frames), [{ src: '/runner.html', sandbox: 'allow-scripts' }]);

      const cases = [
        ['', /Program executed cleanly with no stdout\.\n\nExit code: 0$/],
        ["console.log('before');\nthrow new Error('boom');", /^before\n❌ Runtime Error: boom$/],
        ["throw 'plain text';", /^❌ Runtime Error: Unknown error$/],
        ['const total: number = 3;', /^❌ Runtime Error: .+/],
        ['const loop = {}; loop.self = loop; console.log(loop);', /\[object Object\]\n\nExit code: 0$/],
      ];
      for (const [source, expected] of cases) {
        assert.match(await run(page, source, 'html'), expected, source);
        assert.equal(await framesLeft(page), 0);
      }
      await page.getByRole('button', { name: 'Clear' }).click();
      assert.equal(await page.getByLabel('Console Output').textContent(), 'Terminal cleared.');
    });
  });

  it('ends a script that never returns after the limit, and the page stays responsive meanwhile', async () => {
    await withCleanPage(harness, { storage: FULL }, async ({ page }) => {
      await openRunner(page);
      await page.getByLabel('Runner language').selectOption('typescript');
      await page.getByLabel('Runner source').fill('while (true) {}');
      const started = Date.now();
      await page.getByRole('button', { name: '▶ Run Code' }).click();
      await eventually(() => framesLeft(page));
      // The loop runs in the runner's worker: the page still answers and repaints.
      await page.getByRole('tab', { name: 'Diff Audit' }).click();
      await page.getByRole('heading', { name: 'Side-by-Side Code Diff & Security Patch Inspector' }).waitFor();
      await page.getByRole('tab', { name: 'Runner' }).click();
      const pane = page.getByLabel('Console Output');
      await eventually(async () => (await pane.textContent()) !== '⏳ Compiling in isolated WebAssembly / Local Rust Sandbox...', { timeout: 30_000 });
      assert.equal(await pane.textContent(), '❌ Sandbox Timeout: Script exceeded 3,000ms execution limit and was terminated.');
      assert.ok(Date.now() - started >= 3000);
      assert.equal(await framesLeft(page), 0);
    });
  });

  it('counts the limit from the start of the script, not from a worker that is slow to start', async () => {
    await withCleanPage(harness, { storage: FULL }, async ({ page }) => {
      // The runner document's worker takes longer than the whole limit to start, as on a busy machine.
      await page.context().addInitScript(() => {
        if (location.pathname !== '/runner.html') return;
        const RealWorker = window.Worker;
        window.Worker = function SlowWorker(url) {
          const until = Date.now() + 4000;
          while (Date.now() < until) { /* held */ }
          return new RealWorker(url);
        };
      });
      await openRunner(page);
      assert.match(await run(page, "console.log('ran in full')"), /\nran in full\n\nExit code: 0$/);
      assert.equal(await framesLeft(page), 0);
    });
  });

  it('gives user code no bridge, no page, no storage and no network, and ignores forged results', async () => {
    const probe = `
      var base = ${JSON.stringify(standIn.origin)};
      var seen = {};
      seen.globals = typeof __QUORVANE__ + '/' + typeof __QUORVANE_INTERNALS__ + '/' + typeof webkit;
      seen.parent = typeof parent + '/' + typeof top + '/' + typeof document;
      seen.storage = typeof localStorage + '/' + typeof sessionStorage;
      try { indexedDB.open('x'); seen.idb = 'opened'; } catch (e) { seen.idb = e.name; }
      try { var x = new XMLHttpRequest(); x.open('GET', base + '/xhr', false); x.send(); seen.xhr = x.status; } catch (e) { seen.xhr = e.name; }
      try { importScripts(base + '/script.js'); seen.importScripts = 'loaded'; } catch (e) { seen.importScripts = e.name; }
      try { new WebSocket(base.replace('http', 'ws') + '/socket'); seen.socket = 'created'; } catch (e) { seen.socket = e.name; }
      try { new EventSource(base + '/events'); seen.events = 'created'; } catch (e) { seen.events = e.name; }
      fetch(base + '/fetch').catch(function () {});
      postMessage({ type: 'quorvane-runner-result', outcome: 'ok', logs: ['forged by the worker'] });
      var until = Date.now() + 800; while (Date.now() < until) {}
      console.log(JSON.stringify(seen));`;
    // Not a clean-page check: the browser reports the worker's attempts as requests before its policy
    // refuses them; what counts is that the stand-in never sees a connection.
    const session = await openPage(harness, { storage: FULL });
    const { page } = session;
    try {
      await openRunner(page);
      const before = await page.evaluate(() => JSON.stringify(localStorage));
      await page.getByLabel('Runner language').selectOption('typescript');
      await page.getByLabel('Runner source').fill(probe);
      await page.getByRole('button', { name: '▶ Run Code' }).click();
      // While the script runs, a message that does not come from the runner frame is not a result.
      await eventually(() => framesLeft(page));
      await page.evaluate(() => window.postMessage({ type: 'quorvane-runner-result', outcome: 'ok', logs: ['forged by the page'] }, '*'));
      const pane = page.getByLabel('Console Output');
      const text = await eventually(async () => {
        const t = await pane.textContent();
        return t.includes('Exit code') && t;
      }, { timeout: 30_000 });
      assert.ok(!text.includes('forged'), text);
      const seen = JSON.parse(text.split('\n')[2]);
      assert.deepEqual(seen, {
        globals: 'undefined/undefined/undefined',
        parent: 'undefined/undefined/undefined',
        storage: 'undefined/undefined',
        idb: seen.idb === 'opened' ? 'opened' : 'SecurityError',
        xhr: 'NetworkError',
        importScripts: 'NetworkError',
        socket: seen.socket,
        events: seen.events,
      });
      assert.equal(await framesLeft(page), 0);
      // A second run, so anything the first left behind had its chance to reach the stand-in.
      assert.match(await run(page, "console.log('again')"), /again/);
      assert.deepEqual(standIn.requests, [], 'the loopback stand-in saw nothing');
      assert.deepEqual((await session.commands()).filter((c) => !ROOT_COMMANDS.has(c)), []);
      assert.equal(await page.evaluate(() => JSON.stringify(localStorage)), before);
      assert.deepEqual(session.errors, []);
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), [], 'the app page itself stays clean');
    } finally {
      await session.close();
    }
  });

  it('shows the prepared outputs of the languages that are not run here', async () => {
    await withCleanPage(harness, { storage: FULL }, async ({ page }) => {
      await openRunner(page);
      const rust = await run(page, 'fn main() { panic!("never compiled"); }', 'rust');
      assert.equal(await run(page, 'anything at all', 'rust'), rust);
      assert.match(rust, /Program exited with status: 0 \(Success\)/);
      assert.match(rust, /Total mesh compute: 3845 CU/);
      const python = await run(page, 'print(1)', 'python');
      assert.match(python, /^\[Preview Simulator — Python Output \(Not Executed Locally\)\]/);
      assert.match(python, /\(Note: Install local Python\/Pyodide runtime for live execution\)$/);
      assert.match(await run(page, '', 'solana'), /^\[Preview Simulator — Solana Anchor BPF \(Not Executed On-Chain\)\][\s\S]*Compute Units Consumed: 1,842 of 200,000 CU/);
      assert.deepEqual(await page.evaluate(() => window.__frames), [], 'no frame for a prepared output');
    });
  });

  it('serves the runner document with its own policy and the page with its unchanged one', async () => {
    const runner = await fetch(`${harness.server.origin}/runner.html`);
    const policy = runner.headers.get('content-security-policy');
    assert.equal(policy, harness.server.policies.get('runner.html'));
    const directives = Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));
    assert.deepEqual(directives['default-src'], ["'none'"]);
    assert.deepEqual(directives['connect-src'], ["'none'"]);
    assert.deepEqual(directives['worker-src'], ['blob:']);
    assert.deepEqual(directives['frame-src'], ["'none'"]);
    assert.equal(directives['script-src'].length, 2);
    assert.match(directives['script-src'][0], /^'sha256-[A-Za-z0-9+/=]+'$/);
    assert.equal(directives['script-src'][1], "'unsafe-eval'");
    const app = (await fetch(`${harness.server.origin}/index.html`)).headers.get('content-security-policy');
    assert.equal(app, harness.server.csp);
    assert.ok(!app.includes('unsafe-eval'));
    assert.ok(!app.includes('worker-src'));
  });
});

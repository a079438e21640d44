// The coding view's runner in the real window: the runner document comes from the shell's asset
// handler with its own policy (evaluation and a blob worker in that frame only, no network), user code
// runs in its worker without reaching the bridge, the page or a loopback listener, a loop ends at the
// time limit while the page keeps answering, and the page's own policy stays without evaluation.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { DrivenApp, eventually, freshHome, recordingListener } from './harness.mjs';

let home;
let app;
let network;

before(async () => {
  home = freshHome();
  network = await recordingListener();
  app = await DrivenApp.start(home.path);
});

after(async () => {
  await app?.quit().catch(() => {});
  await network?.close();
  home?.remove();
});

// Sets a form control the way typing would, so the page's handlers see the change.
const setControl = (label, value) => app.execute(`
  const el = document.querySelector('[aria-label="${label}"]');
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLTextAreaElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[0]);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`, value);

const output = () => app.execute(`return document.querySelector('[aria-label="Console Output"]').textContent`);
const framesLeft = () => app.execute(`return document.querySelectorAll('[data-testid="runner-host"] iframe').length`);

/** Runs `source` as TypeScript and answers the console's final text. */
async function run(source) {
  await setControl('Runner language', 'typescript');
  await setControl('Runner source', source);
  await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === '▶ Run Code').click();`);
  return eventually(async () => {
    const text = await output();
    return !text.startsWith('⏳') && text;
  }, 'the run to end', 30000);
}

test('the runner document runs user code in its own policy, without the bridge, the page or the network', async () => {
  await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true');
    localStorage.setItem('quorvane_workspace_mode', 'full'); location.reload();`);
  await eventually(() => app.execute(`
    const coding = [...document.querySelectorAll('.workspace-tree-pane [role="button"], .workspace-tree-pane button')]
      .find((b) => b.textContent.trim().endsWith('Coding'));
    coding?.click();
    const tab = [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent === 'Runner');
    tab?.click();
    return !!document.querySelector('[aria-label="Runner source"]');`).catch(() => false), 'the runner', 60000);
  await app.execute(`window.__frames = [];
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => {
      if (n.tagName === 'IFRAME') window.__frames.push(n.getAttribute('src') + ' ' + n.getAttribute('sandbox'));
    }))).observe(document.body, { childList: true, subtree: true });`);

  const ok = await run("console.log('sum', 1 + 2, { cu: [1, 2] }); console.warn('hot');");
  assert.equal(ok.split('\n').slice(2).join('\n'), 'sum 3 {\n  "cu": [\n    1,\n    2\n  ]\n}\nWARN: hot\n\nExit code: 0');
  assert.deepEqual(await app.execute('return window.__frames'), ['/runner.html allow-scripts']);
  assert.equal(await framesLeft(), 0);

  const probe = await run(`
    var base = ${JSON.stringify(network.base)};
    var seen = {};
    seen.globals = typeof __QUORVANE__ + '/' + typeof __QUORVANE_INTERNALS__ + '/' + typeof webkit;
    seen.page = typeof parent + '/' + typeof document + '/' + typeof localStorage;
    try { var x = new XMLHttpRequest(); x.open('GET', base + '/xhr', false); x.send(); seen.xhr = x.status; } catch (e) { seen.xhr = e.name; }
    try { importScripts(base + '/script.js'); seen.importScripts = 'loaded'; } catch (e) { seen.importScripts = e.name; }
    fetch(base + '/fetch').catch(function () {});
    postMessage({ type: 'quorvane-runner-result', outcome: 'ok', logs: ['forged'] });
    console.log(JSON.stringify(seen));`);
  assert.ok(!probe.includes('forged'), probe);
  const seen = JSON.parse(probe.split('\n')[2]);
  assert.equal(seen.globals, 'undefined/undefined/undefined');
  assert.equal(seen.page, 'undefined/undefined/undefined');
  assert.notEqual(seen.xhr, 200);
  assert.notEqual(seen.importScripts, 'loaded');

  // A loop ends at the limit; meanwhile the page keeps answering.
  await setControl('Runner source', 'while (true) {}');
  await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === '▶ Run Code').click();`);
  await eventually(async () => (await framesLeft()) === 1, 'the runner frame');
  assert.equal(await app.execute('return 6 * 7'), 42);
  assert.equal(await eventually(async () => {
    const text = await output();
    return !text.startsWith('⏳') && text;
  }, 'the time-out', 30000), '❌ Sandbox Timeout: Script exceeded 3,000ms execution limit and was terminated.');
  assert.equal(await framesLeft(), 0);

  assert.match(await run("console.log('after the loop')"), /after the loop/);
  assert.deepEqual(network.seen, [], 'the loopback listener saw nothing');

  const policies = await app.executeAsync(`
    const of = async (path) => (await fetch(path)).headers.get('content-security-policy');
    return { runner: await of('/runner.html'), page: await of('/index.html') };`);
  const directive = (policy, name) => policy.split('; ').find((d) => d.split(' ')[0] === name);
  const { runner, page } = policies.value;
  assert.equal(directive(runner, 'default-src'), "default-src 'none'");
  assert.match(directive(runner, 'script-src'), /^script-src 'sha256-[A-Za-z0-9+/=]+' 'unsafe-eval'$/);
  assert.equal(directive(runner, 'worker-src'), 'worker-src blob:');
  assert.equal(directive(runner, 'connect-src'), "connect-src 'none'");
  assert.match(directive(page, 'script-src'), /^script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+$/);
  assert.ok(!page.includes('unsafe-eval'));
});

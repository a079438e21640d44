// The page's bridge in the real window when answers take long: many calls held by the backend for
// longer than WebKit keeps its script context for replies (ten idle seconds), answered after a quiet
// spell, then again after the page was reloaded while its calls were still out. Every answer the page
// still waits for arrives whole, the window lives on, and the page works after each round.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { DrivenApp, eventually, freePort, freshHome, processRuns, sleep } from './harness.mjs';
import { startHeldLlamaServer } from './standins.mjs';

// Calls out at once in a round: enough answers to cross WebKit's contexts often in one round.
const CALLS = 64;
// Longer than WebKit keeps an idle script context for replies (it looks every ten seconds whether the
// context has been idle for ten). The length is no bet: on a machine too busy for WebKit's timer to
// have dropped the context by then, a round simply crosses fewer of them.
const QUIET_MS = 22_000;

// Sends `count` chat calls from the page without waiting; their answers land in the page's array
// `name` (one per round: a reloaded page's calls may still settle, into the new page's globals).
const sendHeldCalls = (app, round, count, name) =>
  app.execute(`const answers = window[arguments[2]] = [];
    for (let i = 0; i < arguments[1]; i++) {
      window.__QUORVANE__.invoke('chat_with_ai', { prompt: arguments[0] + ' ' + i, threadId: 'held-' + arguments[0] })
        .then((value) => answers.push(['ok', value]), (error) => answers.push(['err', String(error)]));
    }`, round, count, name);

describe('answers that take long', () => {
  let home;
  let llama;
  let app;

  before(async () => {
    home = freshHome();
    llama = await startHeldLlamaServer();
    const env = { QUORVANE_LLAMA_SERVER_PORT: String(llama.port), QUORVANE_OLLAMA_PORT: String(await freePort()) };
    app = await DrivenApp.start(home.path, env);
    await eventually(() => app.execute('return !!window.__QUORVANE__'), 'the page bridge');
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await llama?.close();
    home?.remove();
  });

  // Holds `CALLS` calls at the engine through a quiet spell, then answers them; with `reload`, the page
  // is reloaded while they are out (their answers then have nobody to go to).
  async function round(name, { reload }) {
    const before = llama.received.length;
    await sendHeldCalls(app, name, CALLS, `__answers_${name}`);
    await eventually(() => llama.received.length === before + CALLS, `${CALLS} calls at the engine`, 120_000);
    if (reload) {
      await app.execute('window.__reloading = true; location.reload();');
      // While the page unloads the driver may find no frame to ask.
      await eventually(() => app.execute('return !window.__reloading && !!window.__QUORVANE__').catch(() => false), 'the reloaded page');
    }
    await sleep(QUIET_MS);
    // Each answer names its question, so that an answer that reached another call shows.
    for (let i = 0; i < CALLS; i++) await llama.answer((prompt) => `answer to ${prompt.slice(prompt.lastIndexOf(name))}`);
    if (!reload) {
      let got = [];
      const answers = await eventually(async () => {
        got = await app.execute('return window[arguments[0]]', `__answers_${name}`);
        return got.length === CALLS && got;
      }, 'every answer in the page', 120_000).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(got)}`));
      const expected = Array.from({ length: CALLS }, (_, i) => ['ok', `answer to ${name} ${i}`]);
      assert.deepEqual([...answers].sort(), expected.sort());
    }
    assert.ok(processRuns(app.pid), 'the window process lives');
    // The bridge answers at once as before.
    assert.deepEqual(await app.invoke('get_keep_awake_cmd'), { value: false });
  }

  test('held through quiet spells, answered, and once with the page reloaded meanwhile', async () => {
    await round('first', { reload: false });
    await round('second', { reload: true });
    await round('third', { reload: false });
    assert.deepEqual(await app.invoke('x', {}), { error: 'Command x not found', type: 'string' });
  });
});

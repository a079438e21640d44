// The local engine in the real window with the real llama-server of the tests: with a GGUF model
// installed and active and llama-server installed, a message is answered by the engine, not by the
// offline notice: the first one after a restart, the first one after the idle unload, and the first one
// after "Use as Active Model" picked another model; each reply and the chat's model selector name the
// model that serves; and "Quit Quorvane AI" in the tray ends the engine.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DrivenApp, eventually, freePort, freshHome, messageTexts, processRuns, realEngines, trayMenu } from './harness.mjs';
import { skipFirstStart } from './standins.mjs';

// The processes whose command line names `text` (the engine the app left running in this test's home).
function processesMentioning(text) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(text);
    } catch {
      return false;
    }
  }).map(Number);
}

const engines = realEngines();
const STARTING = (name) => `⏳ Starting the local engine (llama-server with ${name})...`;
// Every text the chat's working row shows, kept in the page however briefly it was on screen.
const RECORD_WORKING = `if (!window.__workingTexts) {
  const seen = new Set();
  window.__workingTexts = seen;
  new MutationObserver(() => {
    for (const row of document.querySelectorAll('.typing')) seen.add(row.textContent.trim());
  }).observe(document, { subtree: true, childList: true, characterData: true });
}`;

const LOCAL = (name) => `Quorvane (quorvane-v1 Local \u2022 ${name})`;
const ROUTER = 'Quorvane P2P Router';
// The label under the last reply ("⚡ … tok/s · … ms · label").
const lastReplyLabel = (app) =>
  app.execute(`const metas = document.querySelectorAll('.message-row.assistant .message-meta');
    return metas.length ? metas[metas.length - 1].textContent.split(' \u00b7 ').slice(2).join(' \u00b7 ') : null;`);
// The chat's model selector: the chosen entry's label, then every entry's.
const modelSelector = (app) =>
  app.execute(`const select = document.querySelector('select[aria-label="Model"]');
    return select && [select.selectedOptions[0]?.textContent ?? null,
      [...select.options].filter((o) => !o.disabled && o.value !== 'add-ai').map((o) => o.textContent)];`);

// Sends a message from the chat box; the messages it added once the reply has come.
async function turn(app, text) {
  const before = (await messageTexts(app)).length;
  const input = await eventually(() => app.findElement('textarea[aria-label="Chat input"]').catch(() => null), 'the chat');
  await app.call('POST', `/element/${input}/value`, { text: `${text}\uE007` });
  const texts = await eventually(async () => {
    const now = await messageTexts(app);
    return now.length >= before + 2 && now;
  }, 'the reply', 240_000);
  return texts.slice(before);
}

describe('the local engine', { skip: engines ? false : 'the real engines are not prepared (scripts/engines/prepare.sh)' }, () => {
  let home;
  let app;
  let env;
  let models;
  let modelA;
  let modelB;

  before(async () => {
    home = freshHome();
    // Installed as the app installs them: the program in the bin folder, the model file in the models
    // folder. The program is the real engine with the test's own bound on its work (one thread that
    // sleeps while idle, a cap on generated tokens: the random model never ends a reply by itself).
    const data = join(home.path, '.quorvane');
    models = join(data, 'models');
    mkdirSync(join(data, 'bin'), { recursive: true });
    mkdirSync(models, { recursive: true });
    const program = join(data, 'bin', 'llama-server');
    writeFileSync(program, `#!/bin/sh\nexec '${engines.LLAMA_SERVER_BIN}' "$@" -t 1 -tb 1 --poll 0 -n 16\n`);
    chmodSync(program, 0o755);
    modelA = join(models, 'tiny-llama.gguf');
    modelB = join(models, 'tiny-llama-b.gguf');
    symlinkSync(engines.TINY_GGUF_MODEL, modelA);
    symlinkSync(engines.TINY_GGUF_MODEL, modelB);
    // Nothing answers on the Ollama port: only the engine the app starts can answer. The idle watcher
    // looks four times a second, so that an idle minute is over soon after it has passed.
    env = {
      QUORVANE_LLAMA_SERVER_PORT: String(await freePort()),
      QUORVANE_OLLAMA_PORT: String(await freePort()),
      QUORVANE_IDLE_CHECK_INTERVAL_MS: '250',
    };
  });

  after(async () => {
    await app?.quit().catch(() => {});
    // A test that failed may have left its engine; it goes with the test.
    for (const pid of processesMentioning(models)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    home?.remove();
  });

  test('the first message after a restart is answered by the llama-server started at launch', async () => {
    app = await DrivenApp.start(home.path, env);
    await skipFirstStart(app);
    // The user makes the installed model the active one, then starts the app again.
    assert.deepEqual(await app.invoke('set_active_model_cmd', { modelId: 'custom-tiny-llama.gguf' }), { value: null });
    const status = (await app.invoke('get_system_ai_status_cmd')).value;
    assert.deepEqual([status.llama_server_installed, status.llama_server_running, status.active_model_id],
                     [true, false, 'custom-tiny-llama.gguf']);
    await app.quit();

    app = await DrivenApp.start(home.path, env);
    const input = await eventually(() => app.findElement('textarea[aria-label="Chat input"]').catch(() => null), 'the chat');
    await app.call('POST', `/element/${input}/value`, { text: 'hello after a restart\uE007' });
    const replied = await eventually(async () => {
      const texts = await messageTexts(app);
      return texts.length >= 2 && texts;
    }, 'the reply', 180_000);
    assert.deepEqual(replied[0], ['user', 'hello after a restart']);
    assert.equal(replied[1][0], 'assistant');
    assert.ok(!replied[1][1].includes('Local AI Offline'), replied[1][1]);
    assert.ok(replied[1][1].startsWith('[General Local Assistant Mode]'), replied[1][1]);
    assert.ok(app.lines.some((line) => line.startsWith('[ML Engine] Successfully routed prompt to embedded llama-server')),
              JSON.stringify(app.lines.slice(-10)));
    assert.equal((await app.invoke('get_system_ai_status_cmd')).value.llama_server_running, true);
    assert.equal(await lastReplyLabel(app), LOCAL('tiny-llama'));
    assert.deepEqual(await modelSelector(app), [LOCAL('tiny-llama'), [LOCAL('tiny-llama'), 'tiny-llama-b', ROUTER]]);
  });

  test('after the idle unload, the next message loads the model again and is answered', async () => {
    await app.invoke('set_runtime_memory_config_cmd', { idleMinutes: 1, kvPrecision: 'q8_0', ctxSize: 8192 });
    const unloaded = '[VRAM-SLEEP] Idle timeout (1 min) reached -> unloading llama-server from VRAM';
    await eventually(() => app.lines.includes(unloaded), 'the idle unload', 240_000);
    await eventually(() => processesMentioning(modelA).length === 0, 'the engine gone');
    await app.execute(RECORD_WORKING);
    const [user, reply] = await turn(app, 'hello after a pause');
    assert.deepEqual(user, ['user', 'hello after a pause']);
    assert.ok(reply[0] === 'assistant' && !reply[1].includes('Local AI Offline'), reply[1]);
    assert.ok((await app.execute('return [...window.__workingTexts]')).includes(STARTING('tiny-llama')));
    assert.equal(processesMentioning(modelA).length, 1);
    await app.invoke('set_runtime_memory_config_cmd', { idleMinutes: 5, kvPrecision: 'q8_0', ctxSize: 8192 });
  });

  test('"Use as Active Model" in the settings, then a message is answered by that model, without a restart', async () => {
    await app.click(`//button[@aria-label='Settings']`, 'the Settings button');
    await app.click(`//button[@role='tab' and normalize-space()='AI Models & Runtime']`, 'the models tab');
    await app.click(`//article[@aria-label='tiny-llama-b']//button[normalize-space()='Use as Active Model']`, 'the second model');
    await app.showsText('Active model set to: custom-tiny-llama-b.gguf');
    // The engine of the model that is no longer active stops at once.
    await eventually(() => processesMentioning(modelA).length === 0, 'the first engine gone');
    await app.click(`//button[@aria-label='Chats & Daily Brief']`, 'the chat');
    const [, reply] = await turn(app, 'hello from the other model');
    assert.ok(reply[0] === 'assistant' && !reply[1].includes('Local AI Offline'), reply[1]);
    assert.equal(processesMentioning(modelB).length, 1);
    assert.equal(processesMentioning(modelA).length, 0);
    assert.equal(await lastReplyLabel(app), LOCAL('tiny-llama-b'));
    assert.deepEqual(await modelSelector(app), [LOCAL('tiny-llama-b'), [LOCAL('tiny-llama-b'), 'tiny-llama', ROUTER]]);
  });

  test('"Quit Quorvane AI" in the tray ends the engine with the app', async () => {
    assert.equal(processesMentioning(modelB).length, 1);
    const tray = await trayMenu(app.pid);
    await tray.click('Quit Quorvane AI');
    await eventually(() => !processRuns(app.pid), 'the app ended');
    await eventually(() => processesMentioning(models).length === 0, 'the engine ended with the app');
  });

  test('after a restart the selector has the active model chosen, the other one listed after it', async () => {
    await app.quit().catch(() => {});  // the driver of the app that quit from the tray
    app = await DrivenApp.start(home.path, env);
    const expected = [LOCAL('tiny-llama-b'), [LOCAL('tiny-llama-b'), 'tiny-llama', ROUTER]];
    await eventually(async () => JSON.stringify(await modelSelector(app)) === JSON.stringify(expected), 'the model list')
      .catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await modelSelector(app))}`));
  });
});

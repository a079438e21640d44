// The local engine after a restart, in the real window with the real llama-server of the tests: with a
// GGUF model installed and active and llama-server installed, the first message after a restart is
// answered by the engine the page started at launch, not by the offline notice.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DrivenApp, eventually, freePort, freshHome, messageTexts, realEngines } from './harness.mjs';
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

describe('the local engine after a restart', { skip: engines ? false : 'the real engines are not prepared (scripts/engines/prepare.sh)' }, () => {
  let home;
  let app;
  let env;
  let models;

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
    symlinkSync(engines.TINY_GGUF_MODEL, join(models, 'tiny-llama.gguf'));
    // Nothing answers on the Ollama port: only the engine the app starts can answer.
    env = { QUORVANE_LLAMA_SERVER_PORT: String(await freePort()), QUORVANE_OLLAMA_PORT: String(await freePort()) };
  });

  after(async () => {
    await app?.quit().catch(() => {});
    // The app leaves its llama-server running on purpose; this test's one goes with the test.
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
  });
});

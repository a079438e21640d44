// The chat in the real window: a turn answered by the real llama-server of the tests (through the
// backend's chat command), one streamed from the Ollama stand-in through the shell's relay, both
// kept in order across a restart; cloud keys in a real Secret Service (gnome-keyring on this
// session's bus) and never in the page's storage; the chat's top bar and text area at 960 px; turns
// stopped while the backend is still busy keep the question across a restart.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { startOllama } from '../../ui/e2e/standins.mjs';
import { DrivenApp, eventually, freePort, freshHome, messageTexts, realEngines } from './harness.mjs';
import { skipFirstStart, startHeldLlamaServer } from './standins.mjs';

const run = promisify(execFile);
const KEYRING_PASSWORD = 'e2e-keyring';
const OPENAI_KEY = 'sk-e2e-0123456789abcdefghij';
const LEGACY_KEY = 'sk-legacy-abcdefghij0123456789';

/** A Secret Service for this session's bus, its login keyring created and unlocked with a password. */
async function startKeyring(home) {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config') };
  const daemon = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  daemon.stdin.end(KEYRING_PASSWORD);
  await new Promise((resolve) => daemon.on('exit', resolve));
  return env;
}

const secretToolLookup = async (env, provider) => {
  try {
    return (await run('secret-tool', ['lookup', 'provider', provider], { env })).stdout;
  } catch {
    return null;
  }
};

/** The page's chat input: types `text` and presses Enter. */
async function send(app, text) {
  const input = await app.findElement('textarea[aria-label="Chat input"]');
  await app.call('POST', `/element/${input}/value`, { text: `${text}\uE007` });
}

const engines = realEngines();

describe('chat in the real window', { skip: engines ? false : 'the real engines are not prepared (scripts/engines/prepare.sh)' }, () => {
  let home;
  let keyringEnv;
  let ollama;
  let app;
  let env;
  let llamaPort;
  let llama;

  before(async () => {
    home = freshHome();
    keyringEnv = await startKeyring(home.path);
    ollama = await startOllama({ models: [] });
    llamaPort = await freePort();
    // The real llama-server on the tiny model, where the backend looks for it. Few threads and a short
    // reply keep a turn quick on a busy machine (the random model never ends a reply by itself).
    llama = spawn(engines.LLAMA_SERVER_BIN, ['-m', engines.TINY_GGUF_MODEL, '--host', '127.0.0.1', '--port', String(llamaPort), '-c', '2048', '-n', '48', '-t', '2'], {
      stdio: 'ignore',
    });
    env = { QUORVANE_LLAMA_SERVER_PORT: String(llamaPort), QUORVANE_OLLAMA_PORT: String(ollama.port) };
    app = await DrivenApp.start(home.path, env);
    await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true');
      localStorage.setItem('quorvane_byo_cloud_keys', JSON.stringify([
        { provider: 'anthropic', label: 'Anthropic (Claude)', defaultModel: 'claude-3-5-sonnet-latest', apiKey: '${LEGACY_KEY}', enabled: true },
      ]));
      location.reload();`);
    await eventually(() => app.execute('return !!document.querySelector(\'textarea[aria-label="Chat input"]\')'), 'the chat');
  });

  after(async () => {
    llama?.kill('SIGKILL');
    await app?.quit().catch(() => {});
    await ollama?.close();
    home?.remove();
  });

  test('an older stored key moves into the Secret Service and out of storage', async () => {
    assert.equal(await eventually(() => secretToolLookup(keyringEnv, 'anthropic'), 'the moved key'), LEGACY_KEY);
    const stored = await eventually(async () => {
      const list = await app.execute(`return localStorage.getItem('quorvane_byo_cloud_keys')`);
      return !list.includes('apiKey') && list;
    }, 'the list without its key');
    assert.ok(!stored.includes(LEGACY_KEY));
  });

  test('a key set through the secrets channel lands in the Secret Service, never in the page storage', async () => {
    const outcome = await app.executeAsync(`
      const secrets = window.__QUORVANE_INTERNALS__.secrets;
      await secrets.set('openai', '${OPENAI_KEY}');
      const seen = { value: await secrets.get('openai'), list: await secrets.list() };
      try { await secrets.set('Bad/Id', 'x'); } catch (error) { seen.refused = error; }
      return seen;`);
    assert.deepEqual(outcome.value, { value: OPENAI_KEY, list: ['anthropic', 'openai'], refused: 'Invalid provider id.' });
    assert.equal(await secretToolLookup(keyringEnv, 'openai'), OPENAI_KEY);
    const storage = await app.execute('return Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\\n")');
    assert.ok(!storage.includes(OPENAI_KEY) && !storage.includes(LEGACY_KEY));
    const removed = await app.executeAsync(`await window.__QUORVANE_INTERNALS__.secrets.delete('openai'); return window.__QUORVANE_INTERNALS__.secrets.get('openai');`);
    assert.equal(removed.value, null);
    assert.equal(await secretToolLookup(keyringEnv, 'openai'), null);
  });

  test('a turn answered by the real llama-server, then one streamed from Ollama through the relay', async () => {
    await eventually(async () => {
      try {
        return (await fetch(`http://127.0.0.1:${llamaPort}/health`)).ok;
      } catch {
        return false;
      }
    }, 'llama-server loaded', 60_000);

    await send(app, 'hello llama');
    await eventually(async () => (await messageTexts(app)).length === 2, 'the local reply', 120_000);
    const first = await messageTexts(app);
    assert.deepEqual(first[0], ['user', 'hello llama']);
    assert.ok(first[1][1].startsWith('[General Local Assistant Mode]'), first[1][1]);

    ollama.state.models = ['qwen3:1.7b'];
    ollama.state.script = { pieces: ['Streamed ', 'from ', 'Ollama ✓'], chunkSize: 2 };
    await send(app, 'hello ollama');
    await eventually(async () => (await messageTexts(app)).length === 4 && (await messageTexts(app))[3][1].startsWith('Streamed from Ollama ✓'), 'the streamed reply', 60_000);
    const relayed = ollama.requests.filter((r) => r.path === '/api/chat');
    assert.equal(relayed.length, 1);
    assert.equal(relayed[0].origin, undefined, 'the relay asks without a browser origin');

    // The page's own origin is not one Ollama allows: a direct request is refused.
    const direct = await app.executeAsync(`
      try { return (await fetch('http://127.0.0.1:${ollama.port}/api/tags')).status; } catch (error) { return 'refused'; }`);
    assert.equal(direct.value, 'refused');
    assert.equal(ollama.requests.at(-1).origin, 'quorvane://app');
  });

  test('both turns are shown in order after a restart', async () => {
    const before = await messageTexts(app);
    await app.quit();
    app = await DrivenApp.start(home.path, env);
    await eventually(async () => (await messageTexts(app)).length === 4, 'the stored thread');
    const after = await messageTexts(app);
    assert.deepEqual(after.map((m) => m[0]), ['user', 'assistant', 'user', 'assistant']);
    assert.ok(after[0][1].startsWith('hello llama'), 'the backend keeps the prompt as it was sent, context included');
    assert.equal(after[1][1], before[1][1]);
    assert.equal(after[2][1], 'hello ollama');
    assert.equal(after[3][1], 'Streamed from Ollama ✓');
  });

  test('at 960 px with History and Preview open every top-bar control is reachable; the text area grows', async () => {
    await app.call('POST', '/window/rect', { width: 960, height: 640 });
    await eventually(async () => (await app.execute('return innerWidth')) <= 960, 'the narrow window');
    for (const label of ['History', '◫ Side Preview']) {
      await app.execute(`[...document.querySelectorAll('.chat-topbar button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}).click();`);
    }
    await eventually(() => app.execute(`return !!document.querySelector('.history-panel') && !!document.querySelector('.side-preview-panel');`), 'both panels');
    const controls = await app.execute(`
      return [...document.querySelectorAll('.chat-topbar > button, .chat-topbar .ellipsis-select, .chat-topbar > .secure-badge')].map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { label: el.textContent.trim(), inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, uncovered: !!hit && el.contains(hit) };
      });`);
    assert.ok(controls.some((c) => c.label === '◫ Hide Preview'));
    for (const control of controls) assert.deepEqual([control.label, control.inside, control.uncovered], [control.label, true, true]);

    const heights = await app.executeAsync(`
      const area = document.querySelector('textarea[aria-label="Chat input"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      const type = async (text) => {
        setter.call(area, text);
        area.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return { height: area.getBoundingClientRect().height, scrolls: area.scrollHeight > area.clientHeight };
      };
      const one = await type('line 1');
      const seven = await type(['1', '2', '3', '4', '5', '6', '7'].map((n) => 'line ' + n).join('\\n'));
      await type('');
      return { one, seven };`);
    assert.ok(heights.value.one.height <= 64, JSON.stringify(heights.value));
    assert.equal(Math.round(heights.value.seven.height), 140);
    assert.equal(heights.value.seven.scrolls, true);

    const selects = await app.execute(`return [...document.querySelectorAll('select')].map((el) => [getComputedStyle(el).appearance || getComputedStyle(el).webkitAppearance, getComputedStyle(el).backgroundColor]);`);
    for (const [appearance, background] of selects) {
      assert.equal(appearance, 'none');
      assert.notEqual(background, 'rgb(255, 255, 255)', 'no white box in the dark window');
    }
  });
});

// No Ollama model, so the page hands every turn to the backend, whose llama-server holds it until the
// test answers. A turn stopped meanwhile must keep the user's question in the thread it began in:
// with the backend's own pair when its engine answered after all (and no copy of the page's), else
// with the stop mark as the reply.
describe('a turn stopped while the backend is busy', () => {
  const STOP_MARK = '*[Generation stopped by user]*';
  const STOP_BUTTON = 'button.send-action-btn.stop';
  // The answered turn comes first: the later ones' stored turns show that the page has long had the
  // backend's answer to it, so a copy of its own would have been stored by then.
  const CASES = [
    { text: 'tides of the north sea', stop: STOP_BUTTON, reply: 'Twice a day.' },
    { text: 'rivers of the far east', stop: 'new chat', reply: null },
    { text: 'lakes of the high alps', stop: STOP_BUTTON, reply: null },
  ];
  let home;
  let ollama;
  let llama;
  let env;
  let app;

  before(async () => {
    home = freshHome();
    ollama = await startOllama({ models: [] });
    llama = await startHeldLlamaServer();
    env = { QUORVANE_LLAMA_SERVER_PORT: String(llama.port), QUORVANE_OLLAMA_PORT: String(ollama.port) };
    app = await DrivenApp.start(home.path, env);
    await skipFirstStart(app);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await llama?.close();
    await ollama?.close();
    home?.remove();
  });

  const clickTopBar = (label) =>
    app.execute(`[...document.querySelectorAll('.chat-topbar button')].find((b) => b.textContent.trim() === arguments[0]).click();`, label);
  const storedThreads = async () => (await app.invoke('fetch_chat_threads_cmd')).value;
  const storedTurn = async (text) => {
    const thread = (await storedThreads()).find((t) => t.messages.length && t.messages[0].content.startsWith(text));
    return thread?.messages.map((m) => [m.role, m.content]) ?? [];
  };

  test('each keeps the question in its thread, once, across a restart', async () => {
    const expected = [];
    for (const { text, stop, reply } of CASES) {
      await clickTopBar('+ New Chat');
      await eventually(async () => (await messageTexts(app)).length === 0, 'a fresh thread');
      await send(app, text);
      await eventually(() => llama.received.some((prompt) => prompt.includes(text)), `the backend asked "${text}"`, 60_000);
      if (stop === 'new chat') await clickTopBar('+ New Chat');
      else await app.clickElement(await app.findElement(stop));
      await eventually(() => app.execute(`return !document.querySelector(arguments[0])`, STOP_BUTTON), 'the turn ended');
      const answered = (await llama.answer(reply)) && reply !== null;
      // What the thread must hold: the backend's pair (its prompt is the one sent, context included),
      // or the page's question with the stop mark.
      const turn = await eventually(async () => {
        const stored = await storedTurn(text);
        return stored.length >= 2 && stored;
      }, `the stored turn of "${text}"`);
      if (answered) {
        assert.deepEqual(turn.map((m) => m[0]), ['user', 'assistant']);
        assert.ok(turn[1][1].endsWith(reply), turn[1][1]);
      } else {
        assert.deepEqual(turn, [['user', text], ['assistant', STOP_MARK]]);
      }
      expected.push({ text, turn });
    }

    await app.quit();
    app = await DrivenApp.start(home.path, env);
    await eventually(() => app.execute(`return !!document.querySelector('textarea[aria-label="Chat input"]')`), 'the chat');
    for (const { text, turn } of expected) {
      assert.deepEqual(await storedTurn(text), turn, `"${text}" stored once`);
      if (!(await app.execute(`return !!document.querySelector('.history-panel')`))) await clickTopBar('History');
      await eventually(() => app.execute(`
        const row = [...document.querySelectorAll('.history-panel .history-row')].find((r) => r.querySelector('.row-title')?.textContent === arguments[0]);
        row?.click();
        return !!row;`, text), `the thread "${text}" in the history`);
      const shown = await eventually(async () => {
        const messages = await messageTexts(app);
        return messages.length === 2 && messages[0][1].startsWith(text) && messages;
      }, `the thread "${text}" shown`);
      assert.deepEqual(shown.map((m) => m[0]), ['user', 'assistant']);
      assert.equal(shown[1][1], turn[1][1] === STOP_MARK ? '[Generation stopped by user]' : turn[1][1]);
    }
  });
});


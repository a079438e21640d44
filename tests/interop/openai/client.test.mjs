// The OpenAI client library against the gateway, the way other programs use it: model list, whole and
// streamed chat completions, embeddings. The gateway runs inside quorvane-bridge; the engine behind it
// is the loopback stand-in playing Ollama, or playing the installed llama-server that the gateway starts
// for the active model when a request needs it (again after the idle unload).
//
//   node client.test.mjs <quorvane-bridge> <quorvane-fake-engine>
// Exits 77 (skipped) when the pinned client library is not installed.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { test, after } from 'node:test';

let OpenAI;
try {
  ({ default: OpenAI } = await import('openai'));
} catch {
  console.log('SKIP: the openai package is not installed (npm ci in tests/interop/openai)');
  process.exit(77);
}

const [bridgePath, enginePath] = process.argv.slice(2);
const reply = 'The stand-in says hello.';
const children = [];
const home = mkdtempSync(path.join(os.tmpdir(), 'quorvane-openai-'));
const engineHome = mkdtempSync(path.join(os.tmpdir(), 'quorvane-openai-engine-'));

const graceful = [];

after(async () => {
  // A bridge whose input ends stops the llama-server it started before it exits.
  await Promise.all(graceful.map((bridge) => {
    bridge.stdin.end();
    return bridge.exitCode === null ? once(bridge, 'exit') : null;
  }));
  for (const child of children) child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
  rmSync(engineHome, { recursive: true, force: true });
});

async function unusedPort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

async function startEngine() {
  const engine = spawn(enginePath, ['--reply', reply, '--stream-events', '4'], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(engine);
  const lines = readline.createInterface({ input: engine.stdout });
  for await (const line of lines) {
    if (line.startsWith('PORT=')) return Number(line.slice(5));
  }
  throw new Error('the engine stand-in did not report its port');
}

async function startGateway(ollamaPort) {
  const env = {
    ...process.env,
    HOME: home,
    QUORVANE_LLAMA_SERVER_PORT: String(await unusedPort()),
    QUORVANE_OLLAMA_PORT: String(ollamaPort),
  };
  delete env.LOCALAPPDATA;
  const bridge = spawn(bridgePath, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(bridge);
  const lines = readline.createInterface({ input: bridge.stdout });
  bridge.stdin.write(JSON.stringify({ id: 1, cmd: 'start_openai_api_server_cmd', args: { port: 0 } }) + '\n');
  for await (const line of lines) {
    const message = JSON.parse(line.startsWith('{') ? line : 'null');
    if (message && message.id === 1) {
      assert.ok(message.ok, `start failed: ${message.err}`);
      return message.ok.port;
    }
  }
  throw new Error('no answer from quorvane-bridge');
}

const gatewayPort = await startGateway(await startEngine());
const client = new OpenAI({ baseURL: `http://127.0.0.1:${gatewayPort}/v1`, apiKey: 'not-needed', maxRetries: 0 });

test('lists the catalogue and the default alias', async () => {
  const models = [];
  for await (const model of client.models.list()) models.push(model);
  assert.equal(models.length, 8);
  assert.equal(models.at(-1).id, 'quorvane-local-default');
  assert.equal(models.at(-1).owned_by, 'quorvane');
  assert.equal(models[0].id, 'quorvane-v1-core-q4');
});

test('answers a whole chat completion', async () => {
  const completion = await client.chat.completions.create({
    model: 'quorvane-local-default',
    messages: [{ role: 'user', content: 'Say hello' }],
  });
  assert.equal(completion.choices[0].message.content, reply);
  assert.equal(completion.choices[0].finish_reason, 'stop');
});

test('streams a chat completion chunk by chunk', async () => {
  const stream = await client.chat.completions.create({
    model: 'quorvane-local-default',
    messages: [{ role: 'user', content: 'Say hello' }],
    stream: true,
  });
  let text = '';
  let chunks = 0;
  for await (const chunk of stream) {
    chunks += 1;
    text += chunk.choices[0]?.delta?.content ?? '';
  }
  assert.equal(text, reply);
  assert.ok(chunks >= 4, `only ${chunks} chunks`);
});

test('embeds several inputs, in the default base64 encoding and as floats', async () => {
  for (const encoding_format of [undefined, 'float']) {
    const result = await client.embeddings.create({
      model: 'nomic-embed-text',
      input: ['first', 'second text'],
      ...(encoding_format ? { encoding_format } : {}),
    });
    assert.equal(result.data.length, 2);
    assert.deepEqual(result.data.map((entry) => entry.index), [0, 1]);
    assert.deepEqual(Array.from(result.data[1].embedding), [0.25, -0.5, 0.75]);
    assert.equal(result.usage.prompt_tokens, 3);
  }
});

test('reports a missing engine as an API error the client understands', async () => {
  const engineless = await startGateway(await unusedPort());
  const offline = new OpenAI({ baseURL: `http://127.0.0.1:${engineless}/v1`, apiKey: 'x', maxRetries: 0 });
  await assert.rejects(
    offline.chat.completions.create({ model: 'any', messages: [{ role: 'user', content: 'hi' }] }),
    (error) => error.status === 503 && error.code === 'model_not_loaded',
  );
});

// A bridge in a home where the stand-in is the installed llama-server and a model file the active model;
// `lines` collects its output, `call` sends one command and resolves its answer.
async function bridgeWithInstalledEngine() {
  const data = path.join(engineHome, '.quorvane');
  mkdirSync(path.join(data, 'bin'), { recursive: true });
  mkdirSync(path.join(data, 'models'), { recursive: true });
  symlinkSync(enginePath, path.join(data, 'bin', 'llama-server'));
  writeFileSync(path.join(data, 'models', 'tiny.gguf'), 'GGUF');
  const env = {
    ...process.env,
    HOME: engineHome,
    QUORVANE_LLAMA_SERVER_PORT: String(await unusedPort()),
    QUORVANE_OLLAMA_PORT: String(await unusedPort()),
    QUORVANE_IDLE_CHECK_INTERVAL_MS: '200',
  };
  delete env.LOCALAPPDATA;
  const bridge = spawn(bridgePath, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  graceful.push(bridge);
  const lines = [];
  const answers = new Map();
  readline.createInterface({ input: bridge.stdout }).on('line', (line) => {
    lines.push(line);
    const message = line.startsWith('{') ? JSON.parse(line) : null;
    if (message && answers.has(message.id)) answers.get(message.id)(message);
  });
  let nextId = 1;
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      answers.set(id, (message) => ('ok' in message ? resolve(message.ok) : reject(new Error(message.err))));
      bridge.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  return { lines, call };
}

test('after the idle unload a request loads the model again and is answered', { timeout: 300_000 }, async () => {
  const { lines, call } = await bridgeWithInstalledEngine();
  await call('set_active_model_cmd', { modelId: 'custom-tiny.gguf' });
  await call('set_runtime_memory_config_cmd', { idleMinutes: 1, kvPrecision: 'q8_0', ctxSize: 2048 });
  const { port } = await call('start_openai_api_server_cmd', { port: 0 });
  const local = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'not-needed', maxRetries: 0 });
  const ask = () => local.chat.completions.create({ model: 'quorvane-local-default', messages: [{ role: 'user', content: 'hi' }] });
  const starts = () => lines.filter((line) => line.startsWith('[Model Manager] Starting embedded llama-server')).length;

  // Nothing runs yet: the first request starts llama-server for the active model and waits for it.
  assert.equal((await ask()).choices[0].message.content, 'Hello from the stand-in.');
  assert.equal(starts(), 1);
  // A minute without requests: the model is unloaded (the watcher looks five times a second).
  const unloaded = '[VRAM-SLEEP] Idle timeout (1 min) reached -> unloading llama-server from VRAM';
  while (!lines.includes(unloaded)) await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal((await ask()).choices[0].message.content, 'Hello from the stand-in.');
  assert.equal(starts(), 2);
});

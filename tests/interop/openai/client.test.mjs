// The OpenAI client library against the gateway, the way other programs use it: model list, whole and
// streamed chat completions, embeddings. The gateway runs inside quorvane-bridge; the engine behind it
// is the loopback stand-in playing Ollama.
//
//   node client.test.mjs <quorvane-bridge> <quorvane-fake-engine>
// Exits 77 (skipped) when the pinned client library is not installed.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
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

after(() => {
  for (const child of children) child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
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

// Loopback stand-ins for the services the chat talks to over HTTP: the Ollama daemon (NDJSON
// streams, cut across chunks, with Ollama's default list of allowed browser origins), the maker's
// relay (HTTPS), cloud providers of both wire dialects, and a team hub. Each records what it got.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function serve(handler, { tls = null } = {}) {
  const requests = [];
  const sockets = new Set();
  const server = tls ? createTlsServer(tls) : createServer();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on(tls ? 'request' : 'request', async (req, res) => {
    const body = req.method === 'GET' || req.method === 'OPTIONS' ? '' : await readBody(req);
    const record = { method: req.method, path: req.url, headers: req.headers, body };
    if (req.method !== 'OPTIONS') requests.push(record);
    try {
      await handler(req, res, record);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500).end(String(error));
    }
  });
  const port = await listen(server);
  return {
    port,
    origin: `${tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    requests,
    json: (path) => requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body || 'null')),
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(resolve);
      }),
  };
}

// ------------------------------------------------------------------ Ollama

const OLLAMA_DEFAULT_HOSTS = ['localhost', '127.0.0.1', '0.0.0.0'];
const OLLAMA_SCHEME_ORIGINS = ['app://', 'file://', 'tauri://', 'vscode-webview://', 'vscode-file://'];

/** Ollama's default allowed origins: loopback names over http(s) with or without a port, and a few app schemes. */
export function ollamaAllowsOrigin(origin) {
  if (origin === undefined) return true; // no browser origin: not a cross-origin request
  if (OLLAMA_SCHEME_ORIGINS.some((scheme) => origin.startsWith(scheme))) return true;
  const match = /^(https?):\/\/([^/:]+)(?::(\d+))?$/.exec(origin);
  return !!match && OLLAMA_DEFAULT_HOSTS.includes(match[2]);
}

const CORS_HEADERS = 'Authorization, Content-Type, User-Agent, Accept, X-Requested-With';
const tick = () => new Promise((resolve) => setImmediate(resolve));

/**
 * An Ollama daemon. `script` (replaceable between turns) says how /api/chat answers:
 * pieces, chunkSize (bytes per write: lines and characters are cut anywhere), evalCount,
 * holdAfter (pieces sent before the stream waits for release() or the client's going away; `holds`
 * counts the streams that reached their pause),
 * status, malformed (garbage lines between the pieces), truncate (ends inside a line), intervalMs
 * (one line per write, this long apart: a model's pace).
 */
export async function startOllama({ models = ['qwen3:1.7b', 'llama3:8b'], loaded = [] } = {}) {
  const state = { models, loaded, script: { pieces: ['Hello', ' from', ' Ollama'] }, releases: [], closedEarly: 0, holds: 0 };
  const service = await serve(async (req, res, record) => {
    const origin = req.headers.origin;
    record.origin = origin;
    if (!ollamaAllowsOrigin(origin)) {
      res.writeHead(403).end();
      return;
    }
    const cors = origin ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : {};
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...cors, 'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS', 'Access-Control-Allow-Headers': CORS_HEADERS }).end();
      return;
    }
    if (req.url === '/api/tags') {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ models: state.models.map((name) => ({ name, model: name })) }));
      return;
    }
    if (req.url === '/api/ps') {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ models: state.loaded.map((name) => ({ name })) }));
      return;
    }
    if (req.url !== '/api/chat' || req.method !== 'POST') {
      res.writeHead(404, cors).end('404 page not found');
      return;
    }
    const script = state.script;
    if (script.status && script.status !== 200) {
      res.writeHead(script.status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ error: 'model failed to load' }));
      return;
    }
    res.writeHead(200, { ...cors, 'Content-Type': 'application/x-ndjson' });
    let gone = false;
    const leave = () => {
      if (gone || res.writableFinished) return;
      gone = true;
      state.closedEarly++;
    };
    res.on('close', leave);
    // The client may have gone while its body was read, before this listener was there.
    if (req.socket.destroyed) leave();
    const model = JSON.parse(record.body).model;
    let text = '';
    for (const [i, piece] of script.pieces.entries()) {
      text += JSON.stringify({ model, message: { role: 'assistant', content: piece }, done: false }) + '\n';
      if (script.malformed && i % 2 === 0) text += '{"message": {"content": "unterminated\n\n   \nnot json at all\n';
    }
    if (!script.truncate) text += JSON.stringify({ model, message: { role: 'assistant', content: '' }, done: true, eval_count: script.evalCount ?? script.pieces.length }) + '\n';
    else text += '{"model":"' + model + '","message":{"content":"never finished';
    if (script.intervalMs !== undefined) {
      for (const line of text.split(/(?<=\n)/)) {
        if (gone) return;
        res.write(line);
        await new Promise((resolve) => setTimeout(resolve, script.intervalMs));
      }
      if (!gone) res.end();
      return;
    }
    const bytes = Buffer.from(text, 'utf8');
    const size = script.chunkSize ?? 5;
    // Where the stream pauses: after the line of piece number holdAfter.
    let holdAt = -1;
    if (script.holdAfter !== undefined) {
      let lines = 0;
      for (let i = 0; i < bytes.length && lines < script.holdAfter; i++) if (bytes[i] === 0x0a) (lines++, (holdAt = i + 1));
      if (script.holdAfter === 0) holdAt = 0;
    }
    for (let at = 0; at < bytes.length && !gone; ) {
      if (at === holdAt) {
        state.holds++;
        await new Promise((resolve) => {
          state.releases.push(resolve);
          res.on('close', resolve);
        });
        if (gone) return;
      }
      const end = holdAt > at ? Math.min(at + size, holdAt) : at + size;
      res.write(bytes.subarray(at, end));
      at = end;
      await tick();
    }
    if (!gone) res.end();
  });
  return {
    ...service,
    state,
    /** Lets a held stream go on. */
    release: () => state.releases.splice(0).forEach((resolve) => resolve()),
    chats: () => service.json('/api/chat'),
  };
}

// ------------------------------------------------------------------ relay (HTTPS)

let certificate = null;

/** A self-signed certificate for 127.0.0.1, made once per process with openssl. */
function selfSignedCertificate() {
  if (certificate) return certificate;
  const dir = mkdtempSync(join(tmpdir(), 'quorvane-cert-'));
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
    ], { stdio: 'ignore' });
    certificate = { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return certificate;
}

const openCors = (res, extra = {}) => ({
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'authorization, content-type, x-api-key, anthropic-version, anthropic-dangerous-direct-browser-access',
  'Access-Control-Allow-Methods': 'POST, OPTIONS',
  ...extra,
});

/** The maker's relay: an OpenAI-style chat-completions service over HTTPS. */
export async function startRelay({ reply = 'Relayed answer.', status = 200 } = {}) {
  const state = { reply, status };
  const service = await serve(
    (req, res) => {
      if (req.method === 'OPTIONS') return void res.writeHead(204, openCors(res)).end();
      if (state.status !== 200) return void res.writeHead(state.status, openCors(res)).end('{"error":{"message":"relay down"}}');
      res.writeHead(200, openCors(res, { 'Content-Type': 'application/json' }));
      res.end(JSON.stringify({ model: 'veltrim-relay-7b', choices: [{ message: { role: 'assistant', content: state.reply } }] }));
    },
    { tls: selfSignedCertificate() },
  );
  return { ...service, state, chats: () => service.json('/v1/chat/completions') };
}

// ------------------------------------------------------------------ cloud providers

/**
 * A cloud provider that speaks both dialects: chat completions on /v1/chat/completions (and the
 * other providers' paths) and Anthropic's Messages on /v1/messages. `state.fail` = {status, body,
 * path?} makes every request (or those of one path) fail; `state.hold` keeps requests open until
 * the client leaves.
 */
export async function startCloud({ reply = 'Cloud answer.' } = {}) {
  const state = { reply, fail: null, hold: false };
  const service = await serve(async (req, res) => {
    if (req.method === 'OPTIONS') return void res.writeHead(204, openCors(res)).end();
    if (state.hold) {
      await new Promise((resolve) => res.on('close', resolve));
      return;
    }
    if (state.fail && (!state.fail.path || state.fail.path === req.url)) {
      res.writeHead(state.fail.status, openCors(res, { 'Content-Type': 'application/json' }));
      res.end(typeof state.fail.body === 'string' ? state.fail.body : JSON.stringify(state.fail.body));
      return;
    }
    res.writeHead(200, openCors(res, { 'Content-Type': 'application/json' }));
    if (req.url === '/v1/messages') {
      res.end(JSON.stringify({ id: 'msg_1', type: 'message', role: 'assistant', content: [{ type: 'text', text: state.reply }] }));
    } else {
      res.end(JSON.stringify({ id: 'chatcmpl-1', choices: [{ index: 0, message: { role: 'assistant', content: state.reply } }], usage: { completion_tokens: 12 } }));
    }
  });
  return { ...service, state };
}

// ------------------------------------------------------------------ team hub

/** A team hub answering the chat's retrieval (/team/rag) for one PIN. */
export async function startTeamHub({ pin = 'TEAM-PIN', matches = [] } = {}) {
  const state = { pin, matches };
  const service = await serve((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': req.headers.origin ?? '*', 'Access-Control-Allow-Headers': 'content-type, x-team-pin' };
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end();
    if (req.headers['x-team-pin'] !== state.pin) return void res.writeHead(401, cors).end('{"error":"unauthorized"}');
    if (req.url !== '/team/rag') return void res.writeHead(404, cors).end();
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ matches: state.matches }));
  });
  return { ...service, state };
}

/** A loopback port with nothing listening (connections are refused). */
export async function closedPort() {
  const server = createServer();
  const port = await listen(server);
  await new Promise((resolve) => server.close(resolve));
  return port;
}

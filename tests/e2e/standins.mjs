// Loopback stand-ins for the real-window flows and benchmarks: a model hub over HTTPS with a
// throw-away CA (only the app's curl trusts it), a llama-server that answers when the test says so,
// and a private system bus with the logind stand-in.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { eventually } from './harness.mjs';

const STATIC_SITE = new URL('../fakes/static_site.py', import.meta.url).pathname;
export const CATALOGUE_MODEL = {
  id: 'deepseek-r1-1.5b-q4',
  card: 'DeepSeek-R1-Distill-Qwen-1.5B',
  path: 'community/DeepSeek-R1-Distill-Qwen-1.5B-GGUF/resolve/main/DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf',
  file: 'deepseek-r1-distill-qwen-1.5b.Q4_K_M.gguf',
};

// A child whose stdout lines are collected; `first(prefix)` waits for a line that starts with it.
export function startLines(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  return {
    child,
    lines,
    first: (prefix) => eventually(() => lines.find((l) => l.startsWith(prefix)), `a line starting "${prefix}"`),
    stop: () => child.exitCode === null && child.kill('SIGKILL'),
  };
}

function makeCertificates(dir) {
  mkdirSync(dir, { recursive: true });
  const at = (name) => join(dir, name);
  writeFileSync(at('server.ext'), 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  execFileSync('openssl', ['req', '-x509', ...ec, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj', '/CN=Quorvane Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], { stdio: 'ignore' });
  execFileSync('openssl', ['req', ...ec, '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  execFileSync('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-out', at('server.pem'), '-days', '2', '-extfile', at('server.ext')], { stdio: 'ignore' });
  return { ca: at('ca.pem'), cert: at('server.pem'), key: at('server.key') };
}

/**
 * The model hub over HTTPS serving the catalogue model's GGUF (`bytes` long). The first half of the file is
 * sent at once, the rest once `release()` is called, so a test sees the download under way however slow
 * the machine. `env` points the app at it (hub address, publishing account, the CA its curl trusts).
 */
export async function startModelHub(dir, { bytes }) {
  const tls = makeCertificates(join(dir, 'tls'));
  const site = join(dir, 'hub');
  mkdirSync(join(site, CATALOGUE_MODEL.path, '..'), { recursive: true });
  const gguf = Buffer.alloc(bytes);
  gguf.write('GGUF', 0, 'latin1');
  writeFileSync(join(site, CATALOGUE_MODEL.path), gguf);
  const gate = join(dir, 'hub-release');
  const server = startLines('python3', [STATIC_SITE, '--root', site, '--cert', tls.cert, '--key', tls.key,
    '--gate', gate, '--gate-at', String(Math.floor(bytes / 2))]);
  const port = (await server.first('PORT=')).slice(5);
  return {
    env: { QUORVANE_MODEL_HUB_URL: `https://127.0.0.1:${port}`, QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT: 'community', QUORVANE_CA_BUNDLE: tls.ca },
    release: () => writeFileSync(gate, ''),
    stop: server.stop,
  };
}

/** A private D-Bus daemon for the system bus with the logind stand-in (its event lines in `logind.lines`). */
export async function startPrivateSystemBus(dir, login1Standin) {
  mkdirSync(dir, { recursive: true });
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
    "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
    <busconfig><listen>unix:path=${join(dir, 'system_bus_socket')}</listen><auth>EXTERNAL</auth>
    <policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="false"/>
    <allow receive_sender="*"/></policy></busconfig>`);
  const daemon = startLines('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1']);
  const address = await daemon.first('unix:');
  const logind = startLines(login1Standin, [address]);
  await logind.first('ready');
  return {
    address,
    logind,
    stop: () => {
      logind.stop();
      daemon.stop();
    },
  };
}

/** Marks the app's page as past the agreement and the tour, and waits for the reloaded chat. */
export async function skipFirstStart(app) {
  await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true');
    window.__reloading = true; location.reload();`);
  await eventually(() => app.execute(`return !window.__reloading && !!document.querySelector('[aria-label="Chat input"]')`), 'the chat');
}

/**
 * A llama-server whose chat completions wait for the test: `received` lists the user text of every
 * request, `answer(reply)` ends the oldest waiting one with that reply (or with what `reply` answers
 * for the request's user text, when it is a function), or with a server error when `reply` is null,
 * and resolves true when the answer went out on a connection the client still held (false when the
 * client had given up on it first).
 */
export async function startHeldLlamaServer() {
  const received = [];
  const waiting = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') return res.writeHead(404).end();
      const prompt = JSON.parse(body).messages.at(-1).content;
      received.push(prompt);
      const entry = { res, open: true, prompt };
      res.on('close', () => (entry.open = res.writableFinished));
      waiting.push(entry);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    received,
    async answer(given) {
      const { res, open, prompt } = await eventually(() => waiting.shift(), 'a held completion');
      if (!open) return false;
      const reply = typeof given === 'function' ? given(prompt) : given;
      const finished = new Promise((resolve) => res.on('close', () => resolve(res.writableFinished)));
      if (reply === null) res.writeHead(500, { 'Content-Type': 'application/json' }).end('{"error":{"message":"held"}}');
      else res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: reply } }] }));
      return finished;
    },
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}


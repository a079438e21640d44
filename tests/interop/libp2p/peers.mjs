// Loopback peers for the interop suite and the benchmark: js-libp2p nodes, our stack's peer tool and
// the node inside quorvane-bridge, each with a way to wait for what it reports.
import './shims.mjs';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const libs = await (async () => {
  try {
    return {
      ...(await import('libp2p')),
      ...(await import('@libp2p/tcp')),
      ...(await import('@libp2p/websockets')),
      ...(await import('@chainsafe/libp2p-quic')),
      ...(await import('@libp2p/circuit-relay-v2')),
      ...(await import('@libp2p/dcutr')),
      ...(await import('@chainsafe/libp2p-noise')),
      ...(await import('@chainsafe/libp2p-yamux')),
      ...(await import('@libp2p/identify')),
      ...(await import('@libp2p/ping')),
      ...(await import('@libp2p/crypto/keys')),
      ...(await import('@libp2p/peer-id')),
      ...(await import('@multiformats/multiaddr')),
    };
  } catch {
    return null;
  }
})();

const children = new Set();
const folders = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

export function tempFolder(prefix) {
  const folder = mkdtempSync(path.join(os.tmpdir(), prefix));
  folders.add(folder);
  return folder;
}

// Lines from a child, with waiting on a condition (no fixed delays anywhere).
class LineLog {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    readline.createInterface({ input: stream }).on('line', (line) => {
      this.lines.push(line);
      for (const waiter of [...this.waiters]) waiter();
    });
  }

  wait(match, what, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (const line of this.lines) {
          const found = match(line);
          if (found) {
            cleanup();
            resolve(found === true ? line : found);
            return true;
          }
        }
        return false;
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`timed out waiting for ${what}; saw:\n${this.lines.slice(-40).join('\n')}`));
      }, timeoutMs);
      const cleanup = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== waiterFn);
      };
      const waiterFn = () => check();
      if (!check()) this.waiters.push(waiterFn);
    });
  }
}

export async function jsNode({ listen = ['/ip4/127.0.0.1/tcp/0', '/ip4/127.0.0.1/tcp/0/ws'], privateKey, connectionManager } = {}) {
  const node = await libs.createLibp2p({
    privateKey,
    connectionManager,
    addresses: { listen },
    transports: [libs.tcp(), libs.webSockets(), libs.quic()],
    connectionEncrypters: [libs.noise()],
    streamMuxers: [libs.yamux()],
    services: { identify: libs.identify(), ping: libs.ping() },
  });
  return node;
}

// A js relay (circuit relay v2 server) on loopback TCP, with `reservations` settings.
export async function jsRelay(reservations = {}) {
  return libs.createLibp2p({
    addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
    transports: [libs.tcp()],
    connectionEncrypters: [libs.noise()],
    streamMuxers: [libs.yamux()],
    services: { identify: libs.identify(), relay: libs.circuitRelayServer({ reservations }) },
  });
}

// A js peer reachable only through `relay` (it holds a reservation there), and its circuit address.
export async function jsRelayedPeer(relay, { listen = [], dcutr = false } = {}) {
  const relayAddress = relay.getMultiaddrs()[0].toString();
  const node = await libs.createLibp2p({
    addresses: { listen: [...listen, `${relayAddress}/p2p-circuit`] },
    transports: [libs.tcp(), libs.quic(), libs.circuitRelayTransport()],
    connectionEncrypters: [libs.noise()],
    streamMuxers: [libs.yamux()],
    services: { identify: libs.identify(), ping: libs.ping(), ...(dcutr ? { dcutr: libs.dcutr() } : {}) },
  });
  const circuit = () => node.getMultiaddrs().find((ma) => ma.toString().includes('/p2p-circuit'));
  if (!circuit()) await waitForEvent(node, 'self:peer:update', () => Boolean(circuit()), 'a reservation at the relay');
  return { node, circuit: circuit().toString() };
}

export function jsAddress(node, ws) {
  return node.getMultiaddrs().find((ma) => ma.toString().includes('/tcp/') && ma.toString().includes('/ws') === ws);
}

export function jsQuicAddress(node) {
  return node.getMultiaddrs().find((ma) => ma.toString().includes('/quic-v1'));
}

// Our stack's peer tool (or, with `command`, another program that speaks its line protocol, started as
// command[0] with command[1..] before `args`).
export async function peerTool(args = [], { command = [process.env.QUORVANE_P2P_PEER] } = {}) {
  const child = spawn(command[0], [...command.slice(1), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.add(child);
  const log = new LineLog(child.stdout);
  const events = (match) => (line) => {
    const event = JSON.parse(line);
    return match(event) ? event : false;
  };
  const started = await log.wait(events((e) => e.event === 'started'), 'the peer tool to start');
  let nextId = 1;
  const tool = {
    child,
    log,
    peer: started.peer,
    send: (command) => child.stdin.write(JSON.stringify(command) + '\n'),
    wait: (match, what, timeoutMs) => log.wait(events(match), what, timeoutMs),
    async run(command, timeoutMs = 60000) {
      const id = nextId++;
      tool.send({ ...command, id });
      return tool.wait((e) => e.event === 'done' && e.id === id, `${command.cmd} to finish`, timeoutMs);
    },
    async listen(address) {
      const before = log.lines.length;
      tool.send({ cmd: 'listen', address });
      const kind = (text) => (text.endsWith('/ws') ? 'ws' : text.endsWith('/quic-v1') ? 'quic' : 'tcp');
      const found = await log.wait((line) => {
        if (log.lines.indexOf(line) < before) return false;
        const e = JSON.parse(line);
        return e.event === 'listening' && kind(e.address) === kind(address) ? e.address : false;
      }, `listening on ${address}`);
      return `${found}/p2p/${started.peer}`;
    },
    stop: () => {
      child.kill('SIGKILL');
      children.delete(child);
    },
  };
  return tool;
}

// quorvane-bridge with its own home folder.
export function bridge({ env = {}, home = tempFolder('quorvane-interop-') } = {}) {
  const fullEnv = { ...process.env, HOME: home, ...env };
  delete fullEnv.LOCALAPPDATA;
  delete fullEnv.USERPROFILE;
  const child = spawn(process.env.QUORVANE_BRIDGE, [], { env: fullEnv, stdio: ['pipe', 'pipe', 'inherit'] });
  children.add(child);
  const log = new LineLog(child.stdout);
  let nextId = 1;
  return {
    child,
    log,
    home,
    async invoke(cmd, args = {}) {
      const id = nextId++;
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      const line = await log.wait((l) => {
        if (!l.startsWith('{')) return false;
        const message = JSON.parse(l);
        return message.id === id ? message : false;
      }, `the answer to ${cmd}`);
      if ('err' in line) throw new Error(line.err);
      return line.ok;
    },
    line: (text, timeoutMs) => log.wait((l) => l === text, JSON.stringify(text), timeoutMs),
    matching: (pattern, timeoutMs) => log.wait((l) => pattern.exec(l) ?? false, String(pattern), timeoutMs),
    stop: () => {
      child.kill('SIGKILL');
      children.delete(child);
    },
  };
}

export function waitForEvent(target, name, match, what, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      target.removeEventListener(name, listener);
      reject(new Error(`timed out waiting for ${what}`));
    }, timeoutMs);
    const listener = (event) => {
      if (!match(event.detail)) return;
      clearTimeout(timer);
      target.removeEventListener(name, listener);
      resolve(event.detail);
    };
    target.addEventListener(name, listener);
  });
}

// Sends `bytes` on a js stream, minding back-pressure.
export async function sendAll(stream, bytes, chunkSize = 64 * 1024) {
  for (let offset = 0; offset < bytes.length; offset += chunkSize) {
    if (!stream.send(bytes.subarray(offset, offset + chunkSize))) await stream.onDrain();
  }
}

export async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk.subarray ? chunk.subarray() : chunk);
  return Buffer.concat(chunks);
}

export function echoHandler(stream) {
  (async () => {
    try {
      for await (const chunk of stream) {
        if (!stream.send(chunk.subarray ? chunk.subarray() : chunk)) await stream.onDrain();
      }
      await stream.close();
    } catch {
      stream.abort(new Error('echo failed'));
    }
  })();
}

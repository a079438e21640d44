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
      ...(await import('@libp2p/gossipsub')),
      ...(await import('@libp2p/kad-dht')),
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

// Lines from a child, with waiting on a condition (no fixed delays anywhere). A waiter looks at each
// line once: a chatty child (a line per connection in a benchmark) must not make every new line cost a
// pass over all the earlier ones, or this process falls behind, the child's stdout fills and the child
// stalls in a blocking write.
export class LineLog {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    readline.createInterface({ input: stream }).on('line', (line) => {
      this.lines.push(line);
      for (const waiter of [...this.waiters]) waiter();
    });
  }

  // `from`: the index of the first line to consider (earlier ones are ignored).
  wait(match, what, timeoutMs = 30000, from = 0) {
    return new Promise((resolve, reject) => {
      let next = from;
      const check = () => {
        while (next < this.lines.length) {
          const line = this.lines[next++];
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

// What every js peer here runs besides its protocol under test.
const basicServices = () => ({ identify: libs.identify(), identifyPush: libs.identifyPush(), ping: libs.ping() });

export async function jsNode({ listen = ['/ip4/127.0.0.1/tcp/0', '/ip4/127.0.0.1/tcp/0/ws'], privateKey, connectionManager } = {}) {
  const node = await libs.createLibp2p({
    privateKey,
    connectionManager,
    addresses: { listen },
    transports: [libs.tcp(), libs.webSockets(), libs.quic()],
    connectionEncrypters: [libs.noise()],
    streamMuxers: [libs.yamux()],
    services: basicServices(),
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

// The node's gossip message id, written again here: SipHash-1-3 (zero keys) of the data's length as
// 8 little-endian bytes followed by the data, in decimal digits.
export function dataMessageId(data) {
  const mask = (1n << 64n) - 1n;
  const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & mask;
  let v0 = 0x736f6d6570736575n;
  let v1 = 0x646f72616e646f6dn;
  let v2 = 0x6c7967656e657261n;
  let v3 = 0x7465646279746573n;
  const round = () => {
    v0 = (v0 + v1) & mask; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 = (v2 + v3) & mask; v3 = rotl(v3, 16); v3 ^= v2;
    v0 = (v0 + v3) & mask; v3 = rotl(v3, 21); v3 ^= v0;
    v2 = (v2 + v1) & mask; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const input = Buffer.alloc(8 + data.length);
  input.writeBigUInt64LE(BigInt(data.length), 0);
  Buffer.from(data).copy(input, 8);
  const whole = input.length - (input.length % 8);
  for (let i = 0; i < whole; i += 8) {
    const m = input.readBigUInt64LE(i);
    v3 ^= m; round(); v0 ^= m;
  }
  let last = BigInt(input.length & 0xff) << 56n;
  for (let i = whole; i < input.length; i++) last |= BigInt(input[i]) << BigInt(8 * (i - whole));
  v3 ^= last; round(); v0 ^= last;
  v2 ^= 0xffn;
  round(); round(); round();
  return (v0 ^ v1 ^ v2 ^ v3).toString();
}

// A js-libp2p node with gossipsub: signed (StrictSign) or not (StrictNoSign), with the node's data-only
// message id unless told otherwise.
export async function jsGossipNode({ listen = ['/ip4/127.0.0.1/tcp/0'], signing = 'strict', messageId = 'data', heartbeatMs = 200, gossip = {} } = {}) {
  const node = await libs.createLibp2p({
    addresses: { listen },
    transports: [libs.tcp(), libs.webSockets()],
    connectionEncrypters: [libs.noise()],
    streamMuxers: [libs.yamux()],
    services: {
      ...basicServices(),
      pubsub: libs.gossipsub({
        globalSignaturePolicy: signing === 'strict' ? 'StrictSign' : 'StrictNoSign',
        msgIdFn: messageId === 'data' ? (message) => new TextEncoder().encode(dataMessageId(message.data)) : undefined,
        heartbeatInterval: heartbeatMs,
        allowPublishToZeroTopicPeers: true,
        emitSelf: false,
        ...gossip,
      }),
    },
  });
  return node;
}

// A js-libp2p node with the Kademlia DHT, in server mode unless told otherwise.
export async function jsDhtNode({ listen = ['/ip4/127.0.0.1/tcp/0'], clientMode = false, dht = {} } = {}) {
  const node = await libs.createLibp2p({
    addresses: { listen },
    transports: [libs.tcp()],
    connectionEncrypters: [libs.noise()],
    streamMuxers: [libs.yamux()],
    services: {
      ...basicServices(),
      dht: libs.kadDHT({ clientMode, protocol: '/ipfs/kad/1.0.0', peerInfoMapper: libs.passthroughMapper, ...dht }),
    },
  });
  // On loopback nothing makes js decide it is publicly reachable: a server is told so.
  if (!clientMode) await node.services.dht.setMode('server');
  return node;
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
        const e = JSON.parse(line);
        return e.event === 'listening' && kind(e.address) === kind(address) ? e.address : false;
      }, `listening on ${address}`, undefined, before);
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

// `count` concurrent echo streams from js `node` to `peerId`, stream i carrying `bytes + i` bytes of value i;
// each must come back whole.
export async function echoFromJs(node, peerId, { count, bytes, protocol }) {
  const payloads = Array.from({ length: count }, (_, i) => Buffer.alloc(bytes + i, i));
  await Promise.all(payloads.map(async (payload) => {
    const stream = await node.dialProtocol(libs.peerIdFromString(peerId), protocol);
    const [, echoed] = await Promise.all([
      (async () => {
        await sendAll(stream, payload);
        await stream.close();
      })(),
      readAll(stream),
    ]);
    if (Buffer.compare(echoed, payload) !== 0) throw new Error(`echo stream of ${payload.length} bytes came back altered`);
  }));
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

// A few protobuf pieces for hand-made RPCs (fields in the order given).
export const pb = {
  varint(value) {
    const out = [];
    let v = BigInt(value);
    while (v >= 0x80n) {
      out.push(Number(v & 0x7fn) | 0x80);
      v >>= 7n;
    }
    out.push(Number(v));
    return Buffer.from(out);
  },
  bytes(number, value) {
    const data = Buffer.from(value);
    return Buffer.concat([pb.varint((number << 3) | 2), pb.varint(data.length), data]);
  },
  uint(number, value) {
    return Buffer.concat([pb.varint(number << 3), pb.varint(value)]);
  },
  frame(message) {
    return Buffer.concat([pb.varint(message.length), message]);
  },
};

// Pubsub RPCs by hand, for inputs a well-behaved router never sends.
export const rpc = {
  message({ from, data, seqno, topic, signature, key }) {
    const parts = [];
    if (from !== undefined) parts.push(pb.bytes(1, from));
    if (data !== undefined) parts.push(pb.bytes(2, data));
    if (seqno !== undefined) parts.push(pb.bytes(3, seqno));
    if (topic !== undefined) parts.push(pb.bytes(4, topic));
    if (signature !== undefined) parts.push(pb.bytes(5, signature));
    if (key !== undefined) parts.push(pb.bytes(6, key));
    return Buffer.concat(parts);
  },
  // A message signed by `signer` (a js private key) with `from` as its claimed source.
  async signed({ signer, from, data, topic, seqno = Buffer.from('0000000000000001', 'hex'), key }) {
    const unsigned = rpc.message({ from, data: Buffer.from(data), seqno, topic });
    const signature = await signer.sign(Buffer.concat([Buffer.from('libp2p-pubsub:'), unsigned]));
    return rpc.message({ from, data: Buffer.from(data), seqno, topic, signature, key });
  },
  publish(...messages) {
    return Buffer.concat(messages.map((m) => pb.bytes(2, m)));
  },
  subscribe(topic, on = true) {
    return pb.bytes(1, Buffer.concat([pb.uint(1, on ? 1 : 0), pb.bytes(2, topic)]));
  },
  control({ ihave = [], iwant = [], graft = [], prune = [], idontwant = [] }) {
    const parts = [];
    for (const { topic, ids } of ihave) parts.push(pb.bytes(1, Buffer.concat([pb.bytes(1, topic), ...ids.map((id) => pb.bytes(2, id))])));
    for (const ids of iwant) parts.push(pb.bytes(2, Buffer.concat(ids.map((id) => pb.bytes(1, id)))));
    for (const topic of graft) parts.push(pb.bytes(3, pb.bytes(1, topic)));
    for (const { topic, backoff } of prune) parts.push(pb.bytes(4, Buffer.concat([pb.bytes(1, topic), ...(backoff === undefined ? [] : [pb.uint(3, backoff)])])));
    for (const ids of idontwant) parts.push(pb.bytes(5, Buffer.concat(ids.map((id) => pb.bytes(1, id)))));
    return pb.bytes(3, Buffer.concat(parts));
  },
};

// Reads length-prefixed frames from a js stream as they come.
export function frameReader(stream) {
  const frames = [];
  const waiters = new Set();
  const ended = (async () => {
    let buffer = Buffer.alloc(0);
    try {
      for await (const chunk of stream) {
        buffer = Buffer.concat([buffer, Buffer.from(chunk.subarray ? chunk.subarray() : chunk)]);
        while (true) {
          let length = 0;
          let shift = 0;
          let i = 0;
          for (; i < buffer.length; i++) {
            length += (buffer[i] & 0x7f) * 2 ** shift;
            shift += 7;
            if ((buffer[i] & 0x80) === 0) break;
          }
          if (i >= buffer.length || buffer.length < i + 1 + length) break;
          frames.push(buffer.subarray(i + 1, i + 1 + length));
          buffer = buffer.subarray(i + 1 + length);
          for (const waiter of [...waiters]) waiter();
        }
      }
    } catch {
      // the stream ended
    }
  })();
  return {
    frames,
    ended,
    wait(match, what, timeoutMs = 30000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = frames.find(match);
          if (!found) return false;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(found);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`timed out waiting for ${what}`));
        }, timeoutMs);
        if (!check()) waiters.add(check);
      });
    },
  };
}

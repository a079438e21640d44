// The p2p stack against js-libp2p on the same machine, in one run (loopback only):
//   - handshakes per second (TCP + Noise + Yamux, connect and drop), ours<->ours vs js<->js;
//   - one Yamux stream's throughput, ours<->ours vs js<->js, and the ChaCha20-Poly1305 ceiling;
//   - node start (start_node_command) to its first listen line;
//   - idle memory of quorvane-bridge with the node running vs the bare bridge.
//
//   node bench/p2p/p2p_bench.mjs --bridge build/tools/quorvane-bridge --peer build/tests/interop/libp2p/quorvane-p2p-peer
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, value, i, all) => {
  if (value.startsWith('--')) pairs.push([value.slice(2), all[i + 1]]);
  return pairs;
}, []));
process.env.QUORVANE_BRIDGE = path.resolve(args.bridge);
process.env.QUORVANE_P2P_PEER = path.resolve(args.peer);
const peersModule = path.join(here, '../../tests/interop/libp2p/peers.mjs');
const { bridge, jsNode, jsAddress, libs, peerTool, sendAll, readAll } = await import(peersModule);
if (libs === null) {
  console.log('p2p bench: js-libp2p is not installed (npm ci in tests/interop/libp2p)');
  process.exit(1);
}

const HANDSHAKES = Number(args.handshakes ?? 2000);
const CONCURRENCY = 8;
const OUR_BYTES = Number(args['our-bytes'] ?? 2 * 1024 ** 3);
const JS_BYTES = Number(args['js-bytes'] ?? 512 * 1024 ** 2);
const rounds = Number(args.rounds ?? 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (n, digits = 1) => n.toFixed(digits);

async function ourHandshakes() {
  const listener = await peerTool(['--max-per-peer', '64']);
  const dialer = await peerTool(['--max-per-peer', '64']);
  const address = await listener.listen('/ip4/127.0.0.1/tcp/0');
  const results = [];
  for (let r = 0; r < rounds; r++) {
    const done = await dialer.run({ cmd: 'handshakes', address, count: HANDSHAKES, concurrency: CONCURRENCY }, 600000);
    if (!done.ok) throw new Error(done.error);
    results.push(done.count / done.seconds);
  }
  listener.stop();
  dialer.stop();
  return median(results);
}

// js-libp2p limits inbound connections per host and second by default; the benchmark lifts that.
const unlimited = { inboundConnectionThreshold: 1e9, maxConnections: 1e6, maxIncomingPendingConnections: 1e6, maxParallelDials: 1e6 };

async function jsHandshakes() {
  const listener = await jsNode({ listen: ['/ip4/127.0.0.1/tcp/0'], connectionManager: unlimited });
  const dialer = await jsNode({ listen: [], connectionManager: unlimited });
  const address = jsAddress(listener, false);
  const results = [];
  for (let r = 0; r < rounds; r++) {
    let next = 0;
    const started = performance.now();
    await Promise.all(Array.from({ length: CONCURRENCY }, async () => {
      while (next < HANDSHAKES) {
        next++;
        const connection = await dialer.dial(address, { force: true });
        await connection.close().catch(() => connection.abort(new Error('closed')));
      }
    }));
    results.push(HANDSHAKES / ((performance.now() - started) / 1000));
  }
  await listener.stop();
  await dialer.stop();
  return median(results);
}

async function ourThroughput() {
  const listener = await peerTool();
  const sender = await peerTool();
  const address = await listener.listen('/ip4/127.0.0.1/tcp/0');
  sender.send({ cmd: 'dial', address });
  await sender.wait((e) => e.event === 'connected', 'the sender to connect');
  const results = [];
  for (let r = 0; r < rounds; r++) {
    const done = await sender.run({ cmd: 'send', peer: listener.peer, bytes: OUR_BYTES }, 600000);
    if (!done.ok) throw new Error(done.error ?? 'byte count mismatch');
    results.push(OUR_BYTES / done.seconds / 1e6);
  }
  const cipher = await sender.run({ cmd: 'cipher', bytes: 1024 ** 3 });
  listener.stop();
  sender.stop();
  return { mbps: median(results), ceiling: cipher.bytes / cipher.seconds / 1e6 };
}

async function jsThroughput() {
  const listener = await jsNode({ listen: ['/ip4/127.0.0.1/tcp/0'] });
  await listener.handle('/test/sink/1.0.0', (stream) => {
    (async () => {
      let total = 0;
      for await (const chunk of stream) total += chunk.byteLength;
      const answer = Buffer.alloc(8);
      answer.writeBigUInt64BE(BigInt(total));
      stream.send(answer);
      await stream.close();
    })();
  });
  const sender = await jsNode({ listen: [] });
  const results = [];
  const chunk = Buffer.alloc(256 * 1024, 0x42);
  for (let r = 0; r < rounds; r++) {
    const stream = await sender.dialProtocol(jsAddress(listener, false), '/test/sink/1.0.0');
    const started = performance.now();
    const [, answer] = await Promise.all([
      (async () => {
        for (let sent = 0; sent < JS_BYTES; sent += chunk.length) {
          if (!stream.send(chunk)) await stream.onDrain();
        }
        await stream.close();
      })(),
      readAll(stream),
    ]);
    const seconds = (performance.now() - started) / 1000;
    if (answer.readBigUInt64BE(0) !== BigInt(Math.ceil(JS_BYTES / chunk.length) * chunk.length)) throw new Error('js sink count');
    results.push(JS_BYTES / seconds / 1e6);
  }
  await listener.stop();
  await sender.stop();
  void sendAll;
  return median(results);
}

function rssKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

async function settle(pid) {
  // Idle means the resident size has stopped moving.
  let last = rssKb(pid);
  for (let i = 0; i < 50; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = rssKb(pid);
    if (now === last) return now;
    last = now;
  }
  return last;
}

async function nodeStart() {
  const times = [];
  const memory = [];
  for (let r = 0; r < 7; r++) {
    const session = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: '' } });
    await session.invoke('get_keep_warm_on_close_cmd');  // the bridge is up and answering
    const bare = await settle(session.child.pid);
    const started = performance.now();
    session.child.stdin.write(JSON.stringify({ id: 999, cmd: 'start_node_command', args: {} }) + '\n');
    await session.matching(/^Node is listening on P2P Address: /);
    times.push(performance.now() - started);
    await session.matching(/^Node is listening on P2P Address: .*\/ws$/);
    const withNode = await settle(session.child.pid);
    memory.push((withNode - bare) / 1024);
    session.stop();
  }
  return { startMs: median(times), extraMb: median(memory) };
}

console.log(`p2p bench (median of ${rounds} rounds; ${HANDSHAKES} handshakes, concurrency ${CONCURRENCY})`);
const [ours, js] = [await ourHandshakes(), await jsHandshakes()];
console.log(`handshakes/s   ours ${fmt(ours, 0)}   js-libp2p ${fmt(js, 0)}   ratio ${fmt(ours / js, 2)}x   (goal >= 2x)`);
const throughput = await ourThroughput();
const jsMbps = await jsThroughput();
console.log(`one stream MB/s   ours ${fmt(throughput.mbps, 0)}   js-libp2p ${fmt(jsMbps, 0)}   ratio ${fmt(throughput.mbps / jsMbps, 2)}x   (goal >= 2x, >= 500 MB/s)`);
console.log(`ChaCha20-Poly1305 on one core ${fmt(throughput.ceiling, 0)} MB/s: one stream reaches ${fmt(100 * throughput.mbps / throughput.ceiling, 0)}% of it`);
const start = await nodeStart();
console.log(`node start to first listen line ${fmt(start.startMs, 1)} ms   (goal <= 50 ms)`);
console.log(`idle node memory above the bare bridge ${fmt(start.extraMb, 1)} MB   (goal <= 10 MB)`);
process.exit(0);

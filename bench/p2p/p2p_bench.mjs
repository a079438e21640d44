// The p2p stack against js-libp2p on the same machine, in one run (loopback only):
//   - handshakes per second (TCP + Noise + Yamux, connect and drop), ours<->ours vs js<->js;
//   - one Yamux stream's throughput, ours<->ours vs js<->js, and the ChaCha20-Poly1305 ceiling;
//   - the same two over QUIC v1 (libp2p TLS), ours<->ours vs js<->js (@chainsafe/libp2p-quic), and our
//     QUIC stream beside our TCP+Noise+Yamux stream of the same run;
//   - node start (start_node_command) to its first listen line;
//   - idle memory of quorvane-bridge with the node running vs the bare bridge.
//
// Both stacks run the same way: each side is a process of its own (ours: quorvane-p2p-peer; js:
// js_peer.mjs), a warm-up round first, then rounds of ours and js taken in turns so that a change of the
// machine's load hits both alike. Besides the rates it prints the CPU time both processes spent, which a
// loaded machine disturbs far less than wall-clock rates (on a shared machine a process gets only its
// share of a core). --cpus L,D pins the listener to core L and the dialer to core D (on a machine busy
// with other work, pinning ties both stacks to those cores' load; js-libp2p's helper threads then share
// its core too, so it is off by default).
//
//   node bench/p2p/p2p_bench.mjs --bridge build/tools/quorvane-bridge --peer build/tests/interop/libp2p/quorvane-p2p-peer
//     [--rounds 3] [--handshakes 2000] [--our-bytes N] [--js-bytes N] [--quic-our-bytes N] [--quic-js-bytes N]
//     [--cpus L,D] [--only tcp,quic,node] (quic-handshakes: only the QUIC handshake rows)
import { readFileSync } from 'node:fs';
import os from 'node:os';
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
const { bridge, libs, peerTool } = await import(peersModule);
if (libs === null) {
  console.log('p2p bench: js-libp2p is not installed (npm ci in tests/interop/libp2p)');
  process.exit(1);
}

const HANDSHAKES = Number(args.handshakes ?? 2000);
const CONCURRENCY = 8;
const OUR_BYTES = Number(args['our-bytes'] ?? 2 * 1024 ** 3);
const JS_BYTES = Number(args['js-bytes'] ?? 512 * 1024 ** 2);
const QUIC_OUR_BYTES = Number(args['quic-our-bytes'] ?? 1024 ** 3);
const QUIC_JS_BYTES = Number(args['quic-js-bytes'] ?? 256 * 1024 ** 2);
const rounds = Number(args.rounds ?? 3);
const only = new Set((args.only ?? 'tcp,quic,node').split(','));
const TCP = '/ip4/127.0.0.1/tcp/0';
const QUIC = '/ip4/127.0.0.1/udp/0/quic-v1';
const cpuCount = os.availableParallelism();
const cpus = args.cpus ? args.cpus.split(',') : null;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (n, digits = 1) => n.toFixed(digits);

// A side of either stack, on its own core when pinning.
function pinned(command, side) {
  return cpus === null ? command : ['taskset', '-c', cpus[side === 'listener' ? 0 : 1], ...command];
}
// (Both stacks listen on the address the benchmark gives: ours takes it with its listen command, js-libp2p
// at start.)
// A connection with no stream open is kept for an hour: it waits idle while the other stack runs.
const ours = (side) => peerTool(['--max-per-peer', '64', '--idle-ms', '3600000', ...(side === 'listener' ? ['--quiet', '1'] : [])],
  { command: pinned([process.env.QUORVANE_P2P_PEER], side) });
const js = (side, listenAt) => peerTool(side === 'listener' ? ['--listen', listenAt] : [],
  { command: pinned([process.execPath, path.join(here, 'js_peer.mjs')], side) });

// CPU seconds a process has used so far, all its threads (user and system time, in clock ticks of 1/100 s).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}
const cpuOf = (tools) => tools.map((tool) => cpuSeconds(tool.child.pid));

// Runs `measure(pair)` for each stack in turns: a warm-up each, then `rounds` rounds each.
async function inTurns(pairs, measure, warmUp) {
  const results = { ours: [], js: [] };
  for (const name of ['ours', 'js']) await warmUp(pairs[name]);
  for (let r = 0; r < rounds; r++) {
    for (const name of ['ours', 'js']) results[name].push(await measure(pairs[name]));
  }
  return results;
}

async function handshakes(listenAt) {
  const pairs = {};
  for (const [name, make] of [['ours', ours], ['js', js]]) {
    const listener = await make('listener', listenAt);
    const dialer = await make('dialer', listenAt);
    const address = await listener.listen(listenAt);
    pairs[name] = { name, listener, dialer, address };
  }
  const run = async ({ name, listener, dialer, address }, count) => {
    const before = cpuOf([listener, dialer]);
    const done = await dialer.run({ cmd: 'handshakes', address, count, concurrency: CONCURRENCY }, 600000);
    if (!done.ok) throw new Error(`${name}: ${done.error}`);
    const after = cpuOf([listener, dialer]);
    return { rate: done.count / done.seconds, cpuMs: (after[0] - before[0] + after[1] - before[1]) * 1000 / done.count };
  };
  const results = await inTurns(pairs, (pair) => run(pair, HANDSHAKES), (pair) => run(pair, Math.min(HANDSHAKES, 300)));
  for (const pair of Object.values(pairs)) {
    pair.listener.stop();
    pair.dialer.stop();
  }
  return results;
}

async function throughput(listenAt, bytesOf) {
  const pairs = {};
  for (const [name, make] of [['ours', ours], ['js', js]]) {
    const listener = await make('listener', listenAt);
    const sender = await make('dialer', listenAt);
    const address = await listener.listen(listenAt);
    sender.send({ cmd: 'dial', address });
    await sender.wait((e) => e.event === 'connected', 'the sender to connect');
    pairs[name] = { listener, sender, bytes: bytesOf[name] };
  }
  const run = async ({ listener, sender }, bytes) => {
    const before = cpuOf([listener, sender]);
    const done = await sender.run({ cmd: 'send', peer: listener.peer, bytes }, 600000);
    if (!done.ok) throw new Error(done.error ?? 'byte count mismatch');
    const after = cpuOf([listener, sender]);
    // MB per CPU-second of the busier side: what one stream would reach with a core to itself.
    const busier = Math.max(after[0] - before[0], after[1] - before[1]);
    return { mbps: bytes / done.seconds / 1e6, perCore: busier > 0 ? bytes / busier / 1e6 : NaN };
  };
  const results = await inTurns(pairs, (pair) => run(pair, pair.bytes), (pair) => run(pair, Math.min(pair.bytes, 256 * 1024 ** 2)));
  const cipher = listenAt === TCP ? await pairs.ours.sender.run({ cmd: 'cipher', bytes: 1024 ** 3 }) : null;
  for (const pair of Object.values(pairs)) {
    pair.listener.stop();
    pair.sender.stop();
  }
  return { ...results, ceiling: cipher === null ? NaN : cipher.bytes / cipher.seconds / 1e6 };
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

const load = os.loadavg().map((l) => fmt(l, 1)).join(' ');
console.log(`p2p bench (median of ${rounds} rounds after a warm-up, ours and js in turns; ${HANDSHAKES} handshakes, concurrency ${CONCURRENCY}; ` +
  `${cpus === null ? 'unpinned' : `listener on cpu ${cpus[0]}, dialer on cpu ${cpus[1]}`}; load ${load} on ${cpuCount} cpus)`);

// Medians of a handshake run and a stream run, the rows they print, and the figures later rows compare with.
function handshakeRows(label, shakes, goal, cpuGoal = null) {
  const [ourRate, jsRate] = [median(shakes.ours.map((r) => r.rate)), median(shakes.js.map((r) => r.rate))];
  const [ourCpu, jsCpu] = [median(shakes.ours.map((r) => r.cpuMs)), median(shakes.js.map((r) => r.cpuMs))];
  console.log(`${label} handshakes/s   ours ${fmt(ourRate, 0)}   js-libp2p ${fmt(jsRate, 0)}   ratio ${fmt(ourRate / jsRate, 2)}x   (goal >= ${goal}x)`);
  console.log(`  CPU per handshake, both sides   ours ${fmt(ourCpu, 2)} ms   js-libp2p ${fmt(jsCpu, 2)} ms   ratio ${fmt(jsCpu / ourCpu, 2)}x` +
    (cpuGoal === null ? '' : `   (ours ${fmt(ourCpu / jsCpu, 2)}x js; goal <= ${cpuGoal}x)`));
}
function streamRows(label, stream, goal) {
  const [ourMbps, jsMbps] = [median(stream.ours.map((r) => r.mbps)), median(stream.js.map((r) => r.mbps))];
  const [ourPerCore, jsPerCore] = [median(stream.ours.map((r) => r.perCore)), median(stream.js.map((r) => r.perCore))];
  console.log(`${label} one stream MB/s   ours ${fmt(ourMbps, 0)}   js-libp2p ${fmt(jsMbps, 0)}   ratio ${fmt(ourMbps / jsMbps, 2)}x   (goal ${goal})`);
  console.log(`  per CPU-second of the busier side   ours ${fmt(ourPerCore, 0)} MB   js-libp2p ${fmt(jsPerCore, 0)} MB   ratio ${fmt(ourPerCore / jsPerCore, 2)}x`);
  return { ourMbps, ourPerCore };
}

let tcpStream = null;
if (only.has('tcp')) {
  handshakeRows('TCP+Noise+Yamux', await handshakes(TCP), 2);
  const stream = await throughput(TCP, { ours: OUR_BYTES, js: JS_BYTES });
  tcpStream = streamRows('TCP+Noise+Yamux', stream, '>= 2x, >= 500 MB/s');
  console.log(`ChaCha20-Poly1305 on one core ${fmt(stream.ceiling, 0)} MB/s: one stream reaches ${fmt(100 * tcpStream.ourMbps / stream.ceiling, 0)}% of it ` +
    `(${fmt(100 * tcpStream.ourPerCore / stream.ceiling, 0)}% per CPU-second)`);
}
if (only.has('quic') || only.has('quic-handshakes')) handshakeRows('QUIC', await handshakes(QUIC), 1.5, 0.6);
if (only.has('quic')) {
  const quic = streamRows('QUIC', await throughput(QUIC, { ours: QUIC_OUR_BYTES, js: QUIC_JS_BYTES }), '>= 1x');
  if (tcpStream !== null) {
    console.log(`our QUIC stream beside our TCP+Noise+Yamux stream   ${fmt(quic.ourMbps, 0)} vs ${fmt(tcpStream.ourMbps, 0)} MB/s   ` +
      `ratio ${fmt(quic.ourMbps / tcpStream.ourMbps, 2)}x   (goal >= 0.5x; per CPU-second ${fmt(quic.ourPerCore / tcpStream.ourPerCore, 2)}x)`);
  }
}
if (only.has('node')) {
  const start = await nodeStart();
  console.log(`node start to first listen line ${fmt(start.startMs, 1)} ms   (goal <= 50 ms)`);
  console.log(`idle node memory above the bare bridge ${fmt(start.extraMb, 1)} MB   (goal <= 10 MB)`);
}
console.log(`load at the end ${os.loadavg().map((l) => fmt(l, 1)).join(' ')}`);
process.exit(0);

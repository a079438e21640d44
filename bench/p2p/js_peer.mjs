// A js-libp2p peer in a process of its own, driven like our quorvane-p2p-peer (one JSON command a line
// on standard input, one JSON event a line on standard output), so that the benchmark runs both stacks
// the same way: one process per side, each pinned to its own core.
//
//   js_peer.mjs [--listen MULTIADDR]
//
// Commands: {"cmd":"listen"} (reports the --listen address) {"cmd":"dial","address":…}
//   {"cmd":"handshakes","address":…,"count":N,"concurrency":N,"id":N}  connect and drop N times
//   {"cmd":"send","bytes":N,"id":N}  one stream of N bytes into the dialled peer's sink
// Serves "/test/sink/1.0.0" (counts bytes to the end, answers the count as 8 bytes big-endian).
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { jsNode, libs, readAll } = await import(path.join(here, '../../tests/interop/libp2p/peers.mjs'));
const say = (event) => process.stdout.write(JSON.stringify(event) + '\n');
if (libs === null) {
  say({ event: 'error', error: 'js-libp2p is not installed' });
  process.exit(1);
}

// js-libp2p limits inbound connections per host and second by default; the benchmark lifts that.
const unlimited = { inboundConnectionThreshold: 1e9, maxConnections: 1e6, maxIncomingPendingConnections: 1e6, maxParallelDials: 1e6 };
const listenAt = process.argv.includes('--listen') ? [process.argv[process.argv.indexOf('--listen') + 1]] : [];
const node = await jsNode({ listen: listenAt, connectionManager: unlimited });
const kSink = '/test/sink/1.0.0';
await node.handle(kSink, (stream) => {
  (async () => {
    let total = 0;
    for await (const chunk of stream) total += chunk.byteLength;
    const answer = Buffer.alloc(8);
    answer.writeBigUInt64BE(BigInt(total));
    stream.send(answer);
    await stream.close();
  })().catch(() => stream.abort(new Error('sink failed')));
});
let dialled = null;

async function handshakes({ address, count, concurrency }) {
  const target = libs.multiaddr(address);
  let next = 0;
  const started = performance.now();
  await Promise.all(Array.from({ length: concurrency }, async () => {
    while (next < count) {
      next++;
      const connection = await node.dial(target, { force: true });
      await connection.close().catch(() => connection.abort(new Error('closed')));
    }
  }));
  return { count, seconds: (performance.now() - started) / 1000 };
}

async function send({ bytes }) {
  const stream = await node.dialProtocol(dialled, kSink);
  const chunk = Buffer.alloc(256 * 1024, 0x42);
  const started = performance.now();
  const [, answer] = await Promise.all([
    (async () => {
      for (let sent = 0; sent < bytes; sent += chunk.length) {
        const part = bytes - sent >= chunk.length ? chunk : chunk.subarray(0, bytes - sent);
        if (!stream.send(part)) await stream.onDrain();
      }
      await stream.close();
    })(),
    readAll(stream),
  ]);
  const seconds = (performance.now() - started) / 1000;
  const acknowledged = Number(answer.readBigUInt64BE(0));
  return { ok: acknowledged === bytes, seconds, bytes: acknowledged };
}

async function command(line) {
  const request = JSON.parse(line);
  const id = request.id ?? 0;
  try {
    if (request.cmd === 'listen') {
      // Listening starts with the process (--listen); this reports the address.
      const address = node.getMultiaddrs().map((a) => a.decapsulate('/p2p').toString()).find((a) => !a.endsWith('/ws'));
      say({ event: 'listening', address });
    } else if (request.cmd === 'dial') {
      dialled = libs.multiaddr(request.address);
      await node.dial(dialled);
      say({ event: 'connected' });
    } else if (request.cmd === 'handshakes') {
      say({ event: 'done', id, ok: true, ...(await handshakes(request)) });
    } else if (request.cmd === 'send') {
      say({ event: 'done', id, ...(await send(request)) });
    }
  } catch (error) {
    say({ event: 'done', id, ok: false, error: String(error?.message ?? error) });
  }
}

say({ event: 'started', peer: node.peerId.toString() });
readline.createInterface({ input: process.stdin }).on('line', (line) => { command(line); });
process.stdin.on('end', () => process.exit(0));

// Gossipsub and Kademlia: our stack against js-libp2p in the same topology, in one run (loopback only).
//   - gossip throughput: messages per second a middle peer validates (signatures) and forwards from a
//     publisher to a subscriber that meet only through it; the middle is ours, then js-libp2p's
//     @libp2p/gossipsub; the publisher and the subscriber are the same in both runs;
//   - gossip latency: the median time from publish to arrival through the middle, at a steady rate;
//   - Kademlia: an iterative lookup over 50 local js DHT servers, ours against a js client's.
//
//   node bench/p2p/gossip_kad_bench.mjs --peer build/tests/interop/libp2p/quorvane-p2p-peer
//        [--messages 20000] [--size 256] [--latency-messages 1000] [--rate 500] [--dht-peers 50] [--lookups 10]
//        [--ends ours|js]   publisher and subscriber on our stack (default) or js-libp2p
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, value, i, all) => {
  if (value.startsWith('--')) pairs.push([value.slice(2), all[i + 1]]);
  return pairs;
}, []));
process.env.QUORVANE_P2P_PEER = path.resolve(args.peer);
const { jsDhtNode, jsGossipNode, libs, peerTool, waitForEvent } = await import(path.join(here, '../../tests/interop/libp2p/peers.mjs'));
if (libs === null) {
  console.log('gossip/kad bench: js-libp2p is not installed (npm ci in tests/interop/libp2p)');
  process.exit(1);
}

const TOPIC = 'bench-topic';
const MESSAGES = Number(args.messages ?? 20000);
const SIZE = Number(args.size ?? 256);
const LATENCY_MESSAGES = Number(args['latency-messages'] ?? 1000);
const RATE = Number(args.rate ?? 500);
const DHT_PEERS = Number(args['dht-peers'] ?? 50);
const LOOKUPS = Number(args.lookups ?? 10);
const ENDS = args.ends ?? 'ours';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (n, digits = 1) => n.toFixed(digits);
const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
const js = [];
const tools = [];
// Under load a js node's own socket can be reset mid-dial and surface as an uncaught error from inside
// js-libp2p; that is the js peer's loss, not a result of the bench. Count those, print the count, fail on
// anything else.
let jsSocketResets = 0;
process.on('uncaughtException', (error) => {
  if (error?.code === 'ECONNRESET' || error?.code === 'EPIPE') { jsSocketResets++; return; }
  console.error(error);
  process.exit(1);
});
process.on('exit', () => { if (jsSocketResets > 0) console.log(`(js sockets reset under load and ignored: ${jsSocketResets})`); });

async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// ---- gossip ----

// The ends: publisher and subscriber, ours or js, with the same message id as the middle.
async function ends() {
  if (ENDS === 'ours') {
    const publisher = await peerTool(['--gossipsub', 'on', '--heartbeat-ms', '1000', '--gossip-quiet', 'on']);
    const subscriber = await peerTool(['--gossipsub', 'on', '--heartbeat-ms', '1000', '--gossip-quiet', 'on']);
    tools.push(publisher, subscriber);
    subscriber.send({ cmd: 'subscribe', topic: TOPIC });
    return {
      connect: (address) => {
        publisher.send({ cmd: 'dial', address });
        subscriber.send({ cmd: 'dial', address });
      },
      subscriberId: subscriber.peer,
      publisherId: publisher.peer,
      publisherKnows: async (middleId) => (await publisher.run({ cmd: 'gossip-state', topic: TOPIC })).peers.includes(middleId),
      publish: (count, rate) => publisher.run({ cmd: 'publish-many', topic: TOPIC, count, size: SIZE, rate }, 600000),
      received: () => subscriber.run({ cmd: 'gossip-received' }),
    };
  }
  const publisher = await jsGossipNode({ messageId: 'source', heartbeatMs: 1000 });
  const subscriber = await jsGossipNode({ messageId: 'source', heartbeatMs: 1000 });
  js.push(publisher, subscriber);
  subscriber.services.pubsub.subscribe(TOPIC);
  let received = 0;
  let first = 0;
  let last = 0;
  let latencies = [];
  subscriber.services.pubsub.addEventListener('message', (event) => {
    const now = nowUs();
    if (received++ === 0) first = now;
    last = now;
    const text = new TextDecoder().decode(event.detail.data.subarray(0, 24));
    latencies.push(now - Number(text.split(':')[0]));
  });
  return {
    connect: async (address) => {
      await publisher.dial(libs.multiaddr(address));
      await subscriber.dial(libs.multiaddr(address));
    },
    subscriberId: subscriber.peerId.toString(),
    publisherId: publisher.peerId.toString(),
    publisherKnows: async (middleId) => publisher.services.pubsub.getSubscribers(TOPIC).some((p) => p.toString() === middleId),
    async publish(count, rate) {
      const started = performance.now();
      for (let i = 0; i < count; i++) {
        if (rate > 0) {
          const due = started + (1000 * i) / rate;
          const wait = due - performance.now();
          if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        }
        const data = `${nowUs()}:${i}:`.padEnd(SIZE, '.');
        await publisher.services.pubsub.publish(TOPIC, new TextEncoder().encode(data));
      }
      return { ok: true };
    },
    async received() {
      const sorted = [...latencies].sort((a, b) => a - b);
      const result = { received, first_us: first, last_us: last, latency_median_us: sorted[Math.floor(sorted.length / 2)] ?? 0 };
      received = 0;
      latencies = [];
      return result;
    },
  };
}

async function gossipRun(middleKind) {
  const edges = await ends();
  let address;
  let meshHasBoth;
  let middleId;
  if (middleKind === 'ours') {
    const middle = await peerTool(['--gossipsub', 'on', '--heartbeat-ms', '1000', '--gossip-quiet', 'on']);
    tools.push(middle);
    middle.send({ cmd: 'subscribe', topic: TOPIC });
    address = await middle.listen('/ip4/127.0.0.1/tcp/0');
    meshHasBoth = async () => (await middle.run({ cmd: 'gossip-state', topic: TOPIC })).mesh.includes(edges.subscriberId);
    middleId = middle.peer;
  } else {
    const middle = await jsGossipNode({ messageId: 'source', heartbeatMs: 1000 });
    js.push(middle);
    middle.services.pubsub.subscribe(TOPIC);
    address = `${middle.getMultiaddrs().find((ma) => !ma.toString().includes('/ws')).toString()}`;
    meshHasBoth = async () => middle.services.pubsub.getMeshPeers(TOPIC).includes(edges.subscriberId);
    middleId = middle.peerId.toString();
  }
  await edges.connect(address);
  await until(meshHasBoth, 'the subscriber in the middle\'s mesh');
  // The publisher sends only to peers it knows are in the topic: wait until it knows the middle.
  await until(() => edges.publisherKnows(middleId), 'the publisher to see the middle subscribed');

  // Warm-up: a publish goes out only once the publisher's own stream to the middle is open, so
  // messages until one arrives, then whatever is still on its way is let through and discarded.
  let warm = 0;
  await until(async () => {
    await edges.publish(5, 0);
    warm += (await edges.received()).received;
    return warm > 0;
  }, 'a warm-up message to arrive');
  await new Promise((resolve) => setTimeout(resolve, 500));
  await edges.received();

  // Throughput: as fast as the publisher's queue takes them.
  const started = nowUs();
  await edges.publish(MESSAGES, 0);
  await until(async () => {
    const seen = await edges.received();
    edges.pending = (edges.pending ?? 0) + seen.received;
    if (process.env.BENCH_DEBUG) console.log('throughput poll', JSON.stringify(seen));
    edges.last = Math.max(edges.last ?? 0, seen.last_us);
    return edges.pending >= MESSAGES * 0.99;
  }, 'the messages to arrive', 300000).catch(() => {});
  const seconds = ((edges.last ?? nowUs()) - started) / 1e6;
  const throughput = edges.pending / seconds;
  const delivered = edges.pending;

  // Latency: a steady rate well below either side's limit.
  await edges.received();
  await edges.publish(LATENCY_MESSAGES, RATE);
  let latency = 0;
  let got = 0;
  await until(async () => {
    const seen = await edges.received();
    got += seen.received;
    if (seen.latency_median_us) latency = seen.latency_median_us;
    if (process.env.BENCH_DEBUG) console.log('latency poll', JSON.stringify(seen));
    return got >= LATENCY_MESSAGES * 0.99;
  }, 'the paced messages to arrive', 120000).catch(() => {});
  return { throughput, delivered, latencyMs: latency / 1000 };
}

// ---- Kademlia ----

async function dhtNetwork() {
  const servers = [];
  for (let i = 0; i < DHT_PEERS; i++) {
    const server = await jsDhtNode();
    js.push(server);
    for (let j = 0; j < Math.min(3, servers.length); j++) {
      const other = servers[Math.floor(Math.random() * servers.length)];
      await server.dial(other.getMultiaddrs()[0]).catch(() => {});
    }
    servers.push(server);
  }
  // Let every server's self-lookups fill its table.
  await until(() => servers.every((s) => s.services.dht.routingTable.size >= Math.min(20, DHT_PEERS - 1) / 2), 'the js tables to fill', 120000)
    .catch(() => {});
  return servers;
}

async function kadRun(servers) {
  const entries = servers.slice(0, 3);
  const keys = [];
  for (let i = 0; i < LOOKUPS; i++) keys.push(libs.peerIdFromPrivateKey(await libs.generateKeyPair('Ed25519')));

  const tool = await peerTool(['--kad', 'client']);
  tools.push(tool);
  for (const entry of entries) tool.send({ cmd: 'dial', address: `${entry.getMultiaddrs()[0]}` });
  await until(async () => (await tool.run({ cmd: 'kad-table' })).peers.length >= 3, 'our table to hold the entry peers');
  await tool.run({ cmd: 'kad-bootstrap' }).catch(() => {});
  const ours = [];
  for (const key of keys) {
    const started = performance.now();
    const done = await tool.run({ cmd: 'kad-lookup', key: key.toString() }, 120000);
    if (!done.ok) throw new Error(done.error);
    ours.push(performance.now() - started);
  }

  const client = await jsDhtNode({ clientMode: true, listen: [] });
  js.push(client);
  for (const entry of entries) await client.dial(entry.getMultiaddrs()[0]);
  await until(() => client.services.dht.routingTable.size >= 3, 'the js client\'s table to hold the entry peers');
  const theirs = [];
  for (const key of keys) {
    const started = performance.now();
    for await (const event of client.services.dht.getClosestPeers(key.toMultihash().bytes)) void event;
    theirs.push(performance.now() - started);
  }
  return { ours: median(ours), theirs: median(theirs) };
}

console.log(`gossip bench: ${MESSAGES} messages of ${SIZE} bytes, publisher -> middle -> subscriber (ends: ${ENDS}); latency at ${RATE}/s`);
const ours = await gossipRun('ours');
const theirs = await gossipRun('js');
console.log(`gossip messages/s through the middle   ours ${fmt(ours.throughput, 0)}   js-libp2p ${fmt(theirs.throughput, 0)}   ratio ${fmt(ours.throughput / theirs.throughput, 2)}x   (goal >= 3x; delivered ${ours.delivered} / ${theirs.delivered})`);
console.log(`gossip median latency through the middle   ours ${fmt(ours.latencyMs, 2)} ms   js-libp2p ${fmt(theirs.latencyMs, 2)} ms   ratio ${fmt(ours.latencyMs / theirs.latencyMs, 2)}x   (goal <= 0.5x)`);
for (const tool of tools.splice(0)) tool.stop();
await Promise.all(js.splice(0).map((node) => node.stop().catch(() => {})));

console.log(`kad bench: ${DHT_PEERS} js DHT servers, ${LOOKUPS} lookups of random keys from a client that knows 3 of them`);
const servers = await dhtNetwork();
const lookup = await kadRun(servers);
console.log(`kad lookup median   ours ${fmt(lookup.ours, 1)} ms   js-libp2p ${fmt(lookup.theirs, 1)} ms   ratio ${fmt(lookup.ours / lookup.theirs, 2)}x   (goal <= 1x)`);
for (const tool of tools.splice(0)) tool.stop();
await Promise.all(js.splice(0).map((node) => node.stop().catch(() => {})));
process.exit(0);

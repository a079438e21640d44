// Kademlia between js-libp2p (@libp2p/kad-dht, pinned) and our stack, on loopback: the routing
// table fills from js DHT servers, lookups from us find js peers and js lookups through us find
// them too, the mode follows the confirmed external address, and garbage answers or requests leave
// our side working.
import assert from 'node:assert/strict';
import { test, after } from 'node:test';

import { bridge, frameReader, jsDhtNode, jsNode, libs, pb, peerTool, waitForEvent } from './peers.mjs';

if (libs === null || !process.env.QUORVANE_BRIDGE || !process.env.QUORVANE_P2P_PEER) {
  console.log('SKIP: js-libp2p is not installed (npm ci in tests/interop/libp2p) or the programs are not given');
  process.exit(77);
}

const KAD = '/ipfs/kad/1.0.0';
const jsNodes = [];
after(async () => {
  await Promise.all(jsNodes.map((node) => node.stop().catch(() => {})));
});
async function track(promise) {
  const node = await promise;
  jsNodes.push(node);
  return node;
}
// js lists its addresses with its own /p2p/ id at the end; the tests add it where they need it.
const tcpOf = (node) => node.getMultiaddrs().find((ma) => !ma.toString().includes('/ws')).toString().replace(/\/p2p\/[^/]+$/, '');

// js DHT servers in a chain: each dials the one before it.
async function jsChain(count) {
  const servers = [];
  for (let i = 0; i < count; i++) {
    const server = await track(jsDhtNode());
    if (i > 0) await server.dial(libs.multiaddr(tcpOf(servers[i - 1])));
    servers.push(server);
  }
  return servers;
}

// Waits until our table holds every one of `peers`, checking again whenever the tool reports
// something new (routing and query events among it).
async function routingHas(tool, peers, timeoutMs = 60000) {
  const wanted = new Set(peers);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const table = await tool.run({ cmd: 'kad-table' });
    if ([...wanted].every((peer) => table.peers.includes(peer))) return table;
    const seen = tool.log.lines.length;
    const left = deadline - Date.now();
    if (left <= 0) throw new Error(`the routing table never held ${[...wanted]}; it has ${table.peers}`);
    await tool.log.wait(() => tool.log.lines.length > seen, 'the tool to report something new', left).catch(() => {});
  }
}

test('our routing table fills from js DHT servers and our lookup finds a js peer we never dialled', async () => {
  const servers = await jsChain(6);
  const tool = await peerTool(['--kad', 'auto']);
  for (const server of servers.slice(0, 2)) tool.send({ cmd: 'dial', address: `${tcpOf(server)}/p2p/${server.peerId}` });
  // The two dialled servers confirm the protocol through identify; the stack's own bootstrap then
  // finds the rest of the chain.
  const ids = servers.map((s) => s.peerId.toString());
  const table = await routingHas(tool, ids);
  assert.equal(table.mode, 'client');

  const target = ids[5];
  const found = await tool.run({ cmd: 'kad-lookup', key: target });
  assert.equal(found.ok, true);
  assert.equal(found.closest[0], target);
  assert.equal(found.timed_out, false);
  tool.stop();
});

test('a js lookup through our server finds a js peer only we know', async () => {
  const far = await track(jsDhtNode());
  const tool = await peerTool(['--kad', 'server']);
  const toolAddress = await tool.listen('/ip4/127.0.0.1/tcp/0');
  tool.send({ cmd: 'dial', address: `${tcpOf(far)}/p2p/${far.peerId}` });
  await routingHas(tool, [far.peerId.toString()]);

  const asker = await track(jsDhtNode({ clientMode: true }));
  const identified = waitForEvent(asker, 'peer:identify', (r) => r.peerId.toString() === tool.peer, 'js to identify our server');
  await asker.dial(libs.multiaddr(toolAddress));
  const identity = await identified;
  assert.ok(identity.protocols.includes(KAD));
  const info = await asker.peerRouting.findPeer(far.peerId, { signal: AbortSignal.timeout(30000) });
  assert.equal(info.id.toString(), far.peerId.toString());
  assert.ok(info.multiaddrs.some((ma) => ma.toString().startsWith(tcpOf(far))));
  tool.stop();
});

test('the mode follows the confirmed external address; the node itself stays a client and refuses DHT requests', async () => {
  const tool = await peerTool(['--kad', 'auto']);
  const address = await tool.listen('/ip4/127.0.0.1/tcp/0');
  const js = await track(jsNode({ listen: [] }));
  const first = waitForEvent(js, 'peer:identify', (r) => r.peerId.toString() === tool.peer, 'js to identify the tool');
  await js.dial(libs.multiaddr(address));
  assert.ok(!(await first).protocols.includes(KAD));
  await assert.rejects(js.dialProtocol(libs.multiaddr(address), KAD));

  tool.send({ cmd: 'external', address: address.replace(/\/p2p\/.*$/, '') });
  await tool.wait((e) => e.event === 'kad-mode' && e.mode === 'server', 'server mode');
  const updated = await waitForEvent(js, 'peer:update', (u) => u.peer.id.toString() === tool.peer && u.peer.protocols.includes(KAD), 'the identify push with the DHT protocol');
  assert.ok(updated.peer.protocols.includes(KAD));
  const stream = await js.dialProtocol(libs.multiaddr(address), KAD);
  const answers = frameReader(stream);
  stream.send(pb.frame(Buffer.concat([pb.uint(1, 4), pb.bytes(2, js.peerId.toMultihash().bytes)])));
  const answer = await answers.wait(() => true, 'a FIND_NODE answer');
  assert.equal(answer[0], 0x08);
  assert.equal(answer[1], 4);
  tool.stop();

  const ours = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: '' } });
  await ours.invoke('start_node_command');
  const [, peerId] = await ours.matching(/Local Peer ID: (\S+)$/);
  const [, tcp] = await ours.matching(/^Node is listening on P2P Address: (\/ip4\/127\.0\.0\.1\/tcp\/\d+)$/);
  const nodeAddress = libs.multiaddr(`${tcp}/p2p/${peerId}`);
  const other = await track(jsNode({ listen: [] }));
  const seen = waitForEvent(other, 'peer:identify', (r) => r.peerId.toString() === peerId, 'js to identify the node');
  await other.dial(nodeAddress);
  const nodeInfo = await seen;
  assert.ok(!nodeInfo.protocols.includes(KAD));
  assert.ok(nodeInfo.protocols.includes('/meshsub/1.2.0'));
  await assert.rejects(other.dialProtocol(nodeAddress, KAD));
  ours.stop();
});

test('garbage answers (bad ids, bad and unreachable addresses, malformed messages) and garbage requests leave lookups working', async () => {
  const servers = await jsChain(3);
  const garbage = await track(jsNode({ listen: ['/ip4/127.0.0.1/tcp/0'] }));
  const good = libs.peerIdFromPrivateKey(await libs.generateKeyPair('Ed25519'));
  const peerEntry = (id, addrs, connection = 0) => pb.bytes(8, Buffer.concat([pb.bytes(1, id), ...addrs.map((a) => pb.bytes(2, a)), pb.uint(3, connection)]));
  await garbage.handle(KAD, (stream) => {
    const requests = frameReader(stream);
    requests.wait(() => true, 'a request').then(() => {
      const answer = Buffer.concat([
        pb.uint(1, 4),
        peerEntry(Buffer.from('not a peer id'), [libs.multiaddr('/ip4/127.0.0.1/tcp/1').bytes]),
        peerEntry(good.toMultihash().bytes, [Buffer.from([0xff, 0xff, 0xff]), libs.multiaddr('/ip4/127.0.0.1/tcp/1').bytes]),
        peerEntry(good.toMultihash().bytes, [libs.multiaddr('/ip6/::1/tcp/1').bytes], 3),
        ...Array.from({ length: 200 }, () => peerEntry(good.toMultihash().bytes, [])),
      ]);
      stream.send(pb.frame(answer));
      stream.close().catch(() => {});
    }, () => {});
  });
  const malformed = await track(jsNode({ listen: ['/ip4/127.0.0.1/tcp/0'] }));
  await malformed.handle(KAD, (stream) => {
    stream.send(Buffer.from([0x05, 0x08, 0x04, 0x42, 0xff, 0xff]));
    stream.close().catch(() => {});
  });

  const tool = await peerTool(['--kad', 'server']);
  const toolAddress = await tool.listen('/ip4/127.0.0.1/tcp/0');
  for (const peer of [garbage, malformed, servers[0]]) tool.send({ cmd: 'dial', address: `${tcpOf(peer)}/p2p/${peer.peerId}` });
  await routingHas(tool, [garbage.peerId.toString(), malformed.peerId.toString(), servers[0].peerId.toString()]);

  const found = await tool.run({ cmd: 'kad-lookup', key: servers[2].peerId.toString() }, 120000);
  assert.equal(found.ok, true);
  assert.ok(found.closest.includes(servers[2].peerId.toString()), JSON.stringify(found));
  assert.ok(found.failures >= 1);

  // Garbage requests to our server: a malformed message and an unknown type reset the stream; a
  // proper request on a new stream is answered.
  const asker = await track(jsNode({ listen: [] }));
  await asker.dial(libs.multiaddr(toolAddress));
  for (const bad of [Buffer.from([0x03, 0x08, 0x63, 0xff]), pb.frame(pb.uint(1, 9)), pb.frame(Buffer.from([0x12, 0x40, 0x01]))]) {
    const stream = await asker.dialProtocol(libs.multiaddr(toolAddress), KAD);
    stream.send(bad);
    const reader = frameReader(stream);
    await reader.ended;
    assert.equal(reader.frames.length, 0);
  }
  const stream = await asker.dialProtocol(libs.multiaddr(toolAddress), KAD);
  const answers = frameReader(stream);
  stream.send(pb.frame(Buffer.concat([pb.uint(1, 4), pb.bytes(2, servers[0].peerId.toMultihash().bytes)])));
  await answers.wait(() => true, 'a FIND_NODE answer');
  const again = await tool.run({ cmd: 'kad-lookup', key: servers[1].peerId.toString() }, 120000);
  assert.equal(again.ok, true);
  tool.stop();
});

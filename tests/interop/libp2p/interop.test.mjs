// js-libp2p 3 (the pinned packages) against our libp2p stack and the Quorvane node, on loopback:
// key files both ways, dials both ways over TCP and WebSocket with Noise and Yamux and over QUIC, identify with our
// protocol version and list, ping both ways, many concurrent streams, and a peer that vanishes
// mid-stream.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { test, after } from 'node:test';

import { bridge, echoFromJs, echoHandler, jsAddress, jsNode, jsQuicAddress, jsRelay, jsRelayedPeer, libs, peerTool, readAll, sendAll, tempFolder, waitForEvent } from './peers.mjs';

if (libs === null || !process.env.QUORVANE_BRIDGE || !process.env.QUORVANE_P2P_PEER) {
  console.log('SKIP: js-libp2p is not installed (npm ci in tests/interop/libp2p) or the programs are not given');
  process.exit(77);
}

const ECHO = '/test/echo/1.0.0';
const SINK = '/test/sink/1.0.0';
const OUR_PROTOCOLS = ['/ipfs/id/1.0.0', '/ipfs/id/push/1.0.0', '/ipfs/ping/1.0.0'];
const jsNodes = [];
after(async () => {
  await Promise.all(jsNodes.map((node) => node.stop().catch(() => {})));
});
async function startJs(options) {
  const node = await jsNode(options);
  jsNodes.push(node);
  return node;
}

test('a key file we write loads in js-libp2p to our peer id, and a js-made key loads in ours', async () => {
  const ours = bridge();
  const identity = await ours.invoke('get_node_identity_cmd');
  const written = readFileSync(identity.identity_path);
  assert.equal(written.length, 68);
  const loaded = libs.privateKeyFromProtobuf(written);
  assert.equal(libs.peerIdFromPrivateKey(loaded).toString(), identity.peer_id);
  ours.stop();

  const jsKey = await libs.generateKeyPair('Ed25519');
  const home = tempFolder('quorvane-interop-key-');
  mkdirSync(path.join(home, '.quorvane'), { recursive: true });
  writeFileSync(path.join(home, '.quorvane', 'node_identity.key'), libs.privateKeyToProtobuf(jsKey));
  const next = bridge({ home });
  const restored = await next.invoke('get_node_identity_cmd');
  assert.equal(restored.peer_id, libs.peerIdFromPrivateKey(jsKey).toString());
  assert.equal(restored.newly_generated, false);
  next.stop();
});

test('our node dials js peers over TCP and WebSocket; js identifies us and pings us', async () => {
  const js = await startJs();
  const tcp = jsAddress(js, false).toString();
  const ws = jsAddress(js, true).toString();
  const ours = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: `${tcp},${ws}` } });
  const identified = waitForEvent(js, 'peer:identify', () => true, 'js to identify our node');
  await ours.invoke('start_node_command');
  const jsId = js.peerId.toString();
  for (const address of [tcp, ws]) {
    const line = `Connection Established with Peer: PeerId("${jsId}") at Dialer { address: ${address}, role_override: Dialer, port_use: Reuse }`;
    await ours.line(line);
    await ours.line(JSON.stringify({ event: 'node-event', payload: { message: line } }));
  }
  const identity = await ours.invoke('get_node_identity_cmd');
  const result = await identified;
  assert.equal(result.peerId.toString(), identity.peer_id);
  assert.equal(result.protocolVersion, '/quorvane/desktop/1.0.0');
  for (const protocol of OUR_PROTOCOLS) assert.ok(result.protocols.includes(protocol), protocol);
  const connections = js.getConnections(libs.peerIdFromString(identity.peer_id));
  assert.equal(connections.length, 2);
  for (const connection of connections) {
    assert.equal(connection.encryption, '/noise');
    assert.equal(connection.multiplexer, '/yamux/1.0.0');
  }
  const rtt = await js.services.ping.ping(libs.peerIdFromString(identity.peer_id));
  assert.equal(typeof rtt, 'number');
  assert.deepEqual(await ours.invoke('fetch_active_peers'), [jsId]);
  ours.stop();
});

test('js peers dial our node over TCP and WebSocket', async () => {
  const ours = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: '' } });
  await ours.invoke('start_node_command');
  const [, peerId] = await ours.matching(/^Persistent Ed25519 Node Identity Loaded \(Created & Saved\)\. Local Peer ID: (\S+)$/);
  const identity = { peer_id: peerId };
  const [, tcp] = await ours.matching(/^Node is listening on P2P Address: (\/ip4\/127\.0\.0\.1\/tcp\/\d+)$/);
  const [, ws] = await ours.matching(/^Node is listening on P2P Address: (\/ip4\/127\.0\.0\.1\/tcp\/\d+\/ws)$/);
  const seen = [];
  for (const address of [tcp, ws]) {
    const js = await startJs({ listen: [] });
    const connection = await js.dial(libs.multiaddr(`${address}/p2p/${identity.peer_id}`));
    assert.equal(connection.encryption, '/noise');
    assert.equal(connection.multiplexer, '/yamux/1.0.0');
    const escaped = js.peerId.toString();
    const suffix = address.endsWith('/ws') ? '/ws' : '';
    const pattern = new RegExp(
      `^Connection Established with Peer: PeerId\\("${escaped}"\\) at Listener \\{ local_addr: /ip4/127\\.0\\.0\\.1/tcp/\\d+${suffix}, send_back_addr: /ip4/127\\.0\\.0\\.1/tcp/\\d+${suffix} \\}$`);
    await ours.matching(pattern);
    assert.equal(typeof (await js.services.ping.ping(connection.remoteAddr)), 'number');
    seen.push(escaped);
  }
  assert.deepEqual((await ours.invoke('fetch_active_peers')).sort(), seen.sort());
  ours.stop();
});

test('our stack and js-libp2p: identify and ping both ways, many concurrent streams both ways', async () => {
  const tool = await peerTool(['--ping-interval-ms', '200', '--protocol-version', '/quorvane/desktop/1.0.0']);
  const toolTcp = await tool.listen('/ip4/127.0.0.1/tcp/0');
  const toolWs = await tool.listen('/ip4/127.0.0.1/tcp/0/ws');
  for (const address of [toolTcp, toolWs]) {
    const js = await startJs({ listen: [] });
    await js.handle(ECHO, echoHandler, { maxInboundStreams: 128 });
    const jsId = js.peerId.toString();
    const identified = waitForEvent(js, 'peer:identify', (r) => r.peerId.toString() === tool.peer, 'js to identify the tool');
    await js.dial(libs.multiaddr(address));
    const fromJs = await tool.wait((e) => e.event === 'identify' && e.peer === jsId, 'the tool to identify js');
    assert.match(fromJs.agentVersion, /js-libp2p/);
    assert.ok(fromJs.protocols.includes(ECHO));
    assert.equal((await identified).protocolVersion, '/quorvane/desktop/1.0.0');
    // Ping both ways: ours pings js on its interval, js pings ours.
    await tool.wait((e) => e.event === 'ping' && e.peer === jsId && typeof e.rtt_us === 'number', 'our ping of js');
    assert.equal(typeof (await js.services.ping.ping(libs.multiaddr(address))), 'number');
    // 50 concurrent echo streams from ours to js.
    const ours = await tool.run({ cmd: 'echo', peer: jsId, streams: 50, bytes: 100000 });
    assert.equal(ours.ok, true, ours.error);
    // 50 concurrent echo streams from js to ours.
    await echoFromJs(js, tool.peer, { count: 50, bytes: 100000, protocol: ECHO });
  }
  tool.stop();
});

test('a js peer that vanishes mid-stream leaves our stack serving the next one', async () => {
  const tool = await peerTool();
  const address = await tool.listen('/ip4/127.0.0.1/tcp/0');
  const leaving = await startJs({ listen: [] });
  const leavingId = leaving.peerId.toString();
  const stream = await leaving.dialProtocol(libs.multiaddr(address), SINK);
  await sendAll(stream, Buffer.alloc(1024 * 1024, 7));
  await leaving.stop();
  await tool.wait((e) => e.event === 'closed' && e.peer === leavingId, 'the vanished peer to be dropped');

  const next = await startJs({ listen: [] });
  const sink = await next.dialProtocol(libs.multiaddr(address), SINK);
  const payload = Buffer.alloc(3 * 1024 * 1024, 9);
  const [, answer] = await Promise.all([
    (async () => {
      await sendAll(sink, payload);
      await sink.close();
    })(),
    readAll(sink),
  ]);
  assert.equal(answer.readBigUInt64BE(0), BigInt(payload.length));
  tool.stop();
});

test('our stack vanishing mid-stream leaves js serving the next peer', async () => {
  const js = await startJs({ listen: ['/ip4/127.0.0.1/tcp/0'] });
  await js.handle(ECHO, echoHandler, { maxInboundStreams: 128 });
  const address = jsAddress(js, false).toString();
  const vanishing = await peerTool();
  vanishing.send({ cmd: 'dial', address });
  await vanishing.wait((e) => e.event === 'connected', 'the tool to connect');
  vanishing.send({ cmd: 'echo', peer: js.peerId.toString(), streams: 4, bytes: 4 * 1024 * 1024, id: 99 });
  vanishing.send({ cmd: 'vanish' });
  const next = await peerTool();
  next.send({ cmd: 'dial', address });
  await next.wait((e) => e.event === 'connected', 'the next tool to connect');
  const done = await next.run({ cmd: 'echo', peer: js.peerId.toString(), streams: 8, bytes: 200000 });
  assert.equal(done.ok, true, done.error);
  next.stop();
});

test('QUIC both ways: our node and js-libp2p dial each other, identify, ping, and carry streams', async () => {
  // Our node dials a js peer's QUIC address from its bootstrap list.
  const js = await startJs({ listen: ['/ip4/127.0.0.1/udp/0/quic-v1'] });
  await js.handle(ECHO, echoHandler, { maxInboundStreams: 128 });
  const jsQuic = jsQuicAddress(js).toString();
  const ours = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: jsQuic } });
  const identified = waitForEvent(js, 'peer:identify', () => true, 'js to identify our node over QUIC');
  await ours.invoke('start_node_command');
  const [, quicListen] = await ours.matching(/^Node is listening on P2P Address: (\/ip4\/127\.0\.0\.1\/udp\/\d+\/quic-v1)$/);
  const jsId = js.peerId.toString();
  await ours.line(`Connection Established with Peer: PeerId("${jsId}") at Dialer { address: ${jsQuic}, role_override: Dialer, port_use: Reuse }`);
  const result = await identified;
  assert.equal(result.protocolVersion, '/quorvane/desktop/1.0.0');
  const [connection] = js.getConnections(result.peerId);
  assert.match(connection.remoteAddr.toString(), /\/udp\/\d+\/quic-v1/);
  assert.equal(typeof (await js.services.ping.ping(result.peerId)), 'number');

  // A js peer dials the node's QUIC listener.
  const dialler = await startJs({ listen: [] });
  const inbound = await dialler.dial(libs.multiaddr(`${quicListen}/p2p/${result.peerId.toString()}`));
  assert.match(inbound.remoteAddr.toString(), /quic-v1/);
  await ours.matching(new RegExp(`^Connection Established with Peer: PeerId\\("${dialler.peerId.toString()}"\\) at Listener \\{ local_addr: /ip4/127\\.0\\.0\\.1/udp/\\d+/quic-v1, send_back_addr: /ip4/127\\.0\\.0\\.1/udp/\\d+/quic-v1 \\}$`));
  assert.equal(typeof (await dialler.services.ping.ping(inbound.remoteAddr)), 'number');
  ours.stop();

  // Our stack's peer tool: concurrent echo streams both ways over QUIC.
  const tool = await peerTool(['--ping-interval-ms', '200']);
  const toolQuic = await tool.listen('/ip4/127.0.0.1/udp/0/quic-v1');
  const peer = await startJs({ listen: [] });
  await peer.handle(ECHO, echoHandler, { maxInboundStreams: 128 });
  const peerId = peer.peerId.toString();
  await peer.dial(libs.multiaddr(toolQuic));
  await tool.wait((e) => e.event === 'identify' && e.peer === peerId, 'the tool to identify js over QUIC');
  await tool.wait((e) => e.event === 'ping' && e.peer === peerId && typeof e.rtt_us === 'number', 'our ping of js over QUIC');
  const ran = await tool.run({ cmd: 'echo', peer: peerId, streams: 20, bytes: 200000 });
  assert.equal(ran.ok, true, ran.error);
  await echoFromJs(peer, tool.peer, { count: 20, bytes: 200000, protocol: ECHO });
  tool.stop();
});

test('circuit relay: our stack dials a js peer through a js relay, within the relay\'s limits', async (t) => {
  const relay = await jsRelay({ defaultDataLimit: BigInt(1 << 20), defaultDurationLimit: 120000 });
  jsNodes.push(relay);
  const { node: target, circuit } = await jsRelayedPeer(relay);
  jsNodes.push(target);
  await target.handle(ECHO, echoHandler, { maxInboundStreams: 128, runOnLimitedConnection: true });
  const targetId = target.peerId.toString();
  const tool = await peerTool();
  t.after(() => tool.stop());
  tool.send({ cmd: 'dial', address: circuit });
  const connected = await tool.wait((e) => e.event === 'connected' && e.peer === targetId, 'the circuit to the js peer');
  assert.match(connected.endpoint, /\/p2p-circuit\/p2p\//);
  const ran = await tool.run({ cmd: 'echo', peer: targetId, streams: 4, bytes: 20000 });
  assert.equal(ran.ok, true, ran.error);
  // Past the relay's data limit the circuit ends, and the tool sees its connection close.
  const over = await tool.run({ cmd: 'echo', peer: targetId, streams: 1, bytes: 2 * 1024 * 1024 });
  assert.equal(over.ok, false);
  await tool.wait((e) => e.event === 'closed' && e.peer === targetId, 'the limited circuit to close');

  // A peer without a reservation: the relay refuses, and the dial fails with its status.
  const stranger = await startJs({ listen: [] });
  const relayAddress = relay.getMultiaddrs()[0].toString();
  tool.send({ cmd: 'dial', address: `${relayAddress}/p2p-circuit/p2p/${stranger.peerId.toString()}` });
  const refused = await tool.wait((e) => e.event === 'dial-error' && /NO_RESERVATION/.test(e.error), 'the relay to refuse');
  assert.match(refused.error, /NO_RESERVATION/);
  tool.stop();
});

// Plays the side that accepted a relayed connection in a hole punch, message by message, over a real
// js-libp2p stream (js-libp2p's own hole-punch service only offers public addresses, and loopback is not
// one): CONNECT with our addresses, read the answer, SYNC.
function holePunchMessage(type, addresses = []) {
  const fields = [0x08, ...(type < 128 ? [type] : [(type & 0x7f) | 0x80, type >> 7])];
  for (const address of addresses) fields.push(0x12, address.length, ...address);
  return Uint8Array.from([fields.length, ...fields]);
}

async function readHolePunch(iterator) {
  let buffer = Buffer.alloc(0);
  while (buffer.length === 0 || buffer.length < 1 + buffer[0]) {
    const { value, done } = await iterator.next();
    if (done) throw new Error('the stream ended before a whole message');
    buffer = Buffer.concat([buffer, value.subarray ? value.subarray() : value]);
  }
  const body = buffer.subarray(1, 1 + buffer[0]);
  const message = { type: 0, addresses: [] };
  for (let i = 0; i < body.length;) {
    const tag = body[i++];
    if (tag === 0x08) {
      let value = 0;
      for (let shift = 0; ; shift += 7) {
        const byte = body[i++];
        value |= (byte & 0x7f) << shift;
        if ((byte & 0x80) === 0) break;
      }
      message.type = value;
    } else if (tag === 0x12) {
      const length = body[i++];
      message.addresses.push(libs.multiaddr(body.subarray(i, i + length)).toString());
      i += length;
    } else {
      throw new Error(`unexpected field ${tag}`);
    }
  }
  return message;
}

// A js relay and a js peer with a reservation there that also listens on loopback TCP.
async function relayedLoopbackPeer() {
  const relay = await jsRelay();
  jsNodes.push(relay);
  const { node: peer, circuit } = await jsRelayedPeer(relay, { listen: ['/ip4/127.0.0.1/tcp/0'] });
  jsNodes.push(peer);
  return { peer, circuit, peerId: peer.peerId.toString() };
}

test('hole punching: over a relayed connection our stack answers CONNECT, takes SYNC and dials the peer directly', async (t) => {
  const { peer, circuit, peerId } = await relayedLoopbackPeer();
  const tool = await peerTool();
  t.after(() => tool.stop());
  const toolTcp = await tool.listen('/ip4/127.0.0.1/tcp/0');
  tool.send({ cmd: 'dial', address: circuit });
  await tool.wait((e) => e.event === 'connected' && e.peer === peerId && /p2p-circuit/.test(e.endpoint), 'the relayed connection');
  const relayed = () => peer.getConnections(libs.peerIdFromString(tool.peer)).find((c) => /p2p-circuit/.test(c.remoteAddr.toString()));
  // The js side finishes its half of the upgrade after ours.
  if (!relayed()) await waitForEvent(peer, 'connection:open', () => Boolean(relayed()), 'js to open the relayed connection');

  // A malformed CONNECT is refused; the relayed connection stays.
  const bad = await relayed().newStream('/libp2p/dcutr', { runOnLimitedConnection: true });
  bad.send(Uint8Array.from([3, 0x12, 0x05, 0x01]));
  const refused = await tool.wait((e) => e.event === 'dcutr' && e.error !== '', 'the malformed CONNECT to be refused');
  assert.match(refused.error, /malformed|no type|ended/);
  assert.ok(relayed(), `the relayed connection is still open; the tool saw:\n${tool.log.lines.join('\n')}`);

  const peerTcp = peer.getMultiaddrs().find((ma) => ma.toString().startsWith('/ip4/127.0.0.1/tcp/') && !ma.toString().includes('p2p-circuit'));
  const stream = await relayed().newStream('/libp2p/dcutr', { runOnLimitedConnection: true });
  const incoming = stream[Symbol.asyncIterator]();
  stream.send(holePunchMessage(100, [peerTcp.decapsulateCode(421).bytes]));
  const answer = await readHolePunch(incoming);
  assert.equal(answer.type, 100);
  assert.ok(answer.addresses.some((a) => toolTcp.startsWith(a)), `${answer.addresses} should hold ${toolTcp}`);
  stream.send(holePunchMessage(300));
  const punched = await tool.wait((e) => e.event === 'dcutr' && e.error === '', 'the dial after SYNC');
  assert.deepEqual(punched.dialled, [`${peerTcp.decapsulateCode(421).toString()}/p2p/${peerId}`]);
  const direct = await tool.wait((e) => e.event === 'connected' && e.peer === peerId && !/p2p-circuit/.test(e.endpoint), 'the direct connection');
  assert.match(direct.endpoint, /\/ip4\/127\.0\.0\.1\/tcp\//);
  // It left from our listening port (the port the peer's own dial is aimed at).
  const ourPort = toolTcp.split('/')[4];
  const directAtJs = () => peer.getConnections(libs.peerIdFromString(tool.peer)).find((c) => !/p2p-circuit/.test(c.remoteAddr.toString()));
  if (!directAtJs()) await waitForEvent(peer, 'connection:open', () => Boolean(directAtJs()), 'js to open the direct connection');
  assert.equal(directAtJs().remoteAddr.toString().split('/')[4], ourPort, directAtJs().remoteAddr.toString());
  assert.deepEqual(punched.port_reuse_unavailable, []);
  tool.stop();
});

test('the node punches from its listening port, and says in its log when a dial cannot keep it', async (t) => {
  const { peer, circuit, peerId } = await relayedLoopbackPeer();
  const ours = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: circuit } });
  t.after(() => ours.stop());
  await ours.invoke('start_node_command');
  const [, nodePort] = await ours.matching(/^Node is listening on P2P Address: \/ip4\/127\.0\.0\.1\/tcp\/(\d+)$/);
  const nodeId = (await ours.invoke('get_node_identity_cmd')).peer_id;
  const relayed = () => peer.getConnections(libs.peerIdFromString(nodeId)).find((c) => /p2p-circuit/.test(c.remoteAddr.toString()));
  if (!relayed()) await waitForEvent(peer, 'connection:open', () => Boolean(relayed()), 'the node\'s relayed connection');

  // The node listens on IPv4 only: the IPv6 dial goes out from an ordinary port, the IPv4 one from the
  // listening port.
  const peerTcp = peer.getMultiaddrs().find((ma) => ma.toString().startsWith('/ip4/127.0.0.1/tcp/') && !ma.toString().includes('p2p-circuit'));
  const ipv6 = '/ip6/::1/tcp/9';
  const stream = await relayed().newStream('/libp2p/dcutr', { runOnLimitedConnection: true });
  const incoming = stream[Symbol.asyncIterator]();
  stream.send(holePunchMessage(100, [peerTcp.decapsulateCode(421).bytes, libs.multiaddr(ipv6).bytes]));
  assert.equal((await readHolePunch(incoming)).type, 100);
  stream.send(holePunchMessage(300));
  await ours.line(`Hole punch with PeerId("${peerId}"): dial to ${ipv6}/p2p/${peerId} leaves from an ordinary port: no TCP listener for IPv6`);
  const direct = () => peer.getConnections(libs.peerIdFromString(nodeId)).find((c) => !/p2p-circuit/.test(c.remoteAddr.toString()));
  if (!direct()) await waitForEvent(peer, 'connection:open', () => Boolean(direct()), 'the node\'s direct connection');
  assert.equal(direct().remoteAddr.toString().split('/')[4], nodePort, direct().remoteAddr.toString());
  assert.ok(!ours.log.lines.some((line) => line.startsWith('Hole punch with') && line.includes('/ip4/')), ours.log.lines.join('\n'));
});

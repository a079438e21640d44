// Gossipsub between js-libp2p (@libp2p/gossipsub, pinned) and the Quorvane node in quorvane-bridge, on
// loopback: missions reach the node once per message id, unsigned and forged messages never do, the
// node forwards between js peers that only meet through it, and hostile RPCs leave it working.
import assert from 'node:assert/strict';
import { test, after } from 'node:test';

import { bridge, dataMessageId, frameReader, jsGossipNode, jsNode, libs, pb, rpc, waitForEvent } from './peers.mjs';

if (libs === null || !process.env.QUORVANE_BRIDGE) {
  console.log('SKIP: js-libp2p is not installed (npm ci in tests/interop/libp2p) or the bridge is not given');
  process.exit(77);
}

const TOPIC = 'quorvane-global-missions';
const jsNodes = [];
after(async () => {
  await Promise.all(jsNodes.map((node) => node.stop().catch(() => {})));
});

async function startJs(options) {
  const node = await jsGossipNode(options);
  jsNodes.push(node);
  return node;
}

// A js peer without a pubsub router of its own: its meshsub streams carry only what the test writes.
async function startPlain() {
  const node = await jsNode({ listen: [] });
  jsNodes.push(node);
  return node;
}

// The node, listening, with nothing to dial.
async function startNode() {
  const ours = bridge({ env: { QUORVANE_BOOTSTRAP_PEERS: '' } });
  await ours.invoke('start_node_command');
  const [, peerId] = await ours.matching(/^Persistent Ed25519 Node Identity Loaded \(Created & Saved\)\. Local Peer ID: (\S+)$/);
  const [, tcp] = await ours.matching(/^Node is listening on P2P Address: (\/ip4\/127\.0\.0\.1\/tcp\/\d+)$/);
  return { ours, peerId, address: libs.multiaddr(`${tcp}/p2p/${peerId}`) };
}

function missionLine(sourcePeer, text) {
  return `MISSION RECEIVED via Gossipsub [PeerId("${sourcePeer}")]: ${text}`;
}

// A js peer that knows our node subscribes, and waits until it sees our node in the topic.
async function join(js, node) {
  js.services.pubsub.subscribe(TOPIC);
  await js.dial(node.address);
  const seen = () => js.services.pubsub.getSubscribers(TOPIC).some((p) => p.toString() === node.peerId);
  if (!seen()) {
    await waitForEvent(js.services.pubsub, 'subscription-change', () => seen(), 'js to see the node subscribed');
  }
  // js publishes only over its own outbound stream, which it opens apart from ours: wait for it
  // (checked at each of its heartbeats) so a publish cannot be dropped on the js side.
  const ready = () => js.services.pubsub.streamsOutbound.has(node.peerId);
  while (!ready()) {
    await waitForEvent(js.services.pubsub, 'gossipsub:heartbeat', () => true, 'js to open its stream to the node');
  }
}

async function inMesh(js, node) {
  const meshed = () => js.services.pubsub.getMeshPeers(TOPIC).includes(node.peerId);
  if (!meshed()) await waitForEvent(js.services.pubsub, 'gossipsub:graft', () => meshed(), 'js to graft the node');
}

test('the message id is the data-only SipHash-1-3 of the worked examples', () => {
  assert.equal(dataMessageId(Buffer.from('abc')), '5378393838603134665');
  assert.equal(dataMessageId(Buffer.alloc(0)), '13646096770106105413');
});

test('a signed mission reaches the node once, whoever publishes the same data; unsigned and forged ones never', async () => {
  const node = await startNode();
  const first = await startJs();
  // The second publisher identifies messages by source and sequence number, so it really sends the
  // same data again instead of taking it for one it has seen.
  const second = await startJs({ messageId: 'source' });
  await join(first, node);
  await join(second, node);

  await first.services.pubsub.publish(TOPIC, new TextEncoder().encode('Survey the north ridge'));
  await node.ours.line(missionLine(first.peerId.toString(), 'Survey the north ridge'));
  await node.ours.line(JSON.stringify({ event: 'node-event', payload: { message: missionLine(first.peerId.toString(), 'Survey the north ridge') } }));

  // The same data from the second peer, then a marker on the same stream: once the marker is
  // reported, the duplicate has been handled.
  await second.services.pubsub.publish(TOPIC, new TextEncoder().encode('Survey the north ridge'));
  await second.services.pubsub.publish(TOPIC, new TextEncoder().encode('marker one'));
  await node.ours.line(missionLine(second.peerId.toString(), 'marker one'));

  // Invalid UTF-8 is shown with replacement characters; empty data gives a line ending in "]: ".
  await first.services.pubsub.publish(TOPIC, Uint8Array.from([0x6f, 0x6b, 0xff, 0xfe, 0x21]));
  await node.ours.line(missionLine(first.peerId.toString(), 'ok\uFFFD\uFFFD!'));
  await first.services.pubsub.publish(TOPIC, new Uint8Array(0));
  await node.ours.line(missionLine(first.peerId.toString(), ''));

  // Hand-made messages, each from its own plain peer and followed on the same stream by a valid
  // marker: unsigned, forged source, signed by another key, a key that is not the source's, wrong
  // sequence number, no sequence number. Only the markers are reported, so each bad message was
  // handled (and cost its sender some score, not yet enough to be ignored) before its marker.
  const other = await libs.generateKeyPair('Ed25519');
  const otherId = libs.peerIdFromPrivateKey(other);
  const fromOf = (peer) => peer.toMultihash().bytes;
  const badOnes = [
    () => rpc.message({ data: Buffer.from('unsigned mission'), topic: TOPIC }),
    (rawId) => rpc.signed({ signer: other, from: fromOf(rawId), data: 'signed by another key', topic: TOPIC }),
    () => rpc.signed({ signer: other, from: fromOf(libs.peerIdFromString(node.peerId)), data: 'forged source', topic: TOPIC }),
    (rawId) => rpc.signed({ signer: other, from: fromOf(rawId), data: 'carried key of another peer', topic: TOPIC, key: libs.publicKeyToProtobuf(other.publicKey) }),
    () => rpc.signed({ signer: other, from: fromOf(otherId), data: 'short sequence number', topic: TOPIC, seqno: Buffer.from('01', 'hex') }),
    () => rpc.message({ from: fromOf(otherId), data: Buffer.from('no seqno'), topic: TOPIC, signature: Buffer.alloc(64) }),
  ];
  for (const [index, makeBad] of badOnes.entries()) {
    const raw = await startPlain();
    const stream = await raw.dialProtocol(node.address, '/meshsub/1.1.0');
    const bad = await makeBad(raw.peerId);
    const marker = await rpc.signed({ signer: other, from: fromOf(otherId), data: `marker two ${index}`, topic: TOPIC });
    stream.send(pb.frame(rpc.publish(bad)));
    stream.send(pb.frame(rpc.publish(marker)));
    await node.ours.line(missionLine(raw.peerId.toString(), `marker two ${index}`));
  }

  // The unsigned publisher: a js peer under StrictNoSign, through the regular router.
  const unsigned = await startJs({ signing: 'none' });
  await join(unsigned, node);
  await unsigned.services.pubsub.publish(TOPIC, new TextEncoder().encode('unsigned through js'));
  // The first publisher's marker after the unsigned one: a later line proves the node kept going.
  await first.services.pubsub.publish(TOPIC, new TextEncoder().encode('marker three'));
  await node.ours.line(missionLine(first.peerId.toString(), 'marker three'));

  const missions = node.ours.log.lines.filter((line) => line.startsWith('MISSION RECEIVED'));
  assert.equal(missions.filter((line) => line.endsWith(': Survey the north ridge')).length, 1);
  for (const text of ['unsigned mission', 'signed by another key', 'forged source', 'carried key of another peer',
    'short sequence number', 'no seqno', 'unsigned through js']) {
    assert.ok(!missions.some((line) => line.endsWith(`: ${text}`)), text);
  }
  node.ours.stop();
});

test('two js peers that meet only through the node receive each other\'s messages', async () => {
  const node = await startNode();
  const left = await startJs();
  const right = await startJs();
  await join(left, node);
  await join(right, node);
  await inMesh(left, node);
  await inMesh(right, node);
  assert.equal(left.getConnections(right.peerId).length, 0);

  const atRight = waitForEvent(right.services.pubsub, 'message', (m) => new TextDecoder().decode(m.data) === 'from the left', 'the right peer to receive');
  await left.services.pubsub.publish(TOPIC, new TextEncoder().encode('from the left'));
  const received = await atRight;
  assert.equal(received.from.toString(), left.peerId.toString());

  const atLeft = waitForEvent(left.services.pubsub, 'message', (m) => new TextDecoder().decode(m.data) === 'from the right', 'the left peer to receive');
  await right.services.pubsub.publish(TOPIC, new TextEncoder().encode('from the right'));
  await atLeft;
  assert.equal(left.getConnections(right.peerId).length, 0);
  node.ours.stop();
});

test('hostile RPCs: malformed, unknown topics, GRAFT during back-off, IWANT floods, oversized frames; the node keeps working', async () => {
  const node = await startNode();
  const hostile = await startPlain();
  // The hostile peer reads what the node sends it on the node's meshsub stream to it.
  let opened;
  const fromNodeOpened = new Promise((resolve) => { opened = resolve; });
  await hostile.handle('/meshsub/1.1.0', (stream) => opened(frameReader(stream)));
  await hostile.dial(node.address);
  const stream = await hostile.dialProtocol(node.address, '/meshsub/1.1.0');
  const send = (message) => stream.send(pb.frame(message));
  const hasPrune = (topic) => (frame) => frame.includes(Buffer.from(topic)) && frame.includes(Buffer.from([0x22])) && frame[0] === 0x1a;

  // Malformed protobuf (a truncated field, a bad wire type) and control for topics the node is not in.
  send(Buffer.from([0x12, 0x05, 0x01]));
  send(Buffer.from([0x0f, 0x00]));
  send(rpc.control({ graft: ['not-a-topic'], ihave: [{ topic: 'not-a-topic', ids: ['x'] }], prune: [{ topic: 'not-a-topic' }] }));
  // An IWANT flood for ids the node never had.
  for (let i = 0; i < 20; i++) {
    send(rpc.control({ iwant: [Array.from({ length: 2000 }, (_, j) => `id-${i}-${j}`)] }));
  }
  // GRAFT, PRUNE with a back-off, GRAFT again at once: answered with a PRUNE.
  send(rpc.subscribe(TOPIC));
  send(rpc.control({ graft: [TOPIC] }));
  send(rpc.control({ prune: [{ topic: TOPIC, backoff: 60 }] }));
  send(rpc.control({ graft: [TOPIC] }));
  const fromNode = await fromNodeOpened;
  await fromNode.wait(hasPrune(TOPIC), 'a PRUNE for a GRAFT during the back-off');

  // An RPC over the size limit: the node drops that stream.
  const oversized = hostile.dialProtocol(node.address, '/meshsub/1.1.0');
  const big = await oversized;
  big.send(pb.frame(Buffer.alloc(70 * 1024, 0x41)));

  // A well-behaved peer is still served.
  const good = await startJs();
  await join(good, node);
  await good.services.pubsub.publish(TOPIC, new TextEncoder().encode('still listening'));
  await node.ours.line(missionLine(good.peerId.toString(), 'still listening'));
  node.ours.stop();
});

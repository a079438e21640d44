// Hole punching driven by js-libp2p's own DCUtR service. js only punches towards public addresses, so
// the peers live in network namespaces made here, with addresses js counts as public (11.0.0.0/24).
// Our peer (quorvane-p2p-peer) always dials the js peer through the js relay; js first tries our
// advertised addresses directly, then runs CONNECT/SYNC over the relayed connection.
//
// 1. Firewall: relay 11.0.0.1, js peer 11.0.0.2, ours 11.0.0.3 behind a stateful nftables firewall
//    that refuses every connection it did not start. On SYNC we dial js from our listening port and
//    the firewall lets that through.
// 2. Two NATs (nftables, port-preserving masquerade that lets a packet in only from an address the
//    inside has sent to from that port): js at 10.1.0.2 behind 11.0.0.2, ours at 10.2.0.2 behind
//    11.0.0.3. We offer the NAT's public side with our listening port (learnt from what the relay
//    observed); on SYNC our dial from that port opens the NAT for js's dial, which arrives at our
//    listener. js dials from a fresh port, so only its dial can get through: had our dial left from
//    another port, nothing would. Once over TCP, once over QUIC (the relay is reached over TCP).
//
// Nothing here can reach past the machine, or even past these namespaces: every namespace is a new
// child of the process's own, the only links are the veth pairs made below (the public side joined
// by a bridge in a namespace of its own), no namespace has a default route, and the only routes are
// the on-link segments and, for a host behind a NAT, 11.0.0.0/24 through its NAT. The test's own
// namespace is never changed. The namespaces go away with their holder processes when the test ends.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { LineLog, libs, peerTool } from './peers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(77);
}

if (libs === null || !process.env.QUORVANE_P2P_PEER) skip('js-libp2p is not installed (npm ci in tests/interop/libp2p) or the peer tool is not given');
if (process.getuid?.() !== 0) skip('making network namespaces and veth links needs root');
for (const tool of ['ip', 'nft', 'unshare', 'nsenter']) {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
  } catch {
    skip(`${tool} is not installed (nftables and iproute2 are in the test packages)`);
  }
}

const children = new Set();
const stopAll = () => {
  for (const child of children) child.kill('SIGKILL');
  children.clear();
};
process.on('exit', stopAll);
after(stopAll);

// A network namespace, held open by a child that waits on its standard input.
function namespace() {
  const holder = spawn('unshare', ['-n', 'cat'], { stdio: ['pipe', 'ignore', 'inherit'] });
  children.add(holder);
  const run = (command, args, input) => execFileSync('nsenter', ['-t', String(holder.pid), '-n', '--', command, ...args], { input, stdio: ['pipe', 'pipe', 'pipe'] });
  return { pid: holder.pid, holder, run, ip: (...args) => run('ip', args) };
}

// The public segment: a bridge in `core`, with a veth from it to each of `spaces`.
function publicSegment(core, spaces) {
  core.ip('link', 'set', 'lo', 'up');
  core.ip('link', 'add', 'seg', 'type', 'bridge');
  core.ip('link', 'set', 'seg', 'up');
  for (const [name, { space, address }] of Object.entries(spaces)) {
    core.ip('link', 'add', `to-${name}`, 'type', 'veth', 'peer', 'name', 'eth0', 'netns', String(space.pid));
    core.ip('link', 'set', `to-${name}`, 'master', 'seg', 'up');
    space.ip('link', 'set', 'lo', 'up');
    space.ip('addr', 'add', `${address}/24`, 'dev', 'eth0');
    space.ip('link', 'set', 'eth0', 'up');
  }
}

// Replies and what we started come in; anything new is refused at once (a reset for TCP, an ICMP
// unreachable otherwise), so js's direct attempt fails fast instead of timing out.
const FIREWALL = `
table inet edge {
  chain input {
    type filter hook input priority filter; policy accept;
    iif lo accept
    ct state established,related accept
    meta l4proto tcp reject with tcp reset
    meta l4proto udp reject
  }
}`;

// A NAT that keeps the inside port and lets a packet in only from an address the inside host has
// sent to from that port (a "restricted cone"): the kind hole punching gets through when our dial
// leaves from the port we offered. New packets for the NAT itself are dropped before they make a
// connection-tracking entry, which would otherwise make the NAT change the port of a later flow.
const nat = (inside) => `
table ip nat {
  set contacted {
    type ipv4_addr . inet_service
    flags dynamic,timeout
    timeout 2m
  }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    iifname "eth0" meta l4proto { tcp, udp } ip saddr . th dport @contacted dnat to ${inside}
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
    iifname "lan" meta l4proto { tcp, udp } update @contacted { ip daddr . th sport }
    iifname "lan" accept
    ct state established,related accept
    ct status dnat accept
  }
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "eth0" ct state new drop
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "eth0" masquerade
  }
}`;

function firewalledNetwork() {
  const spaces = { relay: namespace(), peer: namespace(), ours: namespace() };
  const addresses = { relay: '11.0.0.1', peer: '11.0.0.2', ours: '11.0.0.3' };
  publicSegment(namespace(), Object.fromEntries(Object.entries(spaces).map(([n, space]) => [n, { space, address: addresses[n] }])));
  spaces.ours.run('nft', ['-f', '-'], FIREWALL);
  return { spaces, addresses };
}

function natNetwork() {
  const spaces = { relay: namespace(), natPeer: namespace(), natOurs: namespace(), peer: namespace(), ours: namespace() };
  publicSegment(namespace(), {
    relay: { space: spaces.relay, address: '11.0.0.1' },
    natPeer: { space: spaces.natPeer, address: '11.0.0.2' },
    natOurs: { space: spaces.natOurs, address: '11.0.0.3' },
  });
  const inside = [[spaces.natPeer, spaces.peer, '10.1.0'], [spaces.natOurs, spaces.ours, '10.2.0']];
  for (const [router, host, net] of inside) {
    router.ip('link', 'add', 'lan', 'type', 'veth', 'peer', 'name', 'eth0', 'netns', String(host.pid));
    router.ip('addr', 'add', `${net}.1/24`, 'dev', 'lan');
    router.ip('link', 'set', 'lan', 'up');
    router.run('sh', ['-c', 'echo 1 > /proc/sys/net/ipv4/ip_forward']);
    router.run('nft', ['-f', '-'], nat(`${net}.2`));
    host.ip('link', 'set', 'lo', 'up');
    host.ip('addr', 'add', `${net}.2/24`, 'dev', 'eth0');
    host.ip('link', 'set', 'eth0', 'up');
    host.ip('route', 'add', '11.0.0.0/24', 'via', `${net}.1`);
  }
  return { spaces, addresses: { relay: '11.0.0.1', peer: '10.1.0.2', peerPublic: '11.0.0.2', ours: '10.2.0.2', oursPublic: '11.0.0.3' } };
}

// A js peer (dcutr_js.mjs) inside `space`.
async function jsChild(space, args) {
  const child = spawn('nsenter', ['-t', String(space.pid), '-n', '--', process.execPath, path.join(here, 'dcutr_js.mjs'), ...args], {
    cwd: here,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  children.add(child);
  const log = new LineLog(child.stdout);
  const wait = (match, what, timeoutMs = 60000) => log.wait((line) => {
    const event = JSON.parse(line);
    return match(event) ? event : false;
  }, what, timeoutMs);
  const ready = await wait((e) => e.event === 'ready', `the js ${args[0]} to start`);
  return { child, log, wait, ready, send: (command) => child.stdin.write(JSON.stringify(command) + '\n') };
}

let networks;
try {
  networks = { firewalled: firewalledNetwork(), nat: natNetwork(), natQuic: natNetwork() };
} catch (error) {
  skip(`network namespaces cannot be made here: ${String(error.stderr ?? error.message).trim()}`);
}

// The js relay and the js peer with its reservation (listening on port 4001 of `transport`, announcing
// `announceHost`), and our peer listening on `transport`, connected to the js peer through the relay.
async function relayedPair({ spaces, addresses }, { transport = 'tcp', announceHost = addresses.peer } = {}) {
  const port = (host, number) => (transport === 'tcp' ? `/ip4/${host}/tcp/${number}` : `/ip4/${host}/udp/${number}/quic-v1`);
  const relay = await jsChild(spaces.relay, ['relay', `/ip4/${addresses.relay}/tcp/4001`]);
  const relayAddress = relay.ready.addresses.find((a) => a.startsWith(`/ip4/${addresses.relay}/tcp/`));
  const peer = await jsChild(spaces.peer, ['peer', port(addresses.peer, 4001), relayAddress, port(announceHost, 4001)]);
  const circuit = peer.ready.addresses.find((a) => a.includes('/p2p-circuit'));
  assert.ok(circuit, `the js peer's addresses: ${peer.ready.addresses}`);
  const tool = await peerTool([], { command: ['nsenter', '-t', String(spaces.ours.pid), '-n', '--', process.env.QUORVANE_P2P_PEER] });
  children.add(tool.child);
  const ourPort = (await tool.listen(port(addresses.ours, 0))).split('/')[4];
  const peerId = peer.ready.peer;
  tool.send({ cmd: 'dial', address: circuit });
  const relayed = await tool.wait((e) => e.event === 'connected' && e.peer === peerId && /p2p-circuit/.test(e.endpoint), 'the relayed connection', 60000);
  // js starts the exchange once it knows we speak DCUtR; we answer, and on its SYNC dial from our
  // listening port.
  const punched = await tool.wait((e) => e.event === 'dcutr' && e.peer === peerId && e.error === '', 'our side of the hole punch', 90000);
  assert.deepEqual(punched.port_reuse_unavailable, []);
  assert.ok(punched.dialled.includes(`${port(announceHost, 4001)}/p2p/${peerId}`), `dialled ${punched.dialled}`);
  return { peer, peerId, tool, ourPort, relayed, punched, port };
}

const direct = (peerId) => (e) => e.event === 'connected' && e.peer === peerId && !/p2p-circuit/.test(e.endpoint);
const directAtJs = (tool) => (e) => e.event === 'open' && e.peer === tool.peer && !e.limited && !e.remote.includes('p2p-circuit');
const withoutId = (address) => address.replace(/\/p2p\/.*$/, '');

test('behind a firewall: js-libp2p\'s DCUtR has us dial it directly, from our listening port', async () => {
  const { addresses } = networks.firewalled;
  const { peer, peerId, tool, ourPort } = await relayedPair(networks.firewalled);
  const ours = await tool.wait(direct(peerId), 'our direct connection', 60000);
  assert.match(ours.endpoint, new RegExp(`^Dialer \\{ address: /ip4/${addresses.peer.replaceAll('.', '\\.')}/tcp/4001/`));
  // js sees the same connection arrive from our listening port (its own dial to us is refused).
  const arrived = await peer.wait(directAtJs(tool), 'the direct connection at the js peer', 60000);
  assert.equal(withoutId(arrived.remote), `/ip4/${addresses.ours}/tcp/${ourPort}`);
  assert.equal(arrived.direction, 'inbound');
  peer.send({ cmd: 'connections', peer: tool.peer });
  const listed = await peer.wait((e) => e.event === 'connections', 'the js peer\'s connections');
  assert.ok(listed.list.some((c) => !c.limited && !c.remote.includes('p2p-circuit')), JSON.stringify(listed.list));
});

// Over TCP our dial leaves from the listening port; over QUIC from the listening socket.
for (const [transport, network] of [['tcp', 'nat'], ['quic', 'natQuic']]) {
  test(`behind two NATs over ${transport}: our dial from the offered port opens our NAT, and js's own dial comes through it`, async () => {
    const { addresses } = networks[network];
    const { peer, peerId, tool, ourPort, relayed, port } = await relayedPair(networks[network], { transport, announceHost: addresses.peerPublic });
    // js dialled the public side of our NAT at our listening port, which we offered from what the
    // relay saw, and its connection reached our listener.
    const opened = await peer.wait(directAtJs(tool), 'js\'s direct connection', 60000);
    assert.equal(opened.direction, 'outbound');
    assert.equal(withoutId(opened.remote), port(addresses.oursPublic, ourPort));
    const ours = await tool.wait(direct(peerId), 'the direct connection at our peer', 60000);
    const sendBack = `/ip4/${addresses.peerPublic}/${transport === 'tcp' ? 'tcp' : 'udp'}/`;
    assert.ok(ours.endpoint.startsWith(`Listener { local_addr: ${port(addresses.ours, ourPort)}, send_back_addr: ${sendBack}`), ours.endpoint);
    // Upgraded: js closes the relayed connection.
    await tool.wait((e) => e.event === 'closed' && e.connection === relayed.connection, 'the relayed connection to close', 60000);
  });
}

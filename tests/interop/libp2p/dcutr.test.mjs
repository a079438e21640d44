// Hole punching driven by js-libp2p's own DCUtR service. js only punches towards public addresses, so
// the peers live in network namespaces made here, on one private segment with addresses js counts as
// public:
//
//   relay ns   11.0.0.1   js circuit relay v2 server
//   peer ns    11.0.0.2   js peer holding a reservation at the relay, with @libp2p/dcutr
//   ours ns    11.0.0.3   our stack (quorvane-p2p-peer) behind a stateful firewall (nftables) that
//                         refuses every connection it did not start, as a NAT's filtering does
//
// Our peer dials the js peer through the relay. js first tries our advertised addresses directly (the
// firewall refuses), then runs CONNECT/SYNC over the relayed connection; on SYNC we dial it from our
// listening port, and the firewall lets that connection through because we started it.
//
// Nothing here can reach past the machine, or even past these namespaces: every namespace is a new
// child of the process's own, the only links are the veth pairs made below (joined by a bridge in a
// namespace of their own), and no namespace gets a route beyond its on-link 11.0.0.0/24 segment.
// The namespaces go away with their holder processes when the test ends.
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
  const run = (command, args) => execFileSync('nsenter', ['-t', String(holder.pid), '-n', '--', command, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  return { pid: holder.pid, holder, run, ip: (...args) => run('ip', args) };
}

const SUBNET = '24';
function makeNetwork() {
  const core = namespace();
  const spaces = { relay: namespace(), peer: namespace(), ours: namespace() };
  core.ip('link', 'set', 'lo', 'up');
  core.ip('link', 'add', 'seg', 'type', 'bridge');
  core.ip('link', 'set', 'seg', 'up');
  const addresses = { relay: '11.0.0.1', peer: '11.0.0.2', ours: '11.0.0.3' };
  for (const [name, space] of Object.entries(spaces)) {
    core.ip('link', 'add', `to-${name}`, 'type', 'veth', 'peer', 'name', 'eth0', 'netns', String(space.pid));
    core.ip('link', 'set', `to-${name}`, 'master', 'seg', 'up');
    space.ip('link', 'set', 'lo', 'up');
    space.ip('addr', 'add', `${addresses[name]}/${SUBNET}`, 'dev', 'eth0');
    space.ip('link', 'set', 'eth0', 'up');
  }
  // Replies and what we started come in; anything new is refused at once (a reset for TCP, an ICMP
  // unreachable otherwise), so js's direct attempt fails fast instead of timing out.
  spaces.ours.run('nft', ['add', 'table', 'inet', 'edge']);
  spaces.ours.run('nft', ['add', 'chain', 'inet', 'edge', 'input', '{ type filter hook input priority 0 ; policy accept ; }']);
  spaces.ours.run('nft', ['add', 'rule', 'inet', 'edge', 'input', 'iif', 'lo', 'accept']);
  spaces.ours.run('nft', ['add', 'rule', 'inet', 'edge', 'input', 'ct', 'state', 'established,related', 'accept']);
  spaces.ours.run('nft', ['add', 'rule', 'inet', 'edge', 'input', 'meta', 'l4proto', 'tcp', 'reject', 'with', 'tcp', 'reset']);
  spaces.ours.run('nft', ['add', 'rule', 'inet', 'edge', 'input', 'meta', 'l4proto', 'udp', 'reject']);
  return { core, spaces, addresses };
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

let network;
try {
  network = makeNetwork();
} catch (error) {
  skip(`network namespaces cannot be made here: ${String(error.stderr ?? error.message).trim()}`);
}

test('js-libp2p\'s DCUtR upgrades our relayed connection to a direct one, which leaves from our listening port', async () => {
  const { spaces, addresses } = network;
  const relay = await jsChild(spaces.relay, ['relay', `/ip4/${addresses.relay}/tcp/4001`]);
  const relayAddress = relay.ready.addresses.find((a) => a.startsWith(`/ip4/${addresses.relay}/tcp/`));
  const peer = await jsChild(spaces.peer, ['peer', `/ip4/${addresses.peer}/tcp/4001`, relayAddress]);
  const peerId = peer.ready.peer;
  const peerTcp = peer.ready.addresses.find((a) => a.startsWith(`/ip4/${addresses.peer}/tcp/`) && !a.includes('p2p-circuit'));
  const circuit = peer.ready.addresses.find((a) => a.includes('/p2p-circuit'));
  assert.ok(peerTcp && circuit, `the js peer's addresses: ${peer.ready.addresses}`);

  const tool = await peerTool([], { command: ['nsenter', '-t', String(spaces.ours.pid), '-n', '--', process.env.QUORVANE_P2P_PEER] });
  children.add(tool.child);
  const ourTcp = await tool.listen(`/ip4/${addresses.ours}/tcp/0`);
  const ourPort = ourTcp.split('/')[4];
  tool.send({ cmd: 'dial', address: circuit });
  await tool.wait((e) => e.event === 'connected' && e.peer === peerId && /p2p-circuit/.test(e.endpoint), 'the relayed connection', 60000);

  // js starts the exchange; we answer, and on its SYNC dial its address from our listening port.
  const punched = await tool.wait((e) => e.event === 'dcutr' && e.peer === peerId && e.error === '', 'our side of the hole punch', 90000);
  assert.ok(punched.dialled.includes(`${peerTcp.replace(/\/p2p\/.*$/, '')}/p2p/${peerId}`), `dialled ${punched.dialled}`);
  assert.deepEqual(punched.port_reuse_unavailable, []);
  const direct = await tool.wait((e) => e.event === 'connected' && e.peer === peerId && !/p2p-circuit/.test(e.endpoint), 'our direct connection', 60000);
  assert.match(direct.endpoint, new RegExp(`^Dialer \\{ address: /ip4/${addresses.peer.replaceAll('.', '\\.')}/tcp/`));

  // js sees the same connection arrive from our listening port (its own dial to us is refused).
  const arrived = await peer.wait((e) => e.event === 'open' && e.peer === tool.peer && !e.limited && !e.remote.includes('p2p-circuit'),
    'the direct connection at the js peer', 60000);
  assert.equal(arrived.remote.replace(/\/p2p\/.*$/, ''), `/ip4/${addresses.ours}/tcp/${ourPort}`);
  assert.equal(arrived.direction, 'inbound');
  peer.send({ cmd: 'connections', peer: tool.peer });
  const listed = await peer.wait((e) => e.event === 'connections', 'the js peer\'s connections');
  assert.ok(listed.list.some((c) => !c.limited && !c.remote.includes('p2p-circuit')), JSON.stringify(listed.list));
});

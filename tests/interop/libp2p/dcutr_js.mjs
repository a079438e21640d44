// One js-libp2p peer of the hole-punching test, run inside its own network namespace (the test cannot
// enter a namespace itself, so each peer is a child started through nsenter). Reports one JSON object
// per line on standard output:
//
//   node dcutr_js.mjs relay <listen address>
//   node dcutr_js.mjs peer <listen address> <relay address> <announced address>
//                                    (holds a reservation at the relay, runs DCUtR; TCP or QUIC)
//
// Ports are fixed (each peer has its namespace to itself), and a peer's public address is announced
// outright: js only offers public addresses that something confirmed, and nothing here runs AutoNAT.
// Events: {"event":"ready","peer":…,"addresses":[…]}, {"event":"open"|"close","peer":…,"remote":…,
// "direction":…,"limited":bool}. Exits when its standard input ends.
import { peerIdFromString } from '@libp2p/peer-id';

import { libs } from './peers.mjs';

const say = (line) => process.stdout.write(JSON.stringify(line) + '\n');
const [role, listen, relayAddress, announce] = process.argv.slice(2);

const common = {
  connectionEncrypters: [libs.noise()],
  streamMuxers: [libs.yamux()],
};
const node = role === 'relay'
  ? await libs.createLibp2p({
    ...common,
    addresses: { listen: [listen], appendAnnounce: [listen] },
    transports: [libs.tcp()],
    services: { identify: libs.identify(), relay: libs.circuitRelayServer() },
  })
  : await libs.createLibp2p({
    ...common,
    addresses: { listen: [listen, `${relayAddress}/p2p-circuit`], appendAnnounce: [announce] },
    transports: [libs.tcp(), libs.quic(), libs.circuitRelayTransport()],
    services: { identify: libs.identify(), ping: libs.ping(), dcutr: libs.dcutr() },
  });

const describe = (connection) => ({
  peer: connection.remotePeer.toString(),
  remote: connection.remoteAddr.toString(),
  direction: connection.direction,
  limited: connection.limits != null,
});
node.addEventListener('connection:open', (event) => say({ event: 'open', ...describe(event.detail) }));
node.addEventListener('connection:close', (event) => say({ event: 'close', ...describe(event.detail) }));

const addresses = () => node.getMultiaddrs().map((ma) => ma.toString());
if (role !== 'relay' && !addresses().some((a) => a.includes('/p2p-circuit'))) {
  await new Promise((resolve) => {
    const check = () => {
      if (!addresses().some((a) => a.includes('/p2p-circuit'))) return;
      node.removeEventListener('self:peer:update', check);
      resolve();
    };
    node.addEventListener('self:peer:update', check);
  });
}
say({ event: 'ready', peer: node.peerId.toString(), addresses: addresses() });

// Connections to a given peer on request: {"cmd":"connections","peer":…}
process.stdin.setEncoding('utf8');
let pending = '';
process.stdin.on('data', (chunk) => {
  pending += chunk;
  let newline;
  while ((newline = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, newline).trim();
    pending = pending.slice(newline + 1);
    const command = line === '' ? {} : JSON.parse(line);
    if (command.cmd === 'connections') {
      say({ event: 'connections', list: node.getConnections(peerIdFromString(command.peer)).map(describe) });
    }
  }
});
process.stdin.on('end', async () => {
  await node.stop().catch(() => {});
  process.exit(0);
});

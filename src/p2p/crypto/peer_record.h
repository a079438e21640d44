#pragma once
// Signed peer records: a peer's own list of addresses in a signed envelope (domain
// "libp2p-peer-record", payload type 0x0301), as peers exchange them in identify and gossipsub's
// peer exchange.
#include <cstdint>
#include <vector>

#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

struct PeerRecord {
  PeerId peer;
  uint64_t seq = 0;
  std::vector<Multiaddr> addresses;
};

// Opens an envelope: its signature must verify under its key, the key must be the record's peer's,
// and the payload must be a peer record. Unparsable addresses are dropped; at most `max_addresses`.
Expected<PeerRecord> open_signed_peer_record(ByteView envelope, size_t max_addresses = 32);
// Seals a record with `key` (whose peer the record must name).
Bytes seal_peer_record(const PeerRecord& record, const Ed25519Keypair& key);

}  // namespace p2p

#pragma once
// The Kademlia DHT message ("/ipfs/kad/1.0.0", protobuf): FIND_NODE, GET_VALUE, PUT_VALUE,
// ADD_PROVIDER, GET_PROVIDERS and the old PING. Peers in an answer that cannot be used (a bad id, no
// address that parses) are dropped one by one, not the whole message. No I/O here: a fuzz target's
// code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/peer_id.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p::kad {

enum class MessageType : uint8_t { PutValue = 0, GetValue = 1, AddProvider = 2, GetProviders = 3, FindNode = 4, Ping = 5 };
enum class ConnectionType : uint8_t { NotConnected = 0, Connected = 1, CanConnect = 2, CannotConnect = 3 };

struct KadPeer {
  PeerId id;
  std::vector<Multiaddr> addresses;
  ConnectionType connection = ConnectionType::NotConnected;
};

struct Record {
  Bytes key;
  Bytes value;
  std::string time_received;
};

struct KadMessage {
  MessageType type = MessageType::PutValue;
  Bytes key;
  std::optional<Record> record;
  std::vector<KadPeer> closer_peers;
  std::vector<KadPeer> provider_peers;
};

struct DecodeLimits {
  size_t max_peers = 64;              // closer or provider peers kept from one message
  size_t max_addresses_per_peer = 32;
};

Expected<KadMessage> decode_message(ByteView bytes, const DecodeLimits& limits = {});
Bytes encode_message(const KadMessage& message);

}  // namespace p2p::kad

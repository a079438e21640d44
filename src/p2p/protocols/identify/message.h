#pragma once
// The identify message (protobuf): who a peer is, where it listens, what it speaks.
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p::identify {

inline constexpr size_t kMaxListEntries = 128;  // addresses or protocols kept from one message

struct Info {
  std::optional<PublicKey> public_key;
  std::vector<Multiaddr> listen_addresses;
  std::vector<std::string> protocols;
  std::optional<Multiaddr> observed_address;
  std::string protocol_version;
  std::string agent_version;
};

Bytes encode(const Info& info);
// Unknown fields are skipped, unparsable addresses dropped; a malformed message fails.
Expected<Info> decode(ByteView message);

}  // namespace p2p::identify

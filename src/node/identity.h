#pragma once
// The node's persistent Ed25519 identity: "node_identity.key" in the data directory, holding the key
// pair in the libp2p private-key protobuf encoding (68 bytes). The first record of the process is
// cached for the rest of it.
#include <filesystem>
#include <string>

#include "common/json.h"
#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"

namespace quorvane::node {

struct NodeIdentityInfo {
  std::string peer_id;
  std::string identity_path;
  bool is_persistent = false;
  bool newly_generated = false;
};
Json to_json(const NodeIdentityInfo& info);

struct NodeIdentity {
  p2p::Ed25519Keypair keypair;
  p2p::PeerId peer_id;
  NodeIdentityInfo info;
};

inline constexpr const char* kIdentityFileName = "node_identity.key";

// Reads the key file, or makes a new key pair when the file is missing or does not decode. A file
// that is there but unusable is kept next to the new one with a ".damaged-<time>" suffix. The new key
// is written through a temporary file (mode 0600 from the start) and a rename; when that fails the
// record says is_persistent false. Never fails.
NodeIdentity load_or_create_node_identity();
NodeIdentity load_or_create_node_identity(const std::filesystem::path& data_dir);

// The cached record, or the first load's.
NodeIdentityInfo get_node_identity_info();

}  // namespace quorvane::node

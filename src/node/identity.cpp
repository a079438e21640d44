#include "node/identity.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "common/data_dir.h"
#include "common/text.h"
#include "node/private_file.h"

namespace quorvane::node {
namespace {

std::mutex CACHE_MUTEX;
std::optional<NodeIdentityInfo> CACHED_IDENTITY;

void fill_cache(const NodeIdentityInfo& info) {
  std::lock_guard lock(CACHE_MUTEX);
  if (!CACHED_IDENTITY) CACHED_IDENTITY = info;
}

// Keeps an unusable key file next to the new one instead of destroying it: it may be the user's
// identity damaged on disk. False when it could not be moved.
bool move_aside(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path target = path;
    target += ".damaged-" + std::to_string(seconds) + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) continue;
    std::filesystem::rename(path, target, error);
    return !error;
  }
  return false;
}

}  // namespace

Json to_json(const NodeIdentityInfo& info) {
  Json json = Json::object();
  json["peer_id"] = info.peer_id;
  json["identity_path"] = info.identity_path;
  json["is_persistent"] = info.is_persistent;
  json["newly_generated"] = info.newly_generated;
  return json;
}

NodeIdentity load_or_create_node_identity() { return load_or_create_node_identity(get_data_dir()); }

NodeIdentity load_or_create_node_identity(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kIdentityFileName;
  const std::string identity_path = decode_utf8_lossy(path.string());

  if (const auto content = read_whole_file(path)) {
    auto keypair = p2p::Ed25519Keypair::from_protobuf(p2p::as_bytes(*content));
    if (keypair) {
      p2p::PeerId peer = p2p::PeerId::from_public_key(keypair->public_key());
      NodeIdentityInfo info{peer.to_base58(), identity_path, true, false};
      fill_cache(info);
      return NodeIdentity{std::move(*keypair), std::move(peer), std::move(info)};
    }
  }

  p2p::Ed25519Keypair keypair = p2p::Ed25519Keypair::generate();
  const p2p::Bytes encoded = keypair.to_protobuf();
  const bool written = move_aside(path) && replace_file(path, p2p::as_text(encoded), 0600);
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  NodeIdentityInfo info{peer.to_base58(), identity_path, written, true};
  fill_cache(info);
  return NodeIdentity{std::move(keypair), std::move(peer), std::move(info)};
}

NodeIdentityInfo get_node_identity_info() {
  {
    std::lock_guard lock(CACHE_MUTEX);
    if (CACHED_IDENTITY) return *CACHED_IDENTITY;
  }
  load_or_create_node_identity();
  std::lock_guard lock(CACHE_MUTEX);
  return *CACHED_IDENTITY;
}

}  // namespace quorvane::node

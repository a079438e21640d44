#include "node/identity.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "common/data_dir.h"
#include "common/text.h"
#include "common/whole_file.h"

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
  // Left by a creation that was killed before its rename; nothing else would ever remove them.
  remove_stale_temporary_files(path);

  const auto restore = [&](p2p::Ed25519Keypair keypair) {
    p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
    NodeIdentityInfo info{peer.to_base58(), identity_path, true, false};
    fill_cache(info);
    return NodeIdentity{std::move(keypair), std::move(peer), std::move(info)};
  };
  const auto decode = [](const std::optional<std::string>& content) -> std::optional<p2p::Ed25519Keypair> {
    if (!content) return std::nullopt;
    auto keypair = p2p::Ed25519Keypair::from_protobuf(p2p::as_bytes(*content));
    if (!keypair) return std::nullopt;
    return std::move(*keypair);
  };
  if (auto keypair = decode(read_whole_file(path))) return restore(std::move(*keypair));

  // Made in the folder's writer turn: of two first starts at once, the second finds the first's key.
  std::optional<p2p::Ed25519Keypair> found;
  std::optional<p2p::Ed25519Keypair> made;
  bool set_aside = true;
  const auto written = update_whole_file(
      path,
      [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        found = decode(current);
        if (found) return std::nullopt;
        made = p2p::Ed25519Keypair::generate();
        set_aside = move_aside(path);
        if (!set_aside) return std::nullopt;
        return std::string(p2p::as_text(made->to_protobuf()));
      },
      0600);
  if (found) return restore(std::move(*found));
  if (!made) made = p2p::Ed25519Keypair::generate();  // the folder could not even be read
  p2p::PeerId peer = p2p::PeerId::from_public_key(made->public_key());
  NodeIdentityInfo info{peer.to_base58(), identity_path, written.has_value() && set_aside, true};
  fill_cache(info);
  return NodeIdentity{std::move(*made), std::move(peer), std::move(info)};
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

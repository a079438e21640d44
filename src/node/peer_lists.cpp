/*
 * Gathers the addresses to dial from two JSON files, an environment variable and a built-in list,
 * and stores remote addresses for later starts. Loading and storing both go through
 * parse_peer_list, so an unusable file counts as an empty list in either direction. The short
 * forms of both operations pass get_data_dir() to the forms that take a folder.
 */
#include "node/peer_lists.h"

#include <cstdlib>
#include <set>

#include "common/data_dir.h"
#include "common/endpoints.h"
#include "common/json.h"
#include "common/text.h"
#include "common/whole_file.h"

namespace quorvane::node {

namespace {

// All or nothing: one element that is not a string discards the list, so ["a", 1] gives no entries
// rather than "a".
std::vector<std::string> parse_peer_list(const std::optional<std::string>& content) {
  if (!content || !is_valid_utf8(*content)) return {};
  const auto parsed = parse_json(*content);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> entries;
  for (const auto& element : *parsed) {
    if (!element.is_string()) return {};
    entries.push_back(element.get<std::string>());
  }
  return entries;
}

}  // namespace

std::vector<std::string> read_peer_list_file(const std::filesystem::path& path) {
  return parse_peer_list(read_whole_file(path));
}

std::vector<std::string> built_in_bootstrap_addrs() {
  const std::string central = endpoints::value(endpoints::kCentralNodeIpv4);
  return {
      "/ip4/" + central + "/udp/4001/quic-v1",
      "/ip4/" + central + "/tcp/4001",
      "/ip4/127.0.0.1/udp/4001/quic-v1",
      "/ip4/127.0.0.1/tcp/4001",
  };
}

std::vector<std::string> load_bootstrap_addrs() { return load_bootstrap_addrs(get_data_dir()); }

std::vector<std::string> load_bootstrap_addrs(const std::filesystem::path& data_dir) {
  std::vector<std::string> result;
  std::set<std::string, std::less<>> kept;
  auto add = [&](std::string_view candidate) {
    const std::string_view trimmed = trim(candidate);
    // The first occurrence wins, so an address keeps the place of the earliest source that names
    // it. The transparent comparison lets the set be searched by view without building a string.
    if (trimmed.empty() || kept.contains(trimmed)) return;
    kept.emplace(trimmed);
    result.emplace_back(trimmed);
  };
  for (const auto& entry : read_peer_list_file(data_dir / kBootstrapFileName)) add(entry);
  if (const char* variable = std::getenv("QUORVANE_BOOTSTRAP_PEERS"); variable != nullptr && is_valid_utf8(variable)) {
    std::string_view rest(variable);
    while (true) {
      const size_t comma = rest.find(',');
      // Without a comma, find gives npos and substr takes all that is left, so the last piece is
      // added before the loop ends. "a, ,b" yields a and b, as the middle piece is empty once
      // trimmed.
      add(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const auto& entry : built_in_bootstrap_addrs()) add(entry);
  for (const auto& entry : read_peer_list_file(data_dir / kKnownPeersFileName)) add(entry);
  return result;
}

void persist_known_peer(const std::string& address) { persist_known_peer(get_data_dir(), address); }

void persist_known_peer(const std::filesystem::path& data_dir, const std::string& address) {
  if (address.find("/127.0.0.1/") != std::string::npos || address.find("/::1/") != std::string::npos) return;
  // Read, changed and written in the folder's writer turn, so no other writer's entry is lost.
  (void)update_whole_file(data_dir / kKnownPeersFileName,
                          [&](const std::optional<std::string>& current) -> std::optional<std::string> {
                            std::vector<std::string> known = parse_peer_list(current);
                            // A known address yields no new content, so it keeps its place instead
                            // of moving to the front.
                            if (std::find(known.begin(), known.end(), address) != known.end()) return std::nullopt;
                            known.insert(known.begin(), address);
                            // With 64 entries stored, the insertion makes 65 and the cut drops the
                            // last, which is the oldest.
                            if (known.size() > kMaxKnownPeers) known.resize(kMaxKnownPeers);
                            Json list = Json::array();
                            for (const auto& entry : known) list.push_back(entry);
                            // The replace handler substitutes invalid UTF-8, where the default one
                            // would throw.
                            return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
                          });
}

}  // namespace quorvane::node

#pragma once
// The addresses the node dials at start: "bootstrap_peers.json", QUORVANE_BOOTSTRAP_PEERS, the
// built-in addresses and "known_peers.json" (the remote addresses of past connections, newest first).
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::node {

inline constexpr const char* kBootstrapFileName = "bootstrap_peers.json";
inline constexpr const char* kKnownPeersFileName = "known_peers.json";
inline constexpr size_t kMaxKnownPeers = 64;

// A JSON array of strings; any problem at all gives an empty list.
std::vector<std::string> read_peer_list_file(const std::filesystem::path& path);

// The four built-in addresses: the central node over QUIC and TCP, then the loopback pair.
std::vector<std::string> built_in_bootstrap_addrs();

// The four sources in order, trimmed, without empty strings or repeats.
std::vector<std::string> load_bootstrap_addrs();
std::vector<std::string> load_bootstrap_addrs(const std::filesystem::path& data_dir);

// Remembers a connection's remote address at the front of "known_peers.json" (at most 64, no
// loopback markers, no repeats). Never fails; the file is replaced through a temporary file.
void persist_known_peer(const std::string& address);
void persist_known_peer(const std::filesystem::path& data_dir, const std::string& address);

}  // namespace quorvane::node

#pragma once
// The page's files, compiled into the executable by the asset embedder: one Brotli stream per file,
// keyed by its path below the build folder with a leading "/"; every HTML document carries its own
// content security policy.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

struct AssetEntry {
  std::string_view key;               // "/index.html", "/assets/index-….js"
  std::span<const uint8_t> brotli;    // one complete stream; two keys may share one
  std::string_view content_type;      // from the bytes where recognisable, else from the extension
  std::string_view policy = {};       // Content-Security-Policy of an HTML document; empty for other files
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
};

// The table the build embedded.
const AssetTable& embedded_asset_table();

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string content_type;
  bool is_html = false;
  std::string policy;  // the document's own policy (HTML only)
};

// The entry stored under exactly `key`, or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The keys tried for a request path, in order: the path, the path + ".html", the path +
// "/index.html", then "/index.html" (after dropping one trailing "/" and percent-decoding).
std::vector<std::string> asset_keys_for(std::string_view request_path);

// The first hit of asset_keys_for, decompressed; nullopt when nothing matches or a stream is broken.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// A whole Brotli stream decoded; nullopt when it is corrupt or truncated.
std::optional<std::string> brotli_decompress(std::span<const uint8_t> stream);

}  // namespace quorvane::shell

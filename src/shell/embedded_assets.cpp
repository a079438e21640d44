/*
 * Turns a request path into the bytes and headers' data of one embedded file. serve_asset takes
 * the ordered candidates from asset_keys_for, looks each up with find_asset and unpacks the first
 * hit with brotli_decompress. Nothing is cached here, so each call decodes anew. As the last
 * candidate is "/index.html", an unknown path gets that document if the table holds it.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quorvane::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences become their byte; a malformed sequence stays as written.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

}  // namespace

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  // The binary search relies on the table being sorted by plain string_view order. A miss lands on
  // the next larger key or the end, hence the equality test below.
  const auto found = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                      [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  if (found == table.entries.end() || found->key != key) return nullptr;
  return &*found;
}

// "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html". Leading slashes are
// cut after decoding, so "%2Fdocs" gives the same keys as "/docs".
std::vector<std::string> asset_keys_for(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  const size_t first = path.find_first_not_of('/');
  path = first == std::string::npos ? std::string() : path.substr(first);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<std::string> brotli_decompress(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string output;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  std::vector<uint8_t> chunk(64 * 1024);
  while (true) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, because the last bytes can arrive together with the
    // success result.
    output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    // Input left over after the end of the stream makes the whole entry invalid.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(output)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // corrupt, or the input ended before the stream did
  }
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  for (const std::string& key : asset_keys_for(request_path)) {
    const AssetEntry* entry = find_asset(table, key);
    if (entry == nullptr) continue;
    auto bytes = brotli_decompress(entry->brotli);
    // A broken stream ends the search, so the index page is not served in place of a damaged file.
    if (!bytes) return std::nullopt;
    ServedAsset asset;
    asset.key = key;
    asset.bytes = std::move(*bytes);
    asset.content_type = std::string(entry->content_type);
    asset.is_html = entry->content_type == "text/html";
    asset.policy = std::string(entry->policy);
    return asset;
  }
  return std::nullopt;
}

}  // namespace quorvane::shell

/*
 * Looks for a llama-server binary first and, when there is none, has curl fetch the release
 * listing, picks one zip asset from it, downloads that and unpacks it into the bin folder. One
 * mutex is held from the first lookup to the end, downloads included, so a second caller waits and
 * then meets the first one's binary. A failed listing, download or digest check ends the call with
 * its own message. The result of unzip is discarded: a second lookup decides whether the install
 * succeeded.
 */
#include "inference/llama_installer.h"

#include <fmt/format.h>
#include <sodium.h>

#include <fstream>
#include <mutex>

#include "common/endpoints.h"
#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "inference/curl_program.h"
#include "inference/llama_server_process.h"
#include "inference/model_files.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

struct ReleaseAsset {
  std::string name;
  std::string url;
  // Empty when the digest is absent or has another prefix; the hash comparison is then skipped.
  std::optional<std::string> sha256_hex;  // from a "sha256:<hex>" digest
};

// The first match in listing order wins. A malformed entry is passed over, so it cannot spoil the
// rest of the listing.
std::optional<ReleaseAsset> pick_platform_asset(const Json& assets) {
  const std::string marker = endpoints::value(endpoints::kLlamaReleaseAssetMarker);
  for (const auto& asset : assets) {
    if (!asset.is_object()) continue;
    const auto name = asset.find("name");
    const auto url = asset.find("browser_download_url");
    // The string checks must come before get_ref, which throws on a value of another type.
    if (name == asset.end() || !name->is_string() || url == asset.end() || !url->is_string()) continue;
    const auto& name_text = name->get_ref<const std::string&>();
    if (name_text.find(marker) == std::string::npos || !name_text.ends_with(".zip")) continue;
    if (!is_http_url(url->get_ref<const std::string&>())) continue;
    ReleaseAsset picked{.name = name_text, .url = *url, .sha256_hex = std::nullopt};
    if (const auto digest = asset.find("digest"); digest != asset.end() && digest->is_string()) {
      const auto& digest_text = digest->get_ref<const std::string&>();
      // Drops the seven characters of the prefix: "sha256:AB12" becomes "AB12", its case kept
      // until the comparison.
      if (digest_text.starts_with("sha256:")) picked.sha256_hex = digest_text.substr(7);
    }
    return picked;
  }
  return std::nullopt;
}

// Hashes in 64 KiB pieces, so the archive is never held in memory whole. An unreadable file gives
// nullopt, which equals no digest and so counts as a mismatch.
std::optional<std::string> file_sha256_hex(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  char buffer[64 * 1024];
  while (file) {
    file.read(buffer, sizeof buffer);
    // The last read usually falls short and sets the fail state, yet its bytes count: 100,000
    // bytes arrive as 65,536 and then 34,464.
    const auto got = file.gcount();
    if (got > 0) {
      crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(got));
    }
  }
  // The loop ends at the end of the file and on a read error alike; only bad() tells them apart.
  if (file.bad()) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  // Two digits per byte keep leading zeros: 10 becomes "0a", and 32 bytes give 64 characters.
  for (const unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Our own hash is written in lower case, so a published one in capitals must be lowered to compare
// equal.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Two installs at once would share the archive path: one at a time.
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<std::string> install_llama_server_binary() {
  std::lock_guard lock(install_mutex());
  if (const auto existing = find_llama_server_binary()) {
    return fmt::format("llama-server already installed at {}", decode_utf8_lossy(existing->string()));
  }
  const fs::path bin_dir = get_bin_dir();
  const std::string listing_url =
      endpoints::value(endpoints::kLlamaReleaseApiUrl) + "/repos/ggml-org/llama.cpp/releases/latest";
  auto listing = run_program({"curl", "-sS", "-L", "-H", "User-Agent: QuorvaneDesktop/1.0", listing_url},
                             RunOptions{.time_limit = 120s, .extra_env = curl_environment()});
  if (!listing) return fail(fmt::format("Failed to query llama.cpp releases: {}", listing.error()));
  // A fetch that failed is told as such, not as the parse error of the nothing it fetched.
  if (auto failed = curl_failure(listing->status, listing->timed_out, listing->stderr_text)) {
    return fail(fmt::format("Failed to query llama.cpp releases: {}", *failed));
  }

  Json release;
  // Nesting depth is checked on the raw text, before the parser descends into it.
  if (!json_depth_within(listing->stdout_text)) {
    return fail(fmt::format("Failed to parse GitHub release metadata: {}", json_refusal_reason(listing->stdout_text)));
  }
  try {
    release = Json::parse(listing->stdout_text);
  } catch (const Json::parse_error& error) {
    return fail(fmt::format("Failed to parse GitHub release metadata: {}", error.what()));
  }
  const auto assets = release.is_object() ? release.find("assets") : release.end();
  // A JSON error reply, an object without "assets", ends here.
  if (!release.is_object() || assets == release.end() || !assets->is_array()) {
    return fail("No release assets found in llama.cpp latest release");
  }
  const auto asset = pick_platform_asset(*assets);
  if (!asset) return fail("Could not match platform binary asset from llama.cpp release");

  const fs::path archive = bin_dir / "llama_release.zip";
  const std::string archive_text = decode_utf8_lossy(archive.string());
  // curl writes through whatever stands at its output's name (a link to a file elsewhere, a named
  // pipe): that name goes first, so that the archive is a new file of ours.
  std::error_code cleared;
  fs::remove(archive, cleared);
  // curl's own limit is 10 s shorter than ours, so it normally ends first and reports the timeout
  // itself.
  auto download = run_program({"curl", "-sS", "-L", "--max-time", "120", "-o", archive_text, asset->url},
                              RunOptions{.time_limit = 130s, .extra_env = curl_environment()});
  if (!download) return fail(fmt::format("Download failed: {}", download.error()));
  if (auto failed = curl_failure(download->status, download->timed_out, download->stderr_text)) {
    return fail(fmt::format("Failed downloading llama-server release archive: {}", *failed));
  }
  // Compared before unpacking, so nothing from a mismatched archive reaches the bin folder.
  if (asset->sha256_hex && file_sha256_hex(archive) != lower_ascii(*asset->sha256_hex)) {
    std::error_code ignored;
    fs::remove(archive, ignored);
    return fail(fmt::format("The downloaded archive {} does not match its published SHA-256 digest.", asset->name));
  }

  (void)run_program({"unzip", "-o", archive_text, "-d", decode_utf8_lossy(bin_dir.string())},
                    RunOptions{.time_limit = 120s});
  std::error_code ignored;
  fs::remove(archive, ignored);
  if (const auto installed = find_llama_server_binary()) {
    return fmt::format("Successfully installed llama-server at {}", decode_utf8_lossy(installed->string()));
  }
  // The lookup does not search subfolders of the bin folder, so an archive that unpacks into one
  // can end here too.
  return fail(fmt::format("Archive extracted into {}, please inspect binary folder.",
                          decode_utf8_lossy(bin_dir.string())));
}

}  // namespace quorvane::inference

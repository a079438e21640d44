#pragma once
// Model-update preferences ("model_update_prefs.json") and the check of the release manifest served by
// the user's sources, a loopback service and the maker's Veltrim server.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::inference {

struct ModelUpdatePrefs {
  bool auto_update_weekly = false;
  std::string installed_version = "v1.0.0-alpha.0";
  uint64_t last_checked_epoch = 0;
};

struct QuorvaneManifestCheckResult {
  std::string current_version;
  std::string remote_version;
  bool update_available = false;
  std::string release_cadence;
  std::string base_license;
  uint64_t lora_delta_mb = 0;
  bool law7_human_approved = true;
  std::string release_notes;
  std::string source_endpoint;
  uint64_t checked_at_epoch = 0;
};

Json to_json(const ModelUpdatePrefs& prefs);
Json to_json(const QuorvaneManifestCheckResult& result);

// The stored preferences, or all three defaults when the file is missing or not exactly right.
ModelUpdatePrefs get_model_update_prefs();
// Writes the preferences (indented) whole. An installed version over 4,096 bytes is refused before
// anything is written ("The installed version is too long: …"); otherwise the error is the OS text
// (on a full disk, the disk-full message).
Result<ModelUpdatePrefs> set_model_update_prefs(const ModelUpdatePrefs& prefs);

// Base addresses to try, in order: endpoint file, QUORVANE_VELTRIM_API_URLS, then the two defaults.
std::vector<std::string> manifest_sources();

// Fetches the first manifest that answers and compares its version; records the time of the check.
Result<QuorvaneManifestCheckResult> check_quorvane_manifest_update();

}  // namespace quorvane::inference

/*
 * Loads and saves the model-update preferences as one small JSON file, and looks for another model
 * release by asking a list of servers for a manifest. A read yields either a fully valid record or
 * the defaults, never a mix. A check builds the source list, tries the addresses in order with
 * curl and stops at the first that returns JSON; it then stores the time and fills the result,
 * with fallbacks for fields that are missing or of the wrong type. Nothing is kept in memory
 * between calls, so the file is the only shared state.
 */
#include "inference/update_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/data_dir.h"
#include "common/endpoints.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/text.h"
#include "common/time_format.h"
#include "common/whole_file.h"
#include "inference/curl_program.h"
#include "store/input_bounds.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

fs::path prefs_file() { return get_data_dir() / "model_update_prefs.json"; }

// The object of the preferences file; nullopt when it is not JSON or names a key twice.
std::optional<Json> parse_prefs(const std::string& text) {
  std::set<std::string> keys;
  bool repeated = false;
  // The parser reports the keys of the outermost object at depth 1, so a name repeated inside a
  // nested value does not count. The callback returns true to keep what was parsed; without this
  // check the later of two equal keys would silently win.
  const auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) repeated |= !keys.insert(parsed.get<std::string>()).second;
    return true;
  };
  // Nesting is checked on the raw text, before the parser sees it.
  if (!json_depth_within(text)) return std::nullopt;
  Json parsed = Json::parse(text, note_keys, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

// All or nothing: one missing or mistyped field discards the other two as well. For example, a
// last_checked_epoch of -1 or 1.5 is not an unsigned number, so a valid installed_version beside
// it is also replaced by its default. Unknown extra keys are ignored.
ModelUpdatePrefs parse_prefs_file(const std::optional<std::string>& text) {
  const auto parsed = text ? parse_prefs(*text) : std::nullopt;
  if (!parsed || !parsed->is_object()) return {};
  const auto weekly = parsed->find("auto_update_weekly");
  const auto version = parsed->find("installed_version");
  const auto checked = parsed->find("last_checked_epoch");
  if (weekly == parsed->end() || !weekly->is_boolean() || version == parsed->end() || !version->is_string() ||
      checked == parsed->end() || !checked->is_number_unsigned()) {
    return {};
  }
  return ModelUpdatePrefs{*weekly, *version, checked->get<uint64_t>()};
}

std::string prefs_text(const ModelUpdatePrefs& prefs) {
  // With the replace handler, invalid UTF-8 in the version becomes the replacement character; the
  // default handler would throw here.
  return to_json(prefs).dump(2, ' ', false, Json::error_handler_t::replace);
}

// Trimmed, without trailing slashes, appended unless empty or already listed.
void add_source(std::vector<std::string>& sources, std::string_view raw) {
  std::string_view source = trim(raw);
  while (source.ends_with('/')) source.remove_suffix(1);
  if (source.empty() || std::ranges::find(sources, source) != sources.end()) return;
  sources.emplace_back(source);
}

void add_sources_from_file(std::vector<std::string>& sources) {
  const auto text = read_whole_file(get_data_dir() / "veltrim_http_endpoints.json");
  const auto parsed = text ? parse_json(*text) : std::nullopt;
  if (!parsed || !parsed->is_array()) return;
  // Checked before anything is added, so a single non-string entry drops the whole file's list
  // rather than leaving part of it.
  if (!std::ranges::all_of(*parsed, [](const Json& entry) { return entry.is_string(); })) return;
  for (const auto& entry : *parsed) add_source(sources, entry.get_ref<const std::string&>());
}

void add_sources_from_environment(std::vector<std::string>& sources) {
  const char* value = std::getenv("QUORVANE_VELTRIM_API_URLS");
  if (value == nullptr || !is_valid_utf8(value)) return;
  std::string_view rest = value;
  // For "a,,b" the pieces are "a", "" and "b", and add_source drops the empty one. The last piece
  // has no comma: substr then takes the whole rest, and the loop ends after adding it.
  for (;;) {
    const size_t comma = rest.find(',');
    add_source(sources, rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// "host:port" of an address ("http://veltrim.example.com:8082" -> "veltrim.example.com:8082").
std::string authority_of(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

std::string port_of(std::string_view url) {
  const std::string authority = authority_of(url);
  const size_t colon = authority.rfind(':');
  return colon == std::string::npos ? authority : authority.substr(colon + 1);
}

std::string string_or(const Json& manifest, const char* key, const char* fallback) {
  if (!manifest.is_object()) return fallback;
  const auto found = manifest.find(key);
  return found != manifest.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

std::optional<Json> fetch_manifest(const std::string& address) {
  if (!is_http_url(address)) return std::nullopt;
  // -f turns an HTTP error status into a failing exit code, so an error page is not parsed as a
  // manifest, and -L follows redirects. Curl's own limit of 4 s lies below the 6 s given to the
  // process, so a slow server normally ends in curl's time-out.
  auto fetched = run_program({"curl", "-fsSL", "--max-time", "4", address},
                             RunOptions{.time_limit = 6s, .extra_env = curl_environment()});
  if (!fetched || !fetched->status.success()) return std::nullopt;
  return parse_json(fetched->stdout_text);
}

}  // namespace

// These key names and value types are the ones parse_prefs_file demands; changing one side alone
// would make stored preferences read back as defaults.
Json to_json(const ModelUpdatePrefs& prefs) {
  Json json = Json::object();
  json["auto_update_weekly"] = prefs.auto_update_weekly;
  json["installed_version"] = prefs.installed_version;
  json["last_checked_epoch"] = prefs.last_checked_epoch;
  return json;
}

Json to_json(const QuorvaneManifestCheckResult& result) {
  Json json = Json::object();
  json["current_version"] = result.current_version;
  json["remote_version"] = result.remote_version;
  json["update_available"] = result.update_available;
  json["release_cadence"] = result.release_cadence;
  json["base_license"] = result.base_license;
  json["lora_delta_mb"] = result.lora_delta_mb;
  json["law7_human_approved"] = result.law7_human_approved;
  json["release_notes"] = result.release_notes;
  json["source_endpoint"] = result.source_endpoint;
  json["checked_at_epoch"] = result.checked_at_epoch;
  return json;
}

ModelUpdatePrefs get_model_update_prefs() { return parse_prefs_file(read_whole_file(prefs_file())); }

Result<ModelUpdatePrefs> set_model_update_prefs(const ModelUpdatePrefs& prefs) {
  // Bounded like every other name, so that the file stays far below what a read accepts.
  if (auto within = store::check_lengths({{"The installed version", prefs.installed_version, store::kMaxNameBytes}});
      !within) {
    return fail(within.error());
  }
  if (auto written = write_whole_file(prefs_file(), prefs_text(prefs)); !written) return fail(written.error());
  return prefs;
}

std::vector<std::string> manifest_sources() {
  std::vector<std::string> sources;
  add_sources_from_file(sources);
  add_sources_from_environment(sources);
  for (const auto* setting : {&endpoints::kLocalManifestSource, &endpoints::kVeltrimManifestSource}) {
    const std::string fallback = endpoints::value(*setting);
    // The defaults come last, and one the user has already listed is not tried twice.
    if (std::ranges::find(sources, fallback) == sources.end()) sources.push_back(fallback);
  }
  return sources;
}

Result<QuorvaneManifestCheckResult> check_quorvane_manifest_update() {
  const ModelUpdatePrefs prefs = get_model_update_prefs();
  // Taken once, so the stored time and the one in the result agree.
  const uint64_t now = epoch_seconds_now();
  for (const auto& source : manifest_sources()) {
    const std::string address = source + "/model/manifest";
    const auto manifest = fetch_manifest(address);
    // An unreachable source, a failing status or invalid JSON moves on to the next address; the
    // stored time changes only once a source has answered.
    if (!manifest) continue;

    // Only the time of the check changes; whatever else was stored meanwhile stays.
    (void)update_whole_file(prefs_file(), [now](const std::optional<std::string>& current) {
      ModelUpdatePrefs stored = parse_prefs_file(current);
      stored.last_checked_epoch = now;
      return std::optional(prefs_text(stored));
    });
    QuorvaneManifestCheckResult result;
    result.current_version = prefs.installed_version;
    result.remote_version = string_or(*manifest, "version", "v1.0.0-alpha.1");
    // Compared as text, not by order: any difference counts. With the default installed version
    // "v1.0.0-alpha.0" and a manifest without a version, the fallback "v1.0.0-alpha.1" differs, so
    // the result is true.
    result.update_available = result.remote_version != result.current_version;
    result.release_cadence = string_or(*manifest, "release_cadence", "weekly");
    result.base_license = string_or(*manifest, "base_license", "Apache-2.0");
    result.lora_delta_mb = 142;
    result.law7_human_approved = true;
    // The values set above stay unless the manifest holds the field with the right type; a size
    // written as "142" in quotes, for instance, is ignored.
    if (manifest->is_object()) {
      if (const auto mb = manifest->find("lora_delta_mb"); mb != manifest->end() && mb->is_number_unsigned()) {
        result.lora_delta_mb = mb->get<uint64_t>();
      }
      if (const auto approved = manifest->find("law7_human_approved");
          approved != manifest->end() && approved->is_boolean()) {
        result.law7_human_approved = approved->get<bool>();
      }
    }
    result.release_notes = string_or(*manifest, "release_notes", "");
    result.source_endpoint = address;
    result.checked_at_epoch = now;
    return result;
  }
  // Names only the two default addresses, even when the user's own sources were tried first.
  return fail(fmt::format("Could not reach Veltrim Node /model/manifest on local ({}) or VPS ({}).",
                          port_of(endpoints::value(endpoints::kLocalManifestSource)),
                          authority_of(endpoints::value(endpoints::kVeltrimManifestSource))));
}

}  // namespace quorvane::inference

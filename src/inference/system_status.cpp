/*
 * Builds the list of models on offer and reports which local engine is up. The scan takes the
 * catalogue rows and passes them through three steps that change the list in place: catalogue
 * files found on disk are marked, other GGUF files are appended, and the daemon's models are
 * merged in. The active flag is set last, so that appended rows can get it too. A folder or daemon
 * that cannot be read leaves rows unmarked or absent instead of failing the scan.
 */
#include "inference/system_status.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include <system_error>

#include "common/text.h"
#include "inference/engine_ports.h"
#include "inference/llama_server_process.h"
#include "inference/model_files.h"
#include "inference/ollama_client.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
namespace {

ModelInfo custom_file_row(const std::string& file_name, uint64_t size) {
  // resolve_model_filename takes this prefix off again, so "a.gguf" becomes the id "custom-a.gguf"
  // and leads back to its file.
  return ModelInfo{.id = "custom-" + file_name,
                   .name = file_model_display_name(file_name),
                   .source = "llama_cpp",
                   .license = "Custom / User",
                   .filename = file_name,
                   .size_formatted = format_size_gb(size),
                   .size_bytes = size,
                   .quantization = "Custom GGUF",
                   .parameter_count = std::nullopt,
                   .is_installed = true,
                   .download_url = std::nullopt,
                   .description = "Custom local GGUF model placed in Quorvane models library."};
}

ModelInfo ollama_row(const std::string& name, uint64_t size) {
  // The full tag stays in the id, so ollama_pull_name recovers the daemon's name: "qwen3:1.7b"
  // becomes "ollama-qwen3:1.7b" and back.
  return ModelInfo{.id = "ollama-" + name,
                   .name = "Ollama: " + name,
                   .source = "ollama",
                   .license = "Ollama",
                   .filename = std::nullopt,
                   .size_formatted = format_size_gb(size),
                   .size_bytes = size,
                   .quantization = "Ollama Managed",
                   .parameter_count = std::nullopt,
                   .is_installed = true,
                   .download_url = std::nullopt,
                   .description = fmt::format("Locally installed model managed by Ollama daemon ({}).", name)};
}

void mark_installed_catalogue_files(std::vector<ModelInfo>& rows, const fs::path& models_dir) {
  for (auto& row : rows) {
    if (row.source != "llama_cpp" || !row.filename) continue;
    const fs::path path = models_dir / *row.filename;
    std::error_code error;
    if (!fs::exists(path, error)) continue;
    row.is_installed = true;
    const auto size = fs::file_size(path, error);
    // When the size cannot be read, the row still counts as installed and keeps the catalogue's
    // figures.
    if (!error) {
      row.size_bytes = size;
      row.size_formatted = format_size_gb(size);
    }
  }
}

void append_custom_files(std::vector<ModelInfo>& rows, const fs::path& models_dir) {
  std::error_code error;
  // The error_code overloads keep an unreadable folder from throwing. If a later step of the
  // iteration fails, the rows gathered so far remain.
  fs::directory_iterator entries(models_dir, error);
  if (error) return;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const auto& entry = *entries;
    std::error_code entry_error;
    // The extension must match exactly. A download in progress, "a.gguf.part", has the extension
    // ".part" and is therefore not listed.
    if (!entry.is_regular_file(entry_error) || entry.path().extension() != ".gguf") continue;
    const std::string file_name = decode_utf8_lossy(entry.path().filename().string());
    // This relies on the catalogue rows being in the list already: their files were marked in the
    // step before and must not appear a second time as custom ones. A row without a file name
    // equals no name, so it hides nothing.
    const bool catalogued = std::ranges::any_of(rows, [&](const ModelInfo& row) { return row.filename == file_name; });
    if (catalogued) continue;
    // The entry's own size: for a link, the link's, not its target's.
    struct stat own{};
    // A file whose lstat fails is still listed, with size 0.
    const uint64_t size = ::lstat(entry.path().c_str(), &own) == 0 ? static_cast<uint64_t>(own.st_size) : 0;
    rows.push_back(custom_file_row(file_name, size));
  }
}

void merge_ollama_models(std::vector<ModelInfo>& rows) {
  // Probing the port first avoids an HTTP request when no daemon is there.
  if (!is_port_listening(ollama_port())) return;
  const auto tags = fetch_ollama_tags();
  if (!tags || !tags->is_object()) return;
  const auto models = tags->find("models");
  if (models == tags->end() || !models->is_array()) return;
  for (const auto& model : *models) {
    std::string name = "unknown";
    uint64_t size = 0;
    if (model.is_object()) {
      if (const auto found = model.find("name"); found != model.end() && found->is_string()) name = *found;
      // Only a non-negative integer is taken as the size; a missing, negative or fractional one
      // leaves 0.
      if (const auto found = model.find("size"); found != model.end() && found->is_number_unsigned()) {
        size = found->get<uint64_t>();
      }
    }
    // The Ollama catalogue row is matched by the name it pulls, so a pulled model shows as installed.
    auto existing = std::ranges::find_if(rows, [&](const ModelInfo& row) {
      // Either test is enough. "qwen3:8b" is not part of the id "ollama-qwen3", but it is the name
      // that row pulls, so the row is found through the second one.
      return row.source == "ollama" && (row.id.find(name) != std::string::npos || ollama_pull_name(row.id) == name);
    });
    if (existing != rows.end()) {
      existing->is_installed = true;
      existing->size_bytes = size;
      existing->size_formatted = format_size_gb(size);
    } else {
      // The new row has the source "ollama" and its id contains the name, so a repeat of that name
      // later in the reply updates this row instead of adding another.
      rows.push_back(ollama_row(name, size));
    }
  }
}

}  // namespace

Json to_json(const SystemAiStatus& status) {
  Json json = Json::object();
  json["llama_server_installed"] = status.llama_server_installed;
  json["llama_server_running"] = status.llama_server_running;
  json["llama_server_port"] = status.llama_server_port;
  json["ollama_running"] = status.ollama_running;
  json["active_model_id"] = status.active_model_id;
  json["active_engine"] = status.active_engine;
  json["models_dir"] = status.models_dir;
  Json models = Json::array();
  for (const auto& model : status.models) models.push_back(to_json(model));
  json["models"] = std::move(models);
  return json;
}

std::vector<ModelInfo> scan_available_models() {
  std::vector<ModelInfo> rows = get_curated_presets();
  const fs::path models_dir = get_models_dir();
  const std::string active = get_stored_active_model();
  mark_installed_catalogue_files(rows, models_dir);
  append_custom_files(rows, models_dir);
  merge_ollama_models(rows);
  // Ids are compared exactly; when the stored id belongs to no row, for example after its file was
  // deleted by hand, no row is active.
  for (auto& row : rows) row.is_active = row.id == active;
  return rows;
}

SystemAiStatus get_system_ai_status() {
  SystemAiStatus status;
  status.llama_server_installed = find_llama_server_binary().has_value();
  status.llama_server_running = is_port_listening(llama_server_port());
  status.ollama_running = is_port_listening(ollama_port());
  status.active_model_id = get_stored_active_model();
  status.models = scan_available_models();
  // llama-server takes precedence when both ports listen, and "heuristic" stands for neither. An
  // installed binary that is not running does not count here.
  status.active_engine = status.llama_server_running ? "llama_cpp" : status.ollama_running ? "ollama" : "heuristic";
  status.models_dir = decode_utf8_lossy(get_models_dir().string());
  status.llama_server_port = llama_server_port();
  return status;
}

}  // namespace quorvane::inference

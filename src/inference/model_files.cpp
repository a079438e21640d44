/*
 * Maps model ids to files in the models folder and keeps the active model id in a small JSON
 * record in the data directory. An id is looked up among the curated presets first; one that
 * matches no row is taken as a user's own file and has to pass custom_filename. Deletion goes
 * through this lookup, so the name it joins to the folder is either a catalogue name or a checked
 * one. The active id is not cached here: each request reads the record again.
 */
#include "inference/model_files.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/data_dir.h"
#include "common/endpoints.h"
#include "common/json.h"
#include "common/os_error.h"
#include "common/output.h"
#include "common/process.h"
#include "common/text.h"
#include "common/whole_file.h"
#include "inference/model_catalogue.h"
#include "store/input_bounds.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
namespace {

// The path is returned even when creation fails, so such an error shows up at the first use of the
// folder.
fs::path data_subdirectory(const char* name) {
  const fs::path dir = get_data_dir() / name;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

// The program that shows a folder on this desktop.
constexpr endpoints::Setting kFileOpener{"QUORVANE_FILE_OPENER", "xdg-open"};

fs::path active_model_file() { return get_data_dir() / "active_model.json"; }

// The result gets joined to the models folder, so separators and ".." are refused anywhere in it:
// "custom-a.gguf" gives "a.gguf", while "custom-../a.gguf" and a bare "custom-" fail. A single
// prefix is dropped, so "custom-custom-a.gguf" still finds the file "custom-a.gguf".
Result<std::string> custom_filename(std::string_view model_id) {
  std::string_view name = model_id;
  if (name.starts_with("custom-")) name.remove_prefix(7);
  if (name.empty() || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return fail("Invalid custom model filename.");
  }
  return std::string(name);
}

}  // namespace

fs::path get_models_dir() { return data_subdirectory("models"); }
fs::path get_bin_dir() { return data_subdirectory("bin"); }

std::string get_stored_active_model() {
  if (const auto text = read_whole_file(active_model_file())) {
    const auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) {
      const auto found = parsed->find("active_model_id");
      // The id is returned as stored, without a check that its row or file still exists.
      if (found != parsed->end() && found->is_string()) return found->get<std::string>();
    }
  }
  return std::string(kDefaultActiveModelId);
}

Result<void> set_stored_active_model(std::string_view model_id) {
  // Bounded like every other name, so that the file stays far below what a read accepts.
  if (auto within = store::check_lengths({{"The model id", model_id, store::kMaxNameBytes}}); !within) return within;
  Json record = Json::object();
  record["active_model_id"] = std::string(model_id);
  return write_whole_file(active_model_file(), dump_json(record));
}

Result<std::string> resolve_model_filename(std::string_view model_id, bool catalogue_rows_without_file_use_id) {
  for (const auto& row : get_curated_presets()) {
    if (row.id != model_id) continue;
    if (row.filename) return *row.filename;
    if (catalogue_rows_without_file_use_id) return fmt::format("{}.gguf", model_id);
    return fail("Preset has no GGUF filename");
  }
  return custom_filename(model_id);
}

std::string file_model_display_name(std::string name) {
  for (const std::string_view drop : {".gguf", ".Q4_K_M", ".Q5_K_M"}) {
    // After an erase the rest of the name has moved to the same position, so the search resumes
    // there. "Foo.Q4_K_M.gguf" loses ".gguf" first, then ".Q4_K_M", and ends as "Foo"; a mark in
    // the middle of a name goes too.
    for (size_t at = name.find(drop); at != std::string::npos; at = name.find(drop, at)) name.erase(at, drop.size());
  }
  return name;
}

std::string model_display_name(std::string_view model_id, std::string_view filename) {
  for (const auto& row : get_curated_presets()) {
    if (row.id == model_id) return row.name;
  }
  return file_model_display_name(std::string(filename));
}

Result<std::string> delete_local_model(std::string_view model_id) {
  auto filename = resolve_model_filename(model_id, true);
  if (!filename) return fail(filename.error());
  const fs::path path = get_models_dir() / *filename;
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::string("Model file was not present on disk.");
  // unlink, not remove: a directory of that name is an error, never removed.
  if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
  print_line(fmt::format("[Model Manager] Deleted model file: {}", decode_utf8_lossy(path.string())));
  return fmt::format("Successfully deleted model '{}'", *filename);
}

std::string open_models_directory() {
  const fs::path dir = get_models_dir();
  // The desktop's opener; nothing waits for it and it may outlive the request.
  ProcessOptions options;
  options.argv = {endpoints::value(kFileOpener), dir.string()};
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Inherit;
  options.stderr_mode = Stdio::Inherit;
  options.kill_group_on_exit = false;
  // A failed spawn changes nothing in the answer: the caller still gets the path to show.
  if (auto opener = ChildProcess::spawn(options)) opener->release();
  return decode_utf8_lossy(dir.string());
}

}  // namespace quorvane::inference

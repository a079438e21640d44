#pragma once
// Model files and the llama-server folder under the data directory, and the user's active model.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::inference {

inline constexpr std::string_view kDefaultActiveModelId = "quorvane-v1-core-q4";

// "models" / "bin" in the data directory, created when missing (failures ignored).
std::filesystem::path get_models_dir();
std::filesystem::path get_bin_dir();

// The id kept in "active_model.json", or the first catalogue id when the file is missing or unusable.
std::string get_stored_active_model();
// Writes "active_model.json" whole (a link or other file under its name is replaced, never followed).
// An id over 4,096 bytes is refused before anything is written ("The model id is too long: <n> bytes,
// at most 4096 are accepted."); otherwise the error is the OS text of the failed write (on a full
// disk, the disk-full message).
Result<void> set_stored_active_model(std::string_view model_id);

// The file name a model id names: a catalogue row's file ("{id}.gguf" for a row without one), else the
// id less a leading "custom-", which must be a plain name ("Invalid custom model filename." otherwise).
Result<std::string> resolve_model_filename(std::string_view model_id, bool catalogue_rows_without_file_use_id);

// The name shown for a model file the user placed: its name without ".gguf" and the quantisation
// marks ".Q4_K_M" and ".Q5_K_M".
std::string file_model_display_name(std::string file_name);
// The name shown for a model: its catalogue row's name, else the file name as above.
std::string model_display_name(std::string_view model_id, std::string_view filename);

// Removes a model file from the models folder; a missing file is a success text.
Result<std::string> delete_local_model(std::string_view model_id);

// Shows the models folder in the desktop's file browser (best effort) and answers its path.
std::string open_models_directory();

}  // namespace quorvane::inference

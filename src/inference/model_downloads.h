#pragma once
// Installing a catalogue model: an Ollama pull for Ollama rows, otherwise a GGUF file streamed by curl
// into the models folder, verified and moved into place. Progress is a per-model fraction: 0 unknown,
// 0.02 requested, up to 0.98 while a file downloads, 1 installed, -1 failed.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::inference {

void update_download_progress(std::string_view model_id, float progress);
float get_download_progress(std::string_view model_id);
// Why the id's download failed (a fetch, start, check or move that went wrong), while its progress is
// -1; nullopt otherwise.
std::optional<std::string> get_download_failure(std::string_view model_id);

// Starts the background install and answers at once; fails only for an id outside the catalogue (and
// records nothing for it). A request for a model that is downloading joins that download, also when
// another process on the data folder runs it.
Result<std::string> download_or_install_model(std::string_view model_id);

}  // namespace quorvane::inference

#pragma once
// What local inference the machine offers right now, probed afresh on every call.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "inference/model_catalogue.h"

namespace quorvane::inference {

struct SystemAiStatus {
  bool llama_server_installed = false;
  bool llama_server_running = false;
  uint16_t llama_server_port = 0;
  bool ollama_running = false;
  std::string active_model_id;
  std::string active_engine;  // "llama_cpp", "ollama" or "heuristic"
  std::string models_dir;
  std::vector<ModelInfo> models;
};

Json to_json(const SystemAiStatus& status);

// Catalogue rows marked with what is installed, custom GGUF files of the models folder, then the
// models Ollama reports; the active id marks its rows.
std::vector<ModelInfo> scan_available_models();

SystemAiStatus get_system_ai_status();

}  // namespace quorvane::inference

#pragma once
// The built-in catalogue of local models and the model record sent to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace quorvane::inference {

struct ModelInfo {
  std::string id;
  std::string name;
  std::string source;  // "llama_cpp" or "ollama"
  std::string license;
  std::optional<std::string> filename;
  std::string size_formatted;
  uint64_t size_bytes = 0;
  std::optional<std::string> quantization;
  std::optional<std::string> parameter_count;
  bool is_installed = false;
  bool is_active = false;
  std::optional<std::string> download_url;
  std::string description;
};

Json to_json(const ModelInfo& model);

// A fresh copy of the seven catalogue rows, in catalogue order.
std::vector<ModelInfo> get_curated_presets();

// "{:.2} GB" of the byte count in units of 2^30.
std::string format_size_gb(uint64_t bytes);

}  // namespace quorvane::inference

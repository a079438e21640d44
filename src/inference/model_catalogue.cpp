/*
 * Builds the fixed list of offered models and turns a row into the JSON object for the page. The
 * download code looks a row up by its id, then takes the source to choose between a file download
 * and an Ollama pull, and the filename, address and byte count to carry out the first. Nothing is
 * cached here: rows are built on each call, so a caller may change its copy freely.
 */
#include "inference/model_catalogue.h"

#include <fmt/format.h>

#include "common/endpoints.h"

namespace quorvane::inference {
namespace {

// An absent value becomes JSON null, while a present but empty string stays a string. Both
// branches are made Json so that the conditional has one type.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The hub address of a file: hub host, publishing account, then the path below the account.
std::string hub_url(const std::string& account, const char* path) {
  // No slash is put between account and path, so the path must begin with its own: "Qwen" and
  // "/Qwen3-8B-GGUF/..." join as "Qwen/Qwen3-8B-GGUF/...".
  return fmt::format("{}/{}{}", endpoints::value(endpoints::kModelHubUrl), account, path);
}

// Fixes the source and quantization that the file-based rows share; a model in another
// quantization needs its own initializer. The pointers must not be null, since strings are built
// from them. The installed and active flags keep their false defaults.
ModelInfo gguf_row(const char* id, const char* name, const char* license, const char* filename,
                   const char* size_formatted, uint64_t size_bytes, const char* parameter_count, std::string url,
                   const char* description) {
  return ModelInfo{.id = id,
                   .name = name,
                   .source = "llama_cpp",
                   .license = license,
                   .filename = filename,
                   .size_formatted = size_formatted,
                   .size_bytes = size_bytes,
                   .quantization = "Q4_K_M",
                   .parameter_count = parameter_count,
                   .download_url = std::move(url),
                   .description = description};
}

}  // namespace

// Every key is written even when its value is absent, so a reader finds the same set of keys for
// both sources.
Json to_json(const ModelInfo& model) {
  Json json = Json::object();
  json["id"] = model.id;
  json["name"] = model.name;
  json["source"] = model.source;
  json["license"] = model.license;
  json["filename"] = optional_text(model.filename);
  json["size_formatted"] = model.size_formatted;
  json["size_bytes"] = model.size_bytes;
  json["quantization"] = optional_text(model.quantization);
  json["parameter_count"] = optional_text(model.parameter_count);
  json["is_installed"] = model.is_installed;
  json["is_active"] = model.is_active;
  json["download_url"] = optional_text(model.download_url);
  json["description"] = model.description;
  return json;
}

// Ids must be unique, because the download lookup stops at the first match. Filenames must be too:
// the partial file's name is derived from them, so two rows sharing one would compete for the same
// file.
std::vector<ModelInfo> get_curated_presets() {
  const std::string maker = "Qwen";
  const std::string community = endpoints::value(endpoints::kModelHubCommunityAccount);
  std::vector<ModelInfo> rows;
  rows.reserve(7);
  // The filename is the local name and need not match the last part of the address: here
  // Qwen3-8B-Q4_K_M.gguf is stored as quorvane-v1-qwen3-8b.Q4_K_M.gguf.
  rows.push_back(gguf_row(
      "quorvane-v1-core-q4", "Quorvane-v1 Core (Qwen3-8B Base)", "Apache-2.0", "quorvane-v1-qwen3-8b.Q4_K_M.gguf",
      "4.68 GB", 5030000000, "8.19B", hub_url(maker, "/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf"),
      "Permissive Apache-2.0 foundation for Quorvane-v1 LoRA/distillation sync. Hybrid thinking, tool calling, and "
      "high-speed desktop execution."));
  rows.push_back(gguf_row(
      "deepseek-r1-1.5b-q4", "DeepSeek-R1-Distill-Qwen-1.5B", "MIT", "deepseek-r1-distill-qwen-1.5b.Q4_K_M.gguf",
      "1.12 GB", 1200000000, "1.5B",
      hub_url(community,
              "/DeepSeek-R1-Distill-Qwen-1.5B-GGUF/resolve/main/DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf"),
      "MIT-licensed lightweight chain-of-thought reasoning & math model. Ideal for older laptops or background "
      "verification."));
  rows.push_back(gguf_row(
      "qwen2.5-coder-7b-q4", "Qwen2.5-Coder-7B-Instruct", "Apache-2.0", "qwen2.5-coder-7b-instruct.Q4_K_M.gguf",
      "4.68 GB", 5020000000, "7.61B",
      hub_url(maker, "/Qwen2.5-Coder-7B-Instruct-GGUF/resolve/main/qwen2.5-coder-7b-instruct-q4_k_m.gguf"),
      "Apache-2.0 software engineering model. Specialized for Rust, Solana Anchor smart contracts, Python, and "
      "TypeScript."));
  rows.push_back(gguf_row(
      "mistral-7b-instruct-q4", "Mistral-7B-Instruct-v0.3", "Apache-2.0", "mistral-7b-instruct-v0.3.Q4_K_M.gguf",
      "4.37 GB", 4690000000, "7.24B",
      hub_url(community, "/Mistral-7B-Instruct-v0.3-GGUF/resolve/main/Mistral-7B-Instruct-v0.3-Q4_K_M.gguf"),
      "Apache-2.0 high-throughput instruction following, structured JSON extraction, and tool invocation."));
  rows.push_back(gguf_row(
      "olmo-2-7b-instruct-q4", "OLMo-2-1124-7B-Instruct", "Apache-2.0", "OLMo-2-1124-7B-Instruct-Q4_K_M.gguf",
      "4.50 GB", 4830000000, "7.3B",
      hub_url(community, "/OLMo-2-1124-7B-Instruct-GGUF/resolve/main/OLMo-2-1124-7B-Instruct-Q4_K_M.gguf"),
      "Ai2 fully-open model (Apache-2.0 weights + open training data/recipes) for auditable compliance-grade "
      "Virtual Data Center tasks."));
  // The byte count is the denominator of the download progress, so 7165000000 bytes received show
  // as 0.5. The finished file is checked against the size learned from the transfer, not against
  // this number.
  rows.push_back(gguf_row(
      "mistral-small-24b-q4", "Mistral-Small-24B-Instruct-2501", "Apache-2.0",
      "Mistral-Small-24B-Instruct-2501-Q4_K_M.gguf", "13.34 GB", 14330000000, "24B",
      hub_url(community,
              "/Mistral-Small-24B-Instruct-2501-GGUF/resolve/main/Mistral-Small-24B-Instruct-2501-Q4_K_M.gguf"),
      "Apache-2.0 Tier-2 workstation / Virtual Data Center powerhouse for heavy enterprise & coding synthesis."));
  // Written out because gguf_row would set the other source. With no filename or address, the
  // download code hands only the id to the Ollama pull, which derives the model name from it.
  rows.push_back(ModelInfo{
      .id = "ollama-qwen3",
      .name = "Ollama: qwen3:8b",
      .source = "ollama",
      .license = "Apache-2.0",
      .filename = std::nullopt,
      .size_formatted = "5.20 GB",
      .size_bytes = 5580000000,
      .quantization = "Q4_K_M",
      .parameter_count = "8.19B",
      .download_url = std::nullopt,
      .description = "Apache-2.0 Qwen3-8B pulled and managed automatically via your local Ollama daemon."});
  return rows;
}

std::string format_size_gb(uint64_t bytes) {
  // Dividing as double keeps the fraction: 5030000000 / 1073741824 is about 4.685, printed as
  // "4.68 GB". Zero gives "0.00 GB".
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1073741824.0);
}

}  // namespace quorvane::inference

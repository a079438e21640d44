#include <gtest/gtest.h>

#include <fstream>

#include "fakes/engine_standin.h"
#include "fakes/test_environment.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace {

using namespace quorvane;
using quorvane::testing::BridgeSession;
namespace fs = std::filesystem;

std::vector<std::string> ids_of(const Json& status) {
  std::vector<std::string> ids;
  for (const auto& model : status["models"]) ids.push_back(model["id"]);
  return ids;
}

// The result points into `status`, so that Json has to outlive it; an id that is not listed gives
// null.
const Json* row(const Json& status, const std::string& id) {
  for (const auto& model : status["models"]) {
    if (model["id"] == id) return &model;
  }
  return nullptr;
}

TEST(SystemStatus, NothingInstalledListsTheCatalogueOnly) {
  quorvane::testing::TempHome home;
  // Both ports have no listener, so neither engine can answer, and the narrowed PATH goes with the
  // expectation that no llama server is installed.
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(fakes::unused_port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())},
                        {"PATH", "/usr/bin:/bin"}});
  const auto status = bridge.invoke("get_system_ai_status_cmd");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["llama_server_installed"], false);
  EXPECT_EQ((*status)["llama_server_running"], false);
  EXPECT_EQ((*status)["ollama_running"], false);
  EXPECT_EQ((*status)["active_model_id"], "quorvane-v1-core-q4");
  EXPECT_EQ((*status)["active_engine"], "heuristic");
  EXPECT_EQ((*status)["models_dir"], (home.data_dir() / "models").string());
  EXPECT_EQ(ids_of(*status).size(), 7u);
  EXPECT_EQ((*row(*status, "quorvane-v1-core-q4"))["is_active"], true);
}

TEST(SystemStatus, ModelFilesAndOllamaModelsAreListed) {
  quorvane::testing::TempHome home;
  const fs::path models = home.data_dir() / "models";
  // A directory with a model extension must not become a row. The same holds below for the
  // upper-case extension and the text file: only two of these five entries show up in the status.
  fs::create_directories(models / "folder.gguf");
  std::ofstream(models / "mistral-7b-instruct-v0.3.Q4_K_M.gguf") << std::string(1536, 'x');
  std::ofstream(models / "my-model.Q4_K_M.gguf") << "abc";
  std::ofstream(models / "SHOUT.GGUF") << "abc";
  std::ofstream(models / "notes.txt") << "abc";
  std::ofstream(home.data_dir() / "active_model.json") << R"({"active_model_id":"custom-my-model.Q4_K_M.gguf"})";

  fakes::EngineStandIn ollama(fakes::EngineOptions{
      .tags = {{"qwen3:8b", 1610612736}, {"qwen3:1.7b", 1073741824}, {"qwen3", 5}}, .chunked_replies = true});
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(fakes::unused_port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
  const auto status = bridge.invoke("get_system_ai_status_cmd");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["ollama_running"], true);
  EXPECT_EQ((*status)["active_engine"], "ollama");

  const auto ids = ids_of(*status);
  // Seven catalogue rows plus one custom file plus one Ollama model make nine. The mistral file
  // and the tags qwen3:8b and qwen3 fill or fall under catalogue rows instead of adding their own.
  ASSERT_EQ(ids.size(), 9u) << dump_json(*status);
  EXPECT_EQ(ids[7], "custom-my-model.Q4_K_M.gguf");
  EXPECT_EQ(ids[8], "ollama-qwen3:1.7b");

  const Json& mistral = *row(*status, "mistral-7b-instruct-q4");
  EXPECT_EQ(mistral["is_installed"], true);
  EXPECT_EQ(mistral["size_bytes"], 1536);
  EXPECT_EQ(mistral["size_formatted"], "0.00 GB");

  const Json& custom = *row(*status, "custom-my-model.Q4_K_M.gguf");
  // Comparing the serialized text also pins the key order and the explicit nulls, which
  // field-by-field checks would miss.
  EXPECT_EQ(dump_json(custom),
            R"({"id":"custom-my-model.Q4_K_M.gguf","name":"my-model","source":"llama_cpp","license":"Custom / User",)"
            R"("filename":"my-model.Q4_K_M.gguf","size_formatted":"0.00 GB","size_bytes":3,"quantization":"Custom GGUF",)"
            R"("parameter_count":null,"is_installed":true,"is_active":true,"download_url":null,"description":"Custom )"
            R"(local GGUF model placed in Quorvane models library."})");

  // The catalogue's Ollama row is matched by the name it pulls; "qwen3" then also falls inside its id.
  const Json& catalogue_ollama = *row(*status, "ollama-qwen3");
  EXPECT_EQ(catalogue_ollama["is_installed"], true);
  // Five bytes is the size of the tag `qwen3`, not the 1610612736 of qwen3:8b.
  EXPECT_EQ(catalogue_ollama["size_bytes"], 5);
  const Json& added = *row(*status, "ollama-qwen3:1.7b");
  EXPECT_EQ(added["name"], "Ollama: qwen3:1.7b");
  // The unit is 2^30 bytes: 1073741824 gives exactly 1.00, where a decimal gigabyte would give
  // 1.07.
  EXPECT_EQ(added["size_formatted"], "1.00 GB");
  EXPECT_EQ(added["license"], "Ollama");
  EXPECT_EQ(added["description"], "Locally installed model managed by Ollama daemon (qwen3:1.7b).");
  // One request carrying the header is enough; the name is compared with its exact case.
  bool identified = false;
  for (const auto& request : ollama.requests()) {
    for (const auto& [name, value] : request.headers) identified |= name == "User-Agent" && value == "QuorvaneModelManager/1.0";
  }
  EXPECT_TRUE(identified);
}

TEST(SystemStatus, ARunningLlamaServerComesFirst) {
  quorvane::testing::TempHome home;
  // Both engines answer here, so the result shows precedence and not mere availability.
  fakes::EngineStandIn llama;
  fakes::EngineStandIn ollama;
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
  const auto status = bridge.invoke("get_system_ai_status_cmd");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["llama_server_running"], true);
  EXPECT_EQ((*status)["llama_server_port"], llama.port());
  EXPECT_EQ((*status)["active_engine"], "llama_cpp");
}

}  // namespace

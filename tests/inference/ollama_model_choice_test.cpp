#include <gtest/gtest.h>

#include "fakes/engine_standin.h"
#include "fakes/test_environment.h"
#include "inference/model_files.h"
#include "inference/ollama_client.h"
#include "support/temp_home.h"

namespace {

using namespace quorvane;

TEST(OllamaModelChoice, FirstMatchingRuleWins) {
  struct Case {
    std::string name;
    std::vector<std::string> tags;
    std::vector<std::string> running;
    std::string active;
    // Empty when no tag is installed, even if a model is reported as running.
    std::optional<std::string> expected;
  };
  // Rows follow rule order. With "ollama-qwen3", the pull name "qwen3:8b" needs an exact tag, so
  // "qwen3:1.7b" fails and a running model wins, or else the first tag containing "qwen" in either
  // case.
  const std::vector<Case> cases = {
      {"no tags", {}, {"qwen3:8b"}, "ollama-qwen3", std::nullopt},
      {"doubled prefix names an installed tag", {"a:1", "llama3:8b"}, {"a:1"}, "ollama-ollama-llama3:8b", "llama3:8b"},
      {"catalogue row by its pull name", {"a:1", "qwen3:8b"}, {"a:1"}, "ollama-qwen3", "qwen3:8b"},
      {"prefix of a tag is no match: running model", {"qwen3:1.7b"}, {"mistral:7b"}, "ollama-qwen3", "mistral:7b"},
      {"prefix of a tag is no match: qwen3:1.7b", {"x:1", "qwen3:1.7b"}, {}, "ollama-qwen3", "qwen3:1.7b"},
      {"case counts in the active name", {"z", "Llama3:8b"}, {}, "ollama-llama3:8b", "z"},
      {"first tag naming qwen", {"a", "MyQwen:2b", "qwen2:1b"}, {}, "quorvane-v1-core-q4", "MyQwen:2b"},
      {"first tag", {"a", "b"}, {}, "ollama-", "a"},
  };
  for (const auto& c : cases) {
    quorvane::testing::TempHome home;
    std::vector<std::pair<std::string, uint64_t>> tags;
    for (const auto& tag : c.tags) tags.emplace_back(tag, 1);
    fakes::EngineStandIn ollama(fakes::EngineOptions{.tags = tags, .running = c.running});
    fakes::ScopedEnvironment environment({{"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
    ASSERT_TRUE(inference::set_stored_active_model(c.active));
    EXPECT_EQ(inference::resolve_ollama_model_name(), c.expected) << c.name;
  }
}

TEST(OllamaModelChoice, PullNames) {
  EXPECT_EQ(inference::ollama_pull_name("ollama-qwen3"), "qwen3:8b");
  EXPECT_EQ(inference::ollama_pull_name("ollama-ollama-llama3:8b"), "llama3:8b");
  EXPECT_EQ(inference::ollama_pull_name("mistral"), "mistral");
}

}  // namespace

/*
 * Pins down exact outputs of three helpers: the runtime memory settings, the media placeholders
 * and the prompt assembly. The settings live in process-wide state that each set call updates, so
 * those cases depend on their order. The placeholder and prompt tests only compare returned
 * values.
 */
#include <gtest/gtest.h>

#include "inference/chat_routing.h"
#include "inference/media_placeholders.h"
#include "inference/runtime_memory.h"

namespace {

using namespace quorvane;
using namespace quorvane::inference;

TEST(RuntimeMemory, StoresNormalisedValues) {
  struct Case {
    uint32_t context;
    std::string precision;
    // An empty value keeps the layer count from the previous call: the third row passes none and
    // still reads 0, set by the second.
    std::optional<int32_t> gpu_layers;
    std::string expected;
  };
  // Contexts under 2048 are raised to 2048, while 2049 passes unchanged. Precision matching is
  // exact, so "Q4_0", " f16" and "" all fall back to "q8_0", whereas "fp16" is stored as "f16".
  const std::vector<Case> cases = {
      {0, "fp16", std::nullopt, R"({"idle_unload_minutes":7,"kv_cache_precision":"f16","context_size":2048,"gpu_layers":-1})"},
      {1024, "f16", 0, R"({"idle_unload_minutes":7,"kv_cache_precision":"f16","context_size":2048,"gpu_layers":0})"},
      {2049, "q4_0", std::nullopt, R"({"idle_unload_minutes":7,"kv_cache_precision":"q4_0","context_size":2049,"gpu_layers":0})"},
      {8192, "Q4_0", 33, R"({"idle_unload_minutes":7,"kv_cache_precision":"q8_0","context_size":8192,"gpu_layers":33})"},
      {8192, " f16", -5, R"({"idle_unload_minutes":7,"kv_cache_precision":"q8_0","context_size":8192,"gpu_layers":-5})"},
      {8192, "", -1, R"({"idle_unload_minutes":7,"kv_cache_precision":"q8_0","context_size":8192,"gpu_layers":-1})"},
  };
  for (const auto& c : cases) {
    set_runtime_memory_config(7, c.precision, c.context, c.gpu_layers);
    EXPECT_EQ(dump_json(to_json(get_runtime_memory_config())), c.expected) << c.precision << " " << c.context;
  }
  // Leaves ordinary values behind, since the settings outlive this test within the process.
  set_runtime_memory_config(5, "q8_0", 8192, -1);
  EXPECT_EQ(dump_json(to_json(get_runtime_memory_config())),
            R"({"idle_unload_minutes":5,"kv_cache_precision":"q8_0","context_size":8192,"gpu_layers":-1})");
}

// The length is written in uppercase hexadecimal: "données" has 7 letters but 8 bytes, and 255
// bytes give FF.
TEST(MediaPlaceholders, CleanseTagCountsUtf8Bytes) {
  EXPECT_EQ(cleanse_dataset_vae(""), "PoCD_SHA256_0_CLEANSED");
  EXPECT_EQ(cleanse_dataset_vae("données"), "PoCD_SHA256_8_CLEANSED");
  EXPECT_EQ(cleanse_dataset_vae(std::string(255, 'a')), "PoCD_SHA256_FF_CLEANSED");
}

// Bytes at indexes 0, 8 and so on gain 7 modulo 256: 250 becomes 1, 255 becomes 6 and 249 becomes
// 0.
TEST(MediaPlaceholders, GlazeShiftsEveryEighthByteAndWraps) {
  struct Case {
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{1, 2, 3, 4, 5, 6, 7}, {8, 2, 3, 4, 5, 6, 7}},
      {{250, 0, 0, 0, 0, 0, 0, 0, 255}, {1, 0, 0, 0, 0, 0, 0, 0, 6}},
      {{249, 9}, {0, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_glaze_shield(c.input, "x").first, c.output);
  // The 100 in the signature is the input's 256 bytes in hexadecimal.
  EXPECT_EQ(apply_glaze_shield(std::vector<uint8_t>(256), "soft shield_v2").second, "C2PA_SIG_GLAZE_100_soft shield_v2");
}

TEST(PromptAssembly, PersonaDocumentsAndPromptInOrder) {
  const bridge::Personality coach{"Coach", "warm", "Be brief."};
  const auto plain = assemble_prompt("hello", std::nullopt, std::nullopt);
  EXPECT_EQ(plain.prompt_text, "User Prompt: hello");
  EXPECT_EQ(plain.prefix, "");
  EXPECT_FALSE(plain.system_text);

  // A knowledge base without documents adds no "Reference Context" heading.
  EXPECT_EQ(assemble_prompt("hi", std::nullopt, bridge::KnowledgeBase{{}}).prompt_text, "User Prompt: hi");
  EXPECT_EQ(assemble_prompt("hi", std::nullopt, bridge::KnowledgeBase{{"one"}}).prompt_text,
            "Reference Context:\none\n\nUser Prompt: hi");

  // The prompt's own spaces survive, hence two spaces after "User Prompt:". The prefix is returned
  // separately and stays out of the prompt text.
  const auto full = assemble_prompt(" q ", coach, bridge::KnowledgeBase{{"a", "b", "c"}});
  EXPECT_EQ(full.prefix, "[Coach Mode] ");
  EXPECT_EQ(full.system_text, "You are an AI assistant in Coach mode. Tone: warm. Be brief.");
  EXPECT_EQ(full.prompt_text,
            "System Instruction: You are an AI assistant in Coach mode. Tone: warm. Be brief.\n\n"
            "Reference Context:\na\n---\nb\n---\nc\n\nUser Prompt:  q ");
}

}  // namespace

#pragma once
// One chat turn of the page answered by a local engine: llama-server first, then Ollama; both turns
// are saved in the chat thread when one answers.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/arguments.h"
#include "common/result.h"

namespace quorvane::inference {

struct AssembledPrompt {
  std::string prefix;                      // "[{name} Mode] " with a personality
  std::optional<std::string> system_text;  // only with a personality
  std::string prompt_text;                 // what both engines receive
};

AssembledPrompt assemble_prompt(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                const std::optional<bridge::KnowledgeBase>& knowledge_base);

// The answer (prefix and reply), or the offline error text.
Result<std::string> generate_response(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                      const std::optional<bridge::KnowledgeBase>& knowledge_base,
                                      const std::optional<std::string>& thread_id);

}  // namespace quorvane::inference

#pragma once
// One chat turn of the page answered by a local engine: llama-server first, then Ollama; both turns
// are saved in the chat thread when one answers (unless the user stopped the turn first).
#include <optional>
#include <string>
#include <string_view>

#include "bridge/arguments.h"
#include "common/result.h"
#include "inference/chat_turns.h"

namespace quorvane::inference {

struct AssembledPrompt {
  std::string prefix;                      // "[{name} Mode] " with a personality
  std::optional<std::string> system_text;  // only with a personality
  std::string prompt_text;                 // what both engines receive
};

AssembledPrompt assemble_prompt(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                const std::optional<bridge::KnowledgeBase>& knowledge_base);

// Follows an answer whose turn could not be stored: "\n\n*[This turn could not be saved: {cause}]*".
std::string not_saved_notice(std::string_view cause);

// The answer (prefix and reply, followed by the not-saved notice when the store refused the turn); or
// the error: "LOCAL_MODEL_OFFLINE: ..." when no engine was reached, "LOCAL_MODEL_FAILED: ..." with the
// cause when one was reached and gave no answer, "The turn was stopped." after the user's stop.
Result<std::string> generate_response(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                      const std::optional<bridge::KnowledgeBase>& knowledge_base,
                                      const std::optional<std::string>& thread_id, ChatTurn* turn = nullptr);

}  // namespace quorvane::inference

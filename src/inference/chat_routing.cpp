#include "inference/chat_routing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/output.h"
#include "inference/engine_ports.h"
#include "inference/engine_on_demand.h"
#include "inference/llama_server_client.h"
#include "inference/ollama_client.h"
#include "store/chat_store.h"

namespace quorvane::inference {
namespace {

void record_turn(std::string_view thread_id, std::string_view prompt, std::string_view answer) {
  // A store failure never costs the user the answer.
  (void)store::save_message_in_thread(thread_id, "user", prompt);
  (void)store::save_message_in_thread(thread_id, "assistant", answer);
}

}  // namespace

AssembledPrompt assemble_prompt(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                const std::optional<bridge::KnowledgeBase>& knowledge_base) {
  AssembledPrompt assembled;
  if (personality) {
    assembled.prefix = fmt::format("[{} Mode] ", personality->name);
    assembled.system_text = fmt::format("You are an AI assistant in {} mode. Tone: {}. {}", personality->name,
                                        personality->tone, personality->context_prompt);
    assembled.prompt_text = fmt::format("System Instruction: {}\n\n", *assembled.system_text);
  }
  if (knowledge_base && !knowledge_base->documents.empty()) {
    assembled.prompt_text += fmt::format("Reference Context:\n{}\n\n", fmt::join(knowledge_base->documents, "\n---\n"));
  }
  assembled.prompt_text += "User Prompt: ";
  assembled.prompt_text += prompt;
  return assembled;
}

Result<std::string> generate_response(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                      const std::optional<bridge::KnowledgeBase>& knowledge_base,
                                      const std::optional<std::string>& thread_id) {
  const std::string thread = thread_id.value_or("default-session");
  const AssembledPrompt assembled = assemble_prompt(prompt, personality, knowledge_base);

  // The active model's llama-server is started when nothing serves it; the turn waits while it loads.
  const EngineDemand engine = await_local_engine();
  if (auto reply = query_local_llama_server(assembled.prompt_text, assembled.system_text)) {
    print_line(fmt::format("[ML Engine] Successfully routed prompt to embedded llama-server (port {}).",
                           llama_server_port()));
    std::string answer = assembled.prefix + *reply;
    record_turn(thread, prompt, answer);
    return answer;
  }
  if (const auto model = resolve_ollama_model_name()) {
    if (auto reply = query_local_ollama(assembled.prompt_text, *model)) {
      print_line(fmt::format("[ML Engine] Successfully routed prompt to local Ollama ({}).", *model));
      std::string answer = assembled.prefix + *reply;
      record_turn(thread, prompt, answer);
      return answer;
    }
  }
  std::string offline = fmt::format("LOCAL_MODEL_OFFLINE: Neither local llama-server (:{}) nor Ollama (:{}) responded.",
                                    llama_server_port(), ollama_port());
  if (engine.kind == EngineDemand::Kind::Failed) offline += " " + engine_failure_sentence(engine);
  return fail(offline);
}

}  // namespace quorvane::inference

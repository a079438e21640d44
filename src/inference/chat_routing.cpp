/*
 * Answers one prompt by assembling its text, waiting for the local engine, asking llama-server
 * and, if that gives no reply, Ollama. Stops are checked between these steps, and record_turn
 * makes the final decision when it claims the right to record. The outcome of the engine start and
 * each engine's miss are kept to the end, because the wording of the error depends on them. A
 * reply that cannot be saved is still returned, with a notice added.
 */
#include "inference/chat_routing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "common/output.h"
#include "inference/engine_ports.h"
#include "inference/engine_on_demand.h"
#include "inference/llama_server_client.h"
#include "inference/ollama_client.h"
#include "store/chat_store.h"

namespace quorvane::inference {
namespace {

// Stores the turn unless it was stopped first; a store that refuses it is told after the answer.
Result<std::string> record_turn(ChatTurn& turn, std::string_view engine_line, std::string_view thread_id,
                                std::string_view prompt, std::string answer) {
  // The claim must come before the save. A stop that won discards even a finished answer, while
  // one that comes later is told the turn was recorded.
  if (!turn.begin_recording()) return fail(std::string(kTurnStoppedText));
  print_line(engine_line);
  // The store gets the user's own prompt, not the assembled one, and the answer as it is before
  // the notice is added.
  if (auto saved = store::save_turn_in_thread(thread_id, prompt, answer); !saved) answer += not_saved_notice(saved.error());
  return answer;
}

// "llama-server (:8090) stopped sending for 45 s", or that it did not respond; without a final period.
std::string engine_sentence(std::string_view engine, uint16_t port, const std::optional<EngineMiss>& miss) {
  // An empty miss means Ollama was not asked because no model name was resolved; it reads the same
  // as an engine that could not be reached.
  if (!miss || miss->kind != EngineMiss::Kind::Failed) return fmt::format("{} (:{}) did not respond", engine, port);
  // turn_failure_text puts its own "; " and final period after the cause, so periods at its end
  // are dropped: "timed out." becomes "timed out".
  std::string_view cause = miss->cause;
  while (cause.ends_with('.')) cause.remove_suffix(1);
  return fmt::format("{} (:{}) {}", engine, port, cause);
}

// The offline text when neither engine was reached; otherwise what each one did.
std::string turn_failure_text(const EngineMiss& llama, const std::optional<EngineMiss>& ollama,
                              const EngineDemand& engine) {
  // One engine that was reached and failed is enough for the FAILED text; OFFLINE requires that
  // neither was. The reason for a failed engine start is added only to the offline text.
  const bool reached = llama.kind == EngineMiss::Kind::Failed || (ollama && ollama->kind == EngineMiss::Kind::Failed);
  if (!reached) {
    std::string offline = fmt::format("LOCAL_MODEL_OFFLINE: Neither local llama-server (:{}) nor Ollama (:{}) responded.",
                                      llama_server_port(), ollama_port());
    if (engine.kind == EngineDemand::Kind::Failed) offline += " " + engine_failure_sentence(engine);
    return offline;
  }
  return fmt::format("LOCAL_MODEL_FAILED: {}; {}.", engine_sentence("llama-server", llama_server_port(), llama),
                     engine_sentence("Ollama", ollama_port(), ollama));
}

}  // namespace

std::string not_saved_notice(std::string_view cause) {
  std::string line(cause);
  // Keeps the notice on one line inside its emphasis marks: a cause of "disk\nfull" reads "disk
  // full".
  std::ranges::replace_if(line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return fmt::format("\n\n*[This turn could not be saved: {}]*", line);
}

AssembledPrompt assemble_prompt(std::string_view prompt, const std::optional<bridge::Personality>& personality,
                                const std::optional<bridge::KnowledgeBase>& knowledge_base) {
  // The parts go in the order instruction, context, question. With neither personality nor
  // documents, "hi" becomes just "User Prompt: hi".
  AssembledPrompt assembled;
  if (personality) {
    assembled.prefix = fmt::format("[{} Mode] ", personality->name);
    assembled.system_text = fmt::format("You are an AI assistant in {} mode. Tone: {}. {}", personality->name,
                                        personality->tone, personality->context_prompt);
    // The instruction is repeated inside the prompt because Ollama is given only prompt_text;
    // llama-server also receives system_text separately.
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
                                      const std::optional<std::string>& thread_id, ChatTurn* given_turn) {
  // Without a caller's turn, this local one lets the rest run unchanged; no one else can reach it
  // to stop it.
  ChatTurn unnamed_turn;
  ChatTurn& turn = given_turn != nullptr ? *given_turn : unnamed_turn;
  const auto stopped = [] { return fail(std::string(kTurnStoppedText)); };
  const std::string thread = thread_id.value_or("default-session");
  const AssembledPrompt assembled = assemble_prompt(prompt, personality, knowledge_base);

  // The active model's llama-server is started when nothing serves it; the turn waits while it loads.
  if (turn.stopped()) return stopped();
  // Stops are checked on both sides of this wait: before it to avoid starting an engine for
  // nothing, after it because loading can take long. The result does not decide the route, so
  // llama-server is asked even after a failed start.
  const EngineDemand engine = await_local_engine();
  if (turn.stopped()) return stopped();
  // Handing over the turn's request object lets a stop from another call cancel the query while it
  // waits.
  auto llama = query_local_llama_server(assembled.prompt_text, assembled.system_text, &turn.engine_request());
  if (llama) {
    return record_turn(turn,
                       fmt::format("[ML Engine] Successfully routed prompt to embedded llama-server (port {}).",
                                   llama_server_port()),
                       thread, prompt, assembled.prefix + *llama);
  }
  // A cancelled query also ends up here as a miss; without this check a stopped turn would go on
  // to Ollama.
  if (turn.stopped()) return stopped();
  std::optional<EngineMiss> ollama_miss;
  if (const auto model = resolve_ollama_model_name(); model && !turn.stopped()) {
    auto ollama = query_local_ollama(assembled.prompt_text, *model, &turn.engine_request());
    if (ollama) {
      return record_turn(turn, fmt::format("[ML Engine] Successfully routed prompt to local Ollama ({}).", *model),
                         thread, prompt, assembled.prefix + *ollama);
    }
    ollama_miss = std::move(ollama.error());
  }
  // The stop takes precedence over the misses, which may be nothing more than its own
  // cancellation.
  if (turn.stopped()) return stopped();
  return fail(turn_failure_text(llama.error(), ollama_miss, engine));
}

}  // namespace quorvane::inference

#pragma once
// The local engine on demand, for the chat command and the API server alike. When a request needs
// llama-server, nothing of the data folder's serves the active model and no other program listens on
// the port, and the active model is an installed GGUF model with llama-server installed, llama-server is
// started for it (one start whoever asks, in this process or another on the folder: a start under way
// is joined) and the request waits while the model loads, up to the start's load limit. An engine
// another process started (or left) is used as it is: ready once its /health says so. A start that
// failed is not tried again on demand until something it depends on has changed (the model, its file,
// the program, the memory settings) or the user starts it; until then its cause is the answer.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "inference/engine_folder.h"
#include "inference/llama_server_process.h"

namespace quorvane::inference {

struct EngineDemand {
  enum class Kind {
    None,      // nothing to start: another program serves the port, or no startable active model
    Ready,     // our llama-server serves
    Starting,  // a start is under way; `start` says when it has ended
    Failed,    // the start failed, for the cause in `failure`
  };
  Kind kind = Kind::None;
  std::string model_id;
  std::string filename;
  std::string model_name;  // as the page names the model
  std::shared_ptr<const LlamaServerStart> start;
  std::string failure;
  // The request's turn at the engine, held as long as the demand (or a copy) lives: no process on the
  // folder unloads the engine for being idle meanwhile. A caller keeps its demand until its exchange
  // with the engine has ended.
  std::shared_ptr<const EngineTurn> turn;
};

// Looks, and begins a start when one is needed; never waits for a model to load (only, at most a
// little while, for an idle unload under way to end).
EngineDemand demand_local_engine();

// The quick look of a request while this process knows the folder's engine ready: a Ready demand
// holding its turn, without waiting for anything; nullopt otherwise (the caller demands and waits).
std::optional<EngineDemand> ready_local_engine_now();

// What a demand that was Starting comes to once its start has ended (or its time is up): ready,
// failed, or a later start that replaced it.
EngineDemand settle_local_engine(const EngineDemand& waited);

// A demand whose start still loads when its waiter gives up: failed, the load limit as the cause.
EngineDemand gave_up_waiting(const EngineDemand& waited);

// Demands, and waits while the start loads (bounded by the start's load limit).
EngineDemand await_local_engine();

// A debug line saying that a request waits for a start (tests wait for it).
void note_waiting(const EngineDemand& demand);

// How long after its own deadline a waiter still gives a loading start (its watcher ends it).
inline constexpr std::chrono::seconds kStartEndGrace{5};

// "llama-server could not be started with '{file}': {cause}"
std::string engine_failure_sentence(const EngineDemand& demand);

// What the page reads: state "none", "ready", "starting" or "failed", the model's id and name, and
// the failure's cause.
Json engine_state_json(const EngineDemand& demand);

// After the user chose the active model: a llama-server of ours that runs another model is stopped
// when the chosen one could replace it, so that the next request starts the chosen one.
void follow_active_model(std::string_view model_id);

}  // namespace quorvane::inference

#pragma once
// The data folder's llama-server process: found, started for a model with the runtime memory settings
// on the loopback port, watched while it loads its model, and stopped. Every process of the application
// on the folder shares it: a process uses the running engine (whoever started it) when it serves the
// model it needs, and starts, switches and stops it in turn with the others (the folder's lock). It is
// recorded in the folder before it may run, with the process that started it; one whose starter has
// ended is taken over by the next process that needs it, or ended by a stop or a start. A process that
// ends stops it only when no other live process on the folder uses it. Another program's server on the
// port is never touched.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "inference/llama_server_record.h"

namespace quorvane::inference {

// "llama-server" in the bin folder, beside our executable, or as `which` finds it.
std::optional<std::filesystem::path> find_llama_server_binary();

// True when a TCP connection to 127.0.0.1:`port` is established within 400 ms.
bool is_port_listening(uint16_t port);

// True when something answers HTTP on the llama-server port (whatever it says) within a few seconds:
// the patient look, before the engine is given up for not answering.
bool llama_server_answers();

// Everything a start depends on. A start that failed is tried again on demand only once one of these
// has changed (another model, a new file, another program, other settings).
struct StartInputs {
  std::string model_id;  // as asked
  std::string filename;
  std::filesystem::path model_path;
  uintmax_t model_size = 0;
  int64_t model_mtime_ns = 0;
  std::filesystem::path binary;
  int64_t binary_mtime_ns = 0;
  uint32_t context_size = 0;
  std::string kv_cache_precision;
  int32_t gpu_layers = -1;

  bool same_start_as(const StartInputs& other) const;
};

// The model's file, checked to be installed: the start errors for a model that cannot be started.
struct ModelFile {
  std::string filename;
  std::filesystem::path path;
};
Result<ModelFile> installed_model_file(std::string_view model_id);

// Gathers the inputs of a start (the program and the current settings included); fails with the
// start's own error texts.
Result<StartInputs> gather_start_inputs(std::string_view model_id);

enum class StartReason {
  Command,   // the user's: replaces what runs, except a request's start of the very same kind under way
  OnDemand,  // a request's: joins any start under way, and a ready child of the model it needs
};

// One start of llama-server, shared by everyone who waits for it: loading until the model answers
// (its /health no longer says 503), then ready; or failed, with the cause.
class LlamaServerStart {
 public:
  enum class Phase { Loading, Ready, Failed };
  struct State {
    Phase phase = Phase::Loading;
    bool listening = false;   // the port has accepted a connection
    bool superseded = false;  // ended by a stop or another start rather than by itself
    std::string failure;      // why it failed: a sentence
  };

  LlamaServerStart(StartInputs given, StartReason why, std::chrono::steady_clock::time_point limit)
      : inputs(std::move(given)), reason(why), deadline(limit) {}

  const StartInputs inputs;
  const StartReason reason;
  const std::chrono::steady_clock::time_point deadline;  // loading is given up here

  State state() const;
  // Read without a lock, for callers that must not block (they poll).
  Phase phase() const { return phase_.load(); }
  // Waits until the start has ended (or, with `until_listening`, until the port listens), at most
  // until `until`; the state then.
  State wait(std::chrono::steady_clock::time_point until, bool until_listening = false) const;

  // Counts the start among those loading (its child was spawned) until it ends.
  void mark_spawned();
  void mark_listening();
  // The first end counts; later calls change nothing.
  void finish(Phase phase, std::string failure = {}, bool superseded = false);

  // Whether some spawned start is still loading; read without a lock.
  static bool any_loading() { return loading_count_.load() > 0; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_;
  std::atomic<Phase> phase_{Phase::Loading};
  bool counted_ = false;
  static inline std::atomic<int> loading_count_{0};
};

// Begins a start, or joins one under way, in this process or another on the folder (see StartReason;
// never `replacing`, a start found to serve no more). Otherwise stops the folder's engine first
// (whichever process started it), then spawns llama-server for the model and watches it load.
Result<std::shared_ptr<const LlamaServerStart>> begin_llama_server_start(
    std::string_view model_id, StartReason reason, const std::shared_ptr<const LlamaServerStart>& replacing = nullptr);

// The start command: begins a start and waits briefly for the port to listen.
Result<std::string> start_llama_server(std::string_view model_id);

// The start of the engine this process follows while it runs (loading or ready) and is still the
// folder's; one found ended, or stopped or replaced by another process, is cleared first.
std::shared_ptr<const LlamaServerStart> current_llama_server_start();

// Follows `engine` (the folder's, started by another process or left by one that ended): its start as
// this process sees it, ready when its /health says so, else loading and watched. `model_id` names
// its model when it is that id's file.
std::shared_ptr<const LlamaServerStart> follow_llama_server(const LlamaServerRecord& engine, std::string_view model_id);

// Whether a start of ours is loading its model; read without a lock, for callers that must not block.
bool llama_server_loading();

// The latest start that failed by itself, until another start begins.
std::shared_ptr<const LlamaServerStart> last_failed_llama_server_start();

// Stops the folder's engine, whichever process started it (the user's Stop): our child is killed and
// reaped, another's is killed.
Result<std::string> stop_llama_server();

// Stops the folder's engine (loading or serving) when it runs another model file than `model_path`.
void stop_llama_server_serving_other_than(const std::filesystem::path& model_path);

// The idle unload: stops the folder's engine, unless a turn of any process on the folder runs, a start
// still loads, or `still_idle` (asked once no turn can begin any more) says otherwise; `announce` is
// called right before the stop. True when it stopped the engine.
bool unload_idle_llama_server(const std::function<bool()>& still_idle, const std::function<void()>& announce);

// Whether this process holds a child it started (running or not).
bool llama_child_present();
// Whether there is a llama-server of ours to stop: our child, or the one the folder's record names.
bool llama_server_present();

// How long a start may load its model before it is given up (a setting; large models load for
// minutes).
std::chrono::seconds llama_server_load_limit();

// At the process's end on purpose, the folder's engine is stopped unless another live process on the
// folder uses it (registered once).
void stop_llama_server_at_process_end();

}  // namespace quorvane::inference

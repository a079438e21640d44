#pragma once
// The llama-server child process: found, started for a model with the runtime memory settings on the
// loopback port, watched while it loads its model, and stopped. At most one child is held, and starts
// and stops are serialised. The child is stopped when the application ends on purpose; a start or a
// stop also ends one that an earlier run left on the port (recognised by its record in the data
// folder), never another program's server.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::inference {

// "llama-server" in the bin folder, beside our executable, or as `which` finds it.
std::optional<std::filesystem::path> find_llama_server_binary();

// True when a TCP connection to 127.0.0.1:`port` is established within 400 ms.
bool is_port_listening(uint16_t port);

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

// Begins a start, or joins one under way (see StartReason; never `replacing`, a start found to serve no
// more). Otherwise stops what runs first (our child, or one an earlier run left), then spawns
// llama-server for the model and watches it load.
Result<std::shared_ptr<const LlamaServerStart>> begin_llama_server_start(
    std::string_view model_id, StartReason reason, const std::shared_ptr<const LlamaServerStart>& replacing = nullptr);

// The start command: begins a start and waits briefly for the port to listen.
Result<std::string> start_llama_server(std::string_view model_id);

// The start of our child while it runs (loading or ready); a child found exited is cleared first.
std::shared_ptr<const LlamaServerStart> current_llama_server_start();

// Whether a start of ours is loading its model; read without a lock, for callers that must not block.
bool llama_server_loading();

// The latest start that failed by itself, until another start begins.
std::shared_ptr<const LlamaServerStart> last_failed_llama_server_start();

// Kills and reaps the child, and ends one an earlier run left on the port.
Result<std::string> stop_llama_server();

// Stops our llama-server (a child loading or serving, or one an earlier run left) when it runs
// another model file than `model_path`.
void stop_llama_server_serving_other_than(const std::filesystem::path& model_path);

// Whether the slot holds a child (running or not).
bool llama_child_present();
// Whether there is a llama-server of ours to stop: our child, or one an earlier run left.
bool llama_server_present();

// How long a start may load its model before it is given up (a setting; large models load for
// minutes).
std::chrono::seconds llama_server_load_limit();

// Makes sure the child is stopped when the process ends on purpose (registered once).
void stop_llama_server_at_process_end();

}  // namespace quorvane::inference

#include "inference/llama_server_process.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/endpoints.h"
#include "common/http_client.h"
#include "common/output.h"
#include "common/process.h"
#include "common/process_end.h"
#include "common/text.h"
#include "inference/engine_ports.h"
#include "inference/idle_unload.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_record.h"
#include "inference/model_files.h"
#include "inference/runtime_memory.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace {

// How long a start may load its model, in whole seconds.
constexpr endpoints::Setting kLoadLimitSeconds{"QUORVANE_LLAMA_SERVER_LOAD_LIMIT_SECS", "300"};
// Between two looks at a loading child.
constexpr auto kWatchInterval = 200ms;
// How long the start command waits for the port before answering that the child is still starting.
constexpr auto kCommandWait = 3s;

constexpr const char* kStoppedBeforeReady = "llama-server was stopped before it was ready.";

struct ChildSlot {
  std::mutex mutex;  // guards the fields below; held only for short sections
  std::optional<ChildProcess> child;
  std::shared_ptr<LlamaServerStart> start;  // the start of `child`
  std::shared_ptr<const LlamaServerStart> last_failed;
  // Starts and stops, one at a time: a replaced child is never left running unmanaged, and a stop
  // never races a spawn.
  std::mutex lifecycle;
  bool closed = false;  // the process is ending: nothing starts any more (under `lifecycle`)
};

// Never destroyed: the watchers and the process-end work may run while statics are destroyed.
ChildSlot& LLAMA_CHILD() {
  static auto* slot = new ChildSlot;
  return *slot;
}

std::optional<fs::path> own_executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::optional<fs::path> which_llama_server() {
  auto output = run_program({"which", "llama-server"}, RunOptions{.time_limit = 5s});
  if (!output || !output->status.success()) return std::nullopt;
  std::string_view text = trim(output->stdout_text);
  std::string_view first_line = text.substr(0, text.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  if (first_line.empty()) return std::nullopt;
  return fs::path(std::string(first_line));
}

std::string gpu_layers_word(int32_t layers) { return layers < 0 ? std::string("auto") : std::to_string(layers); }

// Size and modification time of a file (following links), zero when it cannot be read.
std::pair<uintmax_t, int64_t> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  return {static_cast<uintmax_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string exit_text(const ExitStatus& status) {
  return status.exited ? fmt::format("exit status {}", status.code) : fmt::format("signal {}", status.signal);
}

// Kills our child and one an earlier run left; the caller holds `lifecycle`.
Result<std::string> stop_locked(ChildSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<ChildProcess> child = std::move(slot.child);
  slot.child.reset();
  if (const auto start = std::exchange(slot.start, nullptr)) {
    start->finish(LlamaServerStart::Phase::Failed, kStoppedBeforeReady, true);
  }
  bool stopped = false;
  if (child) {
    child->kill_and_wait();
    stopped = true;
  }
  // Ours is gone by now, so a live recorded server is one an earlier run left on the port.
  if (const auto left = recorded_live_llama_server()) {
    end_recorded_llama_server(*left);
    stopped = true;
  }
  remove_llama_server_record();
  if (!stopped) return std::string("No embedded llama-server was running.");
  print_line("[Model Manager] Stopped embedded llama-server process.");
  return std::string("Embedded llama-server stopped.");
}

void record_failure(ChildSlot& slot, const std::shared_ptr<LlamaServerStart>& start, std::string failure) {
  start->finish(LlamaServerStart::Phase::Failed, std::move(failure));
  std::lock_guard lock(slot.mutex);
  slot.last_failed = start;
}

// Follows one start until its model has loaded, its child has exited, it was replaced, or its time
// is up (then the child is stopped).
void watch_start(std::shared_ptr<LlamaServerStart> start) {
  auto& slot = LLAMA_CHILD();
  const uint16_t port = llama_server_port();
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    {
      std::unique_lock lock(slot.mutex);
      if (slot.start != start) return;  // stopped or replaced; the stop has told the waiters
      if (const auto status = slot.child->try_wait()) {
        remove_llama_server_record_of(slot.child->pid());
        slot.child.reset();
        slot.start.reset();
        lock.unlock();
        const std::string how = exit_text(*status);
        record_failure(slot, start,
                       start->state().listening
                           ? fmt::format("llama-server exited while loading its model ({}).", how)
                           : fmt::format("llama-server exited before listening on :{} ({}).", port, how));
        return;
      }
    }
    if (is_port_listening(port)) {
      if (!start->state().listening) {
        (void)set_stored_active_model(start->inputs.model_id);
        start->mark_listening();
      }
      // llama-server answers 503 on /health while it loads the model; anything else means it serves.
      const auto health = http_request(HttpRequest{.port = port, .target = "/health", .total_timeout = 2s});
      if (health && health->status != 503) {
        touch_inference_activity();  // however long the load took, the idle time counts from now
        start->finish(LlamaServerStart::Phase::Ready);
        return;
      }
    }
    if (Clock::now() >= start->deadline) {
      std::lock_guard lifecycle(slot.lifecycle);
      record_failure(slot, start,
                     fmt::format("llama-server did not finish loading '{}' within {} s.", start->inputs.filename,
                                 llama_server_load_limit().count()));
      bool still_ours = false;
      {
        std::lock_guard lock(slot.mutex);
        still_ours = slot.start == start;
      }
      if (still_ours) (void)stop_locked(slot);
      return;
    }
  }
}

Result<std::shared_ptr<const LlamaServerStart>> spawn_locked(ChildSlot& slot, const StartInputs& inputs,
                                                             StartReason reason) {
  const uint16_t port = llama_server_port();
  // Another program on the port would answer our readiness probe: never report its start as ours.
  if (is_port_listening(port)) {
    return fail(fmt::format("Another program is already listening on 127.0.0.1:{}; llama-server was not started.",
                            port));
  }
  const std::string ngl = gpu_layers_word(inputs.gpu_layers);
  print_line(fmt::format("[Model Manager] Starting embedded llama-server ({}, ctx={}, kv={}, ngl={})",
                         decode_utf8_lossy(inputs.model_path.string()), inputs.context_size,
                         inputs.kv_cache_precision, ngl));
  ProcessOptions options;
  options.argv = {inputs.binary.string(), "-m", inputs.model_path.string(), "--port", std::to_string(port),
                  "--host", "127.0.0.1", "--ctx-size", std::to_string(inputs.context_size), "--cache-type-k",
                  inputs.kv_cache_precision, "--cache-type-v", inputs.kv_cache_precision, "-ngl", ngl, "-t", "4"};
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Inherit;
  options.stderr_mode = Stdio::Inherit;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) {
    const std::string failure = fmt::format("Failed to spawn llama-server: {}", spawned.error());
    auto failed = std::make_shared<LlamaServerStart>(inputs, reason, Clock::now());
    record_failure(slot, failed, failure);
    return fail(failure);
  }
  if (const auto ticks = process_start_ticks(spawned->pid())) {
    (void)write_llama_server_record(LlamaServerRecord{spawned->pid(), port, *ticks, inputs.model_id,
                                                      inputs.model_path.string()});
  }
  auto start = std::make_shared<LlamaServerStart>(inputs, reason, Clock::now() + llama_server_load_limit());
  start->mark_spawned();
  {
    std::lock_guard lock(slot.mutex);
    slot.child = std::move(*spawned);
    slot.start = start;
    slot.last_failed.reset();
  }
  touch_inference_activity();
  ensure_idle_eviction_watcher();
  stop_llama_server_at_process_end();
  std::thread(watch_start, start).detach();
  return std::shared_ptr<const LlamaServerStart>(start);
}

}  // namespace

bool StartInputs::same_start_as(const StartInputs& other) const {
  return model_path == other.model_path && model_size == other.model_size &&
         model_mtime_ns == other.model_mtime_ns && binary == other.binary &&
         binary_mtime_ns == other.binary_mtime_ns && context_size == other.context_size &&
         kv_cache_precision == other.kv_cache_precision && gpu_layers == other.gpu_layers;
}

LlamaServerStart::State LlamaServerStart::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

LlamaServerStart::State LlamaServerStart::wait(Clock::time_point until, bool until_listening) const {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, until, [&] { return state_.phase != Phase::Loading || (until_listening && state_.listening); });
  return state_;
}

void LlamaServerStart::mark_spawned() {
  std::lock_guard lock(mutex_);
  if (counted_ || state_.phase != Phase::Loading) return;
  counted_ = true;
  ++loading_count_;
}

void LlamaServerStart::mark_listening() {
  std::lock_guard lock(mutex_);
  state_.listening = true;
  changed_.notify_all();
}

void LlamaServerStart::finish(Phase phase, std::string failure, bool superseded) {
  std::lock_guard lock(mutex_);
  if (state_.phase != Phase::Loading) return;
  if (counted_) --loading_count_;
  state_.phase = phase;
  state_.failure = std::move(failure);
  state_.superseded = superseded;
  phase_.store(phase);
  changed_.notify_all();
}

std::optional<fs::path> find_llama_server_binary() {
  std::error_code error;
  if (const fs::path candidate = get_bin_dir() / "llama-server"; fs::exists(candidate, error)) return candidate;
  if (const auto dir = own_executable_dir()) {
    if (const fs::path candidate = *dir / "llama-server"; fs::exists(candidate, error)) return candidate;
  }
  return which_llama_server();
}

bool is_port_listening(uint16_t port) { return tcp_port_answers("127.0.0.1", port, 400ms); }

Result<ModelFile> installed_model_file(std::string_view model_id) {
  const fs::path models_dir = get_models_dir();
  auto filename = resolve_model_filename(model_id, false);
  if (!filename) return fail(filename.error());
  fs::path path = models_dir / *filename;
  std::error_code error;
  if (!fs::exists(path, error)) {
    return fail(fmt::format("Model file '{}' is not installed in {}. Please download it first.", *filename,
                            decode_utf8_lossy(models_dir.string())));
  }
  return ModelFile{std::move(*filename), std::move(path)};
}

Result<StartInputs> gather_start_inputs(std::string_view model_id) {
  auto file = installed_model_file(model_id);
  if (!file) return fail(file.error());
  const auto binary = find_llama_server_binary();
  if (!binary) {
    return fail(
        "llama-server binary was not found. Please install or place llama-server.exe in "
        "%LOCALAPPDATA%\\Quorvane\\bin");
  }
  const RuntimeMemoryConfig config = get_runtime_memory_config();
  StartInputs inputs{.model_id = std::string(model_id),
                     .filename = std::move(file->filename),
                     .model_path = std::move(file->path),
                     .binary = *binary,
                     .context_size = config.context_size,
                     .kv_cache_precision = config.kv_cache_precision,
                     .gpu_layers = config.gpu_layers};
  std::tie(inputs.model_size, inputs.model_mtime_ns) = file_stamp(inputs.model_path);
  inputs.binary_mtime_ns = file_stamp(inputs.binary).second;
  return inputs;
}

Result<std::shared_ptr<const LlamaServerStart>> begin_llama_server_start(
    std::string_view model_id, StartReason reason, const std::shared_ptr<const LlamaServerStart>& replacing) {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lifecycle(slot.lifecycle);
  if (slot.closed) return fail("The application is ending; llama-server was not started.");
  auto inputs = gather_start_inputs(model_id);
  {
    std::lock_guard lock(slot.mutex);
    const auto& running = slot.start;
    const bool alive = slot.child && !slot.child->try_wait();
    if (running && alive && running != replacing) {
      const auto phase = running->phase();
      const bool same = inputs && inputs->same_start_as(running->inputs);
      const bool same_model = inputs && inputs->model_path == running->inputs.model_path;
      // A request joins whatever is loading (perhaps the user's choice) or a ready child of its model.
      // The user's start replaces what runs, except a request's start of the very same kind under way:
      // killing that would only begin the same load again.
      if (reason == StartReason::OnDemand &&
          (phase == LlamaServerStart::Phase::Loading || (phase == LlamaServerStart::Phase::Ready && same_model))) {
        return std::shared_ptr<const LlamaServerStart>(running);
      }
      if (reason == StartReason::Command && running->reason == StartReason::OnDemand &&
          phase == LlamaServerStart::Phase::Loading && same) {
        return std::shared_ptr<const LlamaServerStart>(running);
      }
    }
  }
  (void)stop_locked(slot);
  if (!inputs) return fail(inputs.error());
  return spawn_locked(slot, *inputs, reason);
}

Result<std::string> start_llama_server(std::string_view model_id) {
  auto start = begin_llama_server_start(model_id, StartReason::Command);
  if (!start) return fail(start.error());
  const LlamaServerStart& begun = **start;
  const auto state = begun.wait(Clock::now() + kCommandWait, true);
  if (state.phase == LlamaServerStart::Phase::Failed) return fail(state.failure);
  if (!state.listening) return std::string("llama-server process spawned. Initializing memory-mapped weights...");
  return fmt::format("Embedded llama-server started on :{} with '{}' (ctx={}, kv={})", llama_server_port(),
                     begun.inputs.filename, begun.inputs.context_size, begun.inputs.kv_cache_precision);
}

std::shared_ptr<const LlamaServerStart> current_llama_server_start() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lock(slot.mutex);
  if (!slot.child || !slot.start) return nullptr;
  // A loading child that exits is the watcher's to report; a ready one that exits is simply gone.
  if (slot.start->phase() != LlamaServerStart::Phase::Loading && slot.child->try_wait()) {
    remove_llama_server_record_of(slot.child->pid());
    slot.child.reset();
    slot.start.reset();
    return nullptr;
  }
  return slot.start;
}

std::shared_ptr<const LlamaServerStart> last_failed_llama_server_start() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lock(slot.mutex);
  return slot.last_failed;
}

Result<std::string> stop_llama_server() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lifecycle(slot.lifecycle);
  return stop_locked(slot);
}

void stop_llama_server_serving_other_than(const fs::path& model_path) {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lifecycle(slot.lifecycle);
  bool other = false;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.child && slot.start) other = slot.start->inputs.model_path != model_path;
  }
  if (!other) {
    const auto left = recorded_live_llama_server();
    other = left && left->model_path != model_path.string();
  }
  if (other) (void)stop_locked(slot);
}

bool llama_server_loading() { return LlamaServerStart::any_loading(); }

bool llama_child_present() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lock(slot.mutex);
  return slot.child.has_value();
}

bool llama_server_present() { return llama_child_present() || recorded_live_llama_server().has_value(); }

std::chrono::seconds llama_server_load_limit() {
  return std::chrono::seconds(std::max<uint64_t>(endpoints::number<uint64_t>(kLoadLimitSeconds, 300), 1));
}

void stop_llama_server_at_process_end() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    at_process_end("llama-server", [] {
      auto& slot = LLAMA_CHILD();
      std::lock_guard lifecycle(slot.lifecycle);
      slot.closed = true;
      (void)stop_locked(slot);
    });
  });
}

}  // namespace quorvane::inference

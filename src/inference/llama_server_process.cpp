#include "inference/llama_server_process.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "common/endpoints.h"
#include "common/http_client.h"
#include "common/output.h"
#include "common/process.h"
#include "common/process_end.h"
#include "common/text.h"
#include "inference/engine_folder.h"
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
// Between two looks at a loading engine.
constexpr auto kWatchInterval = 200ms;
// How long the start command waits for the port before answering that the engine is still starting.
constexpr auto kCommandWait = 3s;
// How long a start, a switch or a stop waits while another process of the application starts, switches
// or stops the folder's engine.
constexpr auto kFolderTurnWait = 30s;
// The same for work that must end by itself soon: the end of the process, the idle unload, a watcher.
constexpr auto kShortFolderTurnWait = 5s;
// How long an engine still at its start gate (its starter ended just then) is given to go on or end.
constexpr auto kGatePatience = 5s;
// A line of llama-server's log longer than this is passed on in pieces.
constexpr size_t kMaxLogLine = 64 * 1024;

constexpr const char* kStoppedBeforeReady = "llama-server was stopped before it was ready.";

// This process's view of the folder's llama-server: the engine it follows (its own child, or one that
// another process of the application started or left) and how its start goes.
struct ChildSlot {
  std::mutex mutex;  // guards the fields below; held only for short sections
  std::optional<ChildProcess> child;        // when this process started `engine`
  std::optional<LlamaServerRecord> engine;  // the folder's engine that `start` follows
  std::shared_ptr<LlamaServerStart> start;
  std::shared_ptr<const LlamaServerStart> last_failed;
  // Starts and stops of this process, one at a time (across processes the folder's lock orders them):
  // a replaced child is never left running unmanaged, and a stop never races a spawn.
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

// The status of llama-server's /health on `port`, when it answers within `limit`.
std::optional<unsigned> health_status(uint16_t port, std::chrono::milliseconds limit) {
  const auto health = http_request(HttpRequest{.port = port, .target = "/health", .total_timeout = limit});
  if (!health) return std::nullopt;
  return health->status;
}

// llama-server answers 503 on /health while it loads its model; anything else means it serves.
bool engine_serves(uint16_t port) {
  const auto status = health_status(port, 2s);
  return status && *status != 503;
}

// Passes llama-server's log on, line by line, to our own standard output or error (each line kept one
// line), until the engine closes it. Once this process has ended, the engine's writes fail quietly
// (it ignores SIGPIPE) and it serves on for the other processes.
void pass_log_on(int fd, bool to_error) {
  if (fd < 0) return;
  std::thread([fd, to_error] {
    const auto emit = [to_error](std::string_view line) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      to_error ? print_error_line(line) : print_line(line);
    };
    std::string pending;
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t from = 0;
      for (size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
        emit(std::string_view(pending).substr(from, end - from));
      }
      pending.erase(0, from);
      if (pending.size() > kMaxLogLine) {
        emit(pending);
        pending.clear();
      }
    }
    if (!pending.empty()) emit(pending);
    ::close(fd);
  }).detach();
}

// Clears the view; a child of ours that still runs is killed with it (it is not the folder's engine
// any more). The caller holds `mutex`.
void clear_view_locked(ChildSlot& slot) {
  slot.child.reset();
  slot.engine.reset();
  slot.start.reset();
}

// Whether the followed engine still runs. The caller holds `mutex`.
bool engine_runs_locked(ChildSlot& slot) {
  if (slot.child) return !slot.child->try_wait();
  return slot.engine && process_runs(slot.engine->pid, slot.engine->start_ticks);
}

// Makes this process the starter of a recorded engine whose starter has ended, so that its load is
// watched to its end (and ended when it takes too long). `held`: the folder's lock, when the caller
// holds it. True when it was taken over.
bool take_over(const LlamaServerRecord& engine, const EngineFolderLock* held) {
  std::optional<EngineFolderLock> taken;
  if (held == nullptr) {
    auto lock = take_engine_folder_lock(kShortFolderTurnWait);
    if (!lock) return false;
    taken.emplace(std::move(*lock));
  }
  const auto recorded = read_llama_server_record();
  if (!recorded || !recorded->same_engine(engine) || starter_runs(*recorded)) return false;
  return write_llama_server_record(starter_of_this_process(*recorded)).has_value();
}

// Kills the folder's engine (our child, or the one the record names) and clears the view; the caller
// holds `lifecycle` and the folder's lock.
Result<std::string> stop_locked(ChildSlot& slot) {
  std::optional<ChildProcess> child;
  std::shared_ptr<LlamaServerStart> start;
  {
    std::lock_guard lock(slot.mutex);
    child = std::move(slot.child);
    start = std::move(slot.start);
    clear_view_locked(slot);
  }
  if (start) start->finish(LlamaServerStart::Phase::Failed, kStoppedBeforeReady, true);
  // Whoever started it: the folder has one engine, and a stop ends it. The record says so first, so
  // that the processes watching it never take its end for a failed start, even when this process is
  // killed before the record is gone.
  auto recorded = settle_llama_server_record(kGatePatience);
  if (recorded && !recorded->stopping) {
    recorded->stopping = true;
    (void)write_llama_server_record(*recorded);
  }
  bool stopped = false;
  if (child) {
    child->kill_and_wait();
    stopped = true;
  }
  if (recorded) {
    if (end_recorded_llama_server(*recorded)) stopped = true;
    remove_llama_server_record_of(*recorded);
  }
  if (!stopped) return std::string("No embedded llama-server was running.");
  print_line("[Model Manager] Stopped embedded llama-server process.");
  return std::string("Embedded llama-server stopped.");
}

// Stops the folder's engine under the folder's lock; the caller holds `lifecycle`.
Result<std::string> stop_in_turn(ChildSlot& slot, std::chrono::milliseconds wait) {
  auto folder = take_engine_folder_lock(wait);
  if (!folder) return fail(folder.error());
  return stop_locked(slot);
}

void record_failure(ChildSlot& slot, const std::shared_ptr<LlamaServerStart>& start, std::string failure) {
  start->finish(LlamaServerStart::Phase::Failed, std::move(failure));
  std::lock_guard lock(slot.mutex);
  slot.last_failed = start;
}

// A watched engine has ended. Stopped or replaced by someone (its record names it no more): its waiters
// are told so. Ended by itself: that is the start's failure, and its record goes.
void engine_ended(ChildSlot& slot, const std::shared_ptr<LlamaServerStart>& start, const LlamaServerRecord& engine,
                  const std::optional<ExitStatus>& status) {
  // Judged under the folder's lock: a process that stops the engine holds it from the kill until the
  // record is gone, so an engine it stopped is never taken for one that failed.
  const auto folder = take_engine_folder_lock(kShortFolderTurnWait);
  const auto recorded = folder ? read_llama_server_record() : std::nullopt;
  if (!recorded || !recorded->same_engine(engine) || recorded->stopping) {
    start->finish(LlamaServerStart::Phase::Failed, kStoppedBeforeReady, true);
    return;
  }
  remove_llama_server_record_of(engine);
  const std::string how = status ? fmt::format(" ({})", exit_text(*status)) : std::string();
  record_failure(slot, start,
                 start->state().listening
                     ? fmt::format("llama-server exited while loading its model{}.", how)
                     : fmt::format("llama-server exited before listening on :{}{}.", llama_server_port(), how));
}

// Follows one start until its model has loaded, its engine has ended, it was replaced, or its time is
// up. `owner`: this process started the engine or took it over; then it records the model as the
// active one once the port opens, and ends the engine when its time is up. A process that only follows
// another's start takes it over when that one has ended.
void watch_start(std::shared_ptr<LlamaServerStart> start, LlamaServerRecord engine, bool owner) {
  auto& slot = LLAMA_CHILD();
  const uint16_t port = llama_server_port();
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    {
      std::unique_lock lock(slot.mutex);
      if (slot.start != start) return;  // stopped or replaced; the stop has told the waiters
      std::optional<ExitStatus> status;
      bool ended = false;
      if (slot.child) {
        status = slot.child->try_wait();
        ended = status.has_value();
      } else {
        ended = !process_runs(engine.pid, engine.start_ticks);
      }
      if (ended) {
        clear_view_locked(slot);
        lock.unlock();
        engine_ended(slot, start, engine, status);
        return;
      }
    }
    if (!owner) {
      const auto recorded = read_llama_server_record();
      if (recorded && recorded->same_engine(engine) && !starter_runs(*recorded)) owner = take_over(engine, nullptr);
    }
    if (is_port_listening(port)) {
      if (!start->state().listening) {
        if (owner) (void)set_stored_active_model(start->inputs.model_id);
        start->mark_listening();
      }
      if (engine_serves(port)) {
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
        // Another process's start is theirs to end: this one only stops waiting for it.
        if (still_ours && !owner) clear_view_locked(slot);
      }
      if (still_ours && owner) (void)stop_in_turn(slot, kShortFolderTurnWait);
      return;
    }
  }
}

// This process uses the folder's engine: it counts among its users until it ends, unloads it when the
// folder has been idle, and at its end stops it unless another process still uses it.
void use_folder_engine() {
  (void)register_engine_user();
  ensure_idle_eviction_watcher();
  stop_llama_server_at_process_end();
}

// The inputs that describe a recorded engine: those of `model_id` when it names the engine's model
// file, else only what the record says.
StartInputs inputs_of(const LlamaServerRecord& engine, std::string_view model_id) {
  if (auto inputs = gather_start_inputs(model_id); inputs && inputs->model_path == engine.model_path) return *inputs;
  return StartInputs{.model_id = engine.model_id,
                     .filename = fs::path(engine.model_path).filename().string(),
                     .model_path = engine.model_path};
}

// The view of `engine` (the folder's, started by another process or left by one that ended), made when
// this process does not follow it yet; watched while it loads. `held`: the folder's lock, when held.
std::shared_ptr<const LlamaServerStart> follow_locked_or_not(const LlamaServerRecord& engine, StartInputs inputs,
                                                             const EngineFolderLock* held) {
  auto& slot = LLAMA_CHILD();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.start && slot.engine && slot.engine->same_engine(engine)) return slot.start;
  }
  use_folder_engine();
  const bool owner = !starter_runs(engine) && take_over(engine, held);
  const bool serves = engine_serves(llama_server_port());
  auto start = std::make_shared<LlamaServerStart>(std::move(inputs), StartReason::OnDemand,
                                                  Clock::now() + llama_server_load_limit());
  std::shared_ptr<LlamaServerStart> replaced;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.start && slot.engine && slot.engine->same_engine(engine)) return slot.start;
    // A view of an engine that is the folder's no more. Its watcher ends without a word once the view
    // has changed, so the requests still waiting for that load are told here, and go on to this one.
    replaced = slot.start;
    clear_view_locked(slot);
    start->mark_spawned();
    if (serves) {
      start->mark_listening();
      start->finish(LlamaServerStart::Phase::Ready);
    }
    slot.engine = engine;
    slot.start = start;
  }
  if (replaced) replaced->finish(LlamaServerStart::Phase::Failed, kStoppedBeforeReady, true);
  touch_inference_activity();
  if (!serves) std::thread(watch_start, start, engine, owner).detach();
  return start;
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
  // The engine may serve on after this process has ended (for the folder's other processes): it holds
  // none of our streams, and its log comes to us through pipes while we run.
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  options.ignore_broken_pipe = true;
  // Recorded before it may run: a kill of this process at any moment leaves no engine unrecorded.
  options.start_gate = true;
  const auto failed_start = [&](std::string failure) -> Result<std::shared_ptr<const LlamaServerStart>> {
    auto failed = std::make_shared<LlamaServerStart>(inputs, reason, Clock::now());
    record_failure(slot, failed, failure);
    return fail(std::move(failure));
  };
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return failed_start(fmt::format("Failed to spawn llama-server: {}", spawned.error()));
  const auto ticks = process_start_ticks(spawned->pid());
  LlamaServerRecord record = starter_of_this_process(LlamaServerRecord{.pid = spawned->pid(),
                                                                       .port = port,
                                                                       .start_ticks = ticks.value_or(0),
                                                                       .model_id = inputs.model_id,
                                                                       .model_path = inputs.model_path.string()});
  const Result<void> written = ticks ? write_llama_server_record(record) : fail("it ended at once");
  if (!written) {
    spawned->kill_and_wait();
    return failed_start(
        fmt::format("llama-server was not started: its record could not be written ({}).", written.error()));
  }
  if (auto opened = spawned->open_start_gate(); !opened) {
    remove_llama_server_record_of(record);
    return failed_start(fmt::format("Failed to spawn llama-server: {}", opened.error()));
  }
  const auto [log, errors] = spawned->take_output_fds();
  pass_log_on(log, false);
  pass_log_on(errors, true);
  auto start = std::make_shared<LlamaServerStart>(inputs, reason, Clock::now() + llama_server_load_limit());
  start->mark_spawned();
  {
    std::lock_guard lock(slot.mutex);
    slot.child = std::move(*spawned);
    slot.engine = record;
    slot.start = start;
    slot.last_failed.reset();
  }
  touch_inference_activity();
  std::thread(watch_start, start, record, true).detach();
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

bool llama_server_answers() {
  return health_status(llama_server_port(), 5s).has_value();
}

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
  auto folder = take_engine_folder_lock(kFolderTurnWait);
  if (!folder) return fail(folder.error());
  use_folder_engine();
  // The folder's engine, whichever process started it: one start is shared by every process.
  if (const auto engine = settle_llama_server_record(kGatePatience)) {
    std::shared_ptr<const LlamaServerStart> running;
    {
      std::lock_guard lock(slot.mutex);
      if (slot.engine && slot.engine->same_engine(*engine)) running = slot.start;
    }
    if (!running || running != replacing) {
      // Another process's engine: its phase is what its /health says, and it was started on demand as
      // far as this process can tell.
      const auto phase = running ? running->phase()
                         : engine_serves(llama_server_port()) ? LlamaServerStart::Phase::Ready
                                                               : LlamaServerStart::Phase::Loading;
      const bool same_model = inputs && inputs->model_path == engine->model_path;
      const bool same = running ? inputs && inputs->same_start_as(running->inputs) : same_model;
      const bool started_on_demand = !running || running->reason == StartReason::OnDemand;
      const auto joined = [&]() -> std::shared_ptr<const LlamaServerStart> {
        return running ? running : follow_locked_or_not(*engine, inputs_of(*engine, model_id), &*folder);
      };
      // A request joins whatever is loading (perhaps the user's choice) or a ready engine of its model.
      // The user's start replaces what runs, except a request's start of the very same kind under way:
      // killing that would only begin the same load again.
      if (reason == StartReason::OnDemand &&
          (phase == LlamaServerStart::Phase::Loading || (phase == LlamaServerStart::Phase::Ready && same_model))) {
        return joined();
      }
      if (reason == StartReason::Command && started_on_demand && phase == LlamaServerStart::Phase::Loading && same) {
        return joined();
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
  std::optional<ChildProcess> dropped;  // killed (if it still runs) and reaped outside the lock
  std::lock_guard lock(slot.mutex);
  if (!slot.start) return nullptr;
  // A loading engine that ends is its watcher's to report.
  if (slot.start->phase() == LlamaServerStart::Phase::Loading) return slot.start;
  if (engine_runs_locked(slot)) {
    const auto recorded = read_llama_server_record();
    if (recorded && recorded->same_engine(*slot.engine)) return slot.start;
  }
  // Ended, or no longer the folder's engine (another process stopped or replaced it). A record naming
  // an engine that has ended is settled by the next start or stop, under the folder's lock.
  dropped = std::move(slot.child);
  clear_view_locked(slot);
  return nullptr;
}

std::shared_ptr<const LlamaServerStart> follow_llama_server(const LlamaServerRecord& engine, std::string_view model_id) {
  return follow_locked_or_not(engine, inputs_of(engine, model_id), nullptr);
}

std::shared_ptr<const LlamaServerStart> last_failed_llama_server_start() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lock(slot.mutex);
  return slot.last_failed;
}

Result<std::string> stop_llama_server() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lifecycle(slot.lifecycle);
  return stop_in_turn(slot, kFolderTurnWait);
}

void stop_llama_server_serving_other_than(const fs::path& model_path) {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lifecycle(slot.lifecycle);
  auto folder = take_engine_folder_lock(kFolderTurnWait);
  if (!folder) return;
  bool other = false;
  if (const auto engine = settle_llama_server_record(kGatePatience)) {
    other = engine->model_path != model_path.string();
  } else {
    std::lock_guard lock(slot.mutex);
    other = slot.child && slot.start && slot.start->inputs.model_path != model_path;
  }
  if (other) (void)stop_locked(slot);
}

bool unload_idle_llama_server(const std::function<bool()>& still_idle, const std::function<void()>& announce) {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lifecycle(slot.lifecycle);
  if (slot.closed) return false;
  auto folder = take_engine_folder_lock(kShortFolderTurnWait);
  if (!folder) return false;
  // No turn runs in any process on the folder, and none begins before the engine is gone.
  const auto turns = hold_idle_turns();
  if (!turns || !still_idle()) return false;
  const auto engine = settle_llama_server_record(kGatePatience);
  if (!engine && !llama_child_present()) return false;
  // Another process's start still loading is not idle either.
  if (engine && !engine_serves(llama_server_port())) return false;
  announce();
  (void)stop_locked(slot);
  return true;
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
      // While another process starts or stops the engine, it is theirs.
      auto folder = take_engine_folder_lock(kShortFolderTurnWait);
      if (!folder) return;
      const size_t others = other_engine_users(*folder);
      unregister_engine_user(*folder);
      // The engine serves on for the other processes that use it; the last one to end stops it.
      if (others == 0) (void)stop_locked(slot);
    });
  });
}

}  // namespace quorvane::inference

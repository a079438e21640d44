#include "inference/llama_server_process.h"

#include <fmt/format.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/os_error.h"
#include "common/output.h"
#include "common/process.h"
#include "common/text.h"
#include "common/http_client.h"
#include "inference/engine_ports.h"
#include "inference/idle_unload.h"
#include "inference/inference_activity.h"
#include "inference/model_files.h"
#include "inference/runtime_memory.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

struct ChildSlot {
  std::mutex mutex;
  std::optional<ChildProcess> child;
  // Starts are serialised, so a replaced child can never be left running unmanaged.
  std::mutex start_mutex;
};

// Never destroyed: the child outlives the application on purpose.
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

}  // namespace

std::optional<fs::path> find_llama_server_binary() {
  std::error_code error;
  if (const fs::path candidate = get_bin_dir() / "llama-server"; fs::exists(candidate, error)) return candidate;
  if (const auto dir = own_executable_dir()) {
    if (const fs::path candidate = *dir / "llama-server"; fs::exists(candidate, error)) return candidate;
  }
  return which_llama_server();
}

bool is_port_listening(uint16_t port) { return tcp_port_answers("127.0.0.1", port, 400ms); }

bool llama_child_present() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lock(slot.mutex);
  return slot.child.has_value();
}

void wait_while_llama_server_loads(std::chrono::milliseconds limit) {
  constexpr unsigned kLoading = 503;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (llama_child_present()) {
    const auto health = http_request(HttpRequest{.port = llama_server_port(), .target = "/health", .total_timeout = 2s});
    if (!health || health->status != kLoading || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(250ms);
  }
}

Result<std::string> stop_llama_server() {
  auto& slot = LLAMA_CHILD();
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return std::string("No embedded llama-server was running.");
  std::optional<ChildProcess> child = std::move(slot.child);
  slot.child.reset();
  child->kill_and_wait();
  print_line("[Model Manager] Stopped embedded llama-server process.");
  return std::string("Embedded llama-server stopped.");
}

Result<std::string> start_llama_server(std::string_view model_id) {
  auto& slot = LLAMA_CHILD();
  std::lock_guard start_lock(slot.start_mutex);
  (void)stop_llama_server();

  const fs::path models_dir = get_models_dir();
  auto filename = resolve_model_filename(model_id, false);
  if (!filename) return fail(filename.error());
  const fs::path model_path = models_dir / *filename;
  std::error_code error;
  if (!fs::exists(model_path, error)) {
    return fail(fmt::format("Model file '{}' is not installed in {}. Please download it first.", *filename,
                            decode_utf8_lossy(models_dir.string())));
  }
  const auto binary = find_llama_server_binary();
  if (!binary) {
    return fail(
        "llama-server binary was not found. Please install or place llama-server.exe in "
        "%LOCALAPPDATA%\\Quorvane\\bin");
  }
  const uint16_t port = llama_server_port();
  // Another program on the port would answer our readiness probe: never report its start as ours.
  if (is_port_listening(port)) {
    return fail(fmt::format("Another program is already listening on 127.0.0.1:{}; llama-server was not started.",
                            port));
  }

  const RuntimeMemoryConfig config = get_runtime_memory_config();
  const std::string ngl = gpu_layers_word(config.gpu_layers);
  const std::string model_text = decode_utf8_lossy(model_path.string());
  print_line(fmt::format("[Model Manager] Starting embedded llama-server ({}, ctx={}, kv={}, ngl={})", model_text,
                         config.context_size, config.kv_cache_precision, ngl));
  ProcessOptions options;
  options.argv = {binary->string(), "-m", model_path.string(), "--port", std::to_string(port), "--host",
                  "127.0.0.1", "--ctx-size", std::to_string(config.context_size), "--cache-type-k",
                  config.kv_cache_precision, "--cache-type-v", config.kv_cache_precision, "-ngl", ngl, "-t", "4"};
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Inherit;
  options.stderr_mode = Stdio::Inherit;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return fail(fmt::format("Failed to spawn llama-server: {}", spawned.error()));
  {
    std::lock_guard lock(slot.mutex);
    slot.child = std::move(*spawned);
  }
  touch_inference_activity();
  ensure_idle_eviction_watcher();

  for (int attempt = 0; attempt < 15; ++attempt) {
    std::this_thread::sleep_for(200ms);
    if (is_port_listening(port)) {
      (void)set_stored_active_model(model_id);
      return fmt::format("Embedded llama-server started on :{} with '{}' (ctx={}, kv={})", port, *filename,
                         config.context_size, config.kv_cache_precision);
    }
    std::lock_guard lock(slot.mutex);
    if (!slot.child) break;  // stopped meanwhile
    if (const auto status = slot.child->try_wait()) {
      // It died before listening (bad model file, port taken): say so instead of "initializing".
      slot.child.reset();
      const std::string how = status->exited ? fmt::format("exit status {}", status->code)
                                             : fmt::format("signal {}", status->signal);
      return fail(fmt::format("llama-server exited before listening on :{} ({}).", port, how));
    }
  }
  return std::string("llama-server process spawned. Initializing memory-mapped weights...");
}

}  // namespace quorvane::inference

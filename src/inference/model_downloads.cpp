#include "inference/model_downloads.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/endpoints.h"
#include "common/os_error.h"
#include "common/output.h"
#include "common/process.h"
#include "common/runtime.h"
#include "common/text.h"
#include "inference/curl_program.h"
#include "inference/engine_ports.h"
#include "inference/llama_server_process.h"
#include "inference/model_catalogue.h"
#include "inference/model_files.h"
#include "inference/ollama_client.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr uint64_t kSmallestModelFile = 1048576;

// Each id's progress, once it failed why (when the reason is more than the file check's verdict), and
// whether a task is working on it: one model has one download at a time.
struct Download {
  float progress = 0.0f;
  std::optional<std::string> failure;
  bool running = false;
};

struct ProgressMap {
  std::mutex mutex;
  std::map<std::string, Download, std::less<>> downloads;
};

ProgressMap& get_download_map() {
  static ProgressMap map;
  return map;
}

// Marks the id as requested and taken by a new task; false when a task already runs for it.
bool claim_download(std::string_view model_id) {
  auto& map = get_download_map();
  std::lock_guard lock(map.mutex);
  Download& entry = map.downloads[std::string(model_id)];
  if (entry.running) return false;
  entry = Download{.progress = 0.02f, .running = true};
  return true;
}

// Ends the id's task: installed, or failed with its reason (stored with the -1, so a reader never sees
// one without the other).
void finish_download(std::string_view model_id, float progress, std::optional<std::string> why = std::nullopt) {
  auto& map = get_download_map();
  std::lock_guard lock(map.mutex);
  map.downloads.insert_or_assign(std::string(model_id), Download{.progress = progress, .failure = std::move(why)});
}

void fail_download(std::string_view model_id, std::optional<std::string> why) {
  finish_download(model_id, -1.0f, std::move(why));
}

struct FileDownload {
  std::string model_id;
  std::optional<std::string> url;
  fs::path final_path;
  fs::path temporary_path;
  uint64_t expected_size = 1;
};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A complete model file is at least 1 MiB and starts with the GGUF magic.
bool looks_like_gguf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size < kSmallestModelFile) return false;
  char magic[4] = {};
  if (!file.read(magic, sizeof magic)) return false;
  return std::string_view(magic, sizeof magic) == "GGUF";
}

float running_fraction(const fs::path& temporary_path, uint64_t expected_size) {
  std::error_code error;
  const auto size = fs::file_size(temporary_path, error);
  const double fraction = error ? 0.0 : static_cast<double>(size) / static_cast<double>(expected_size);
  return static_cast<float>(std::clamp(fraction, 0.02, 0.98));
}

// Everything left to read on `fd` (a pipe whose writer has exited).
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

void run_file_download(const FileDownload& download) {
  const auto failed = [&](std::string_view why) {
    print_error_line(fmt::format("[Model Manager] Download of '{}' failed: {}", download.model_id, why));
    fail_download(download.model_id, std::string(why));
  };
  if (!download.url || !is_http_url(*download.url)) return failed("the catalogue gives no http(s) address");
  remove_quietly(download.temporary_path);
  // A server that stops sending but keeps the connection open fails the attempt after the stall time.
  const auto stall_seconds = std::max<unsigned>(endpoints::number<unsigned>(endpoints::kDownloadStallSeconds, 30), 1);
  ProcessOptions options;
  // Silent but for its errors: their few lines stay in the pipe until curl has ended.
  options.argv = {"curl", "-fsSL", "--retry", "2", "--connect-timeout", "15", "--speed-limit", "1", "--speed-time",
                  std::to_string(stall_seconds), "-o", decode_utf8_lossy(download.temporary_path.string()),
                  *download.url};
  options.extra_env = curl_environment();
  // curl ends with us, also when we are killed: nothing goes on writing the temporary file unseen.
  options.end_with_application = true;
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Inherit;
  options.stderr_mode = Stdio::Pipe;
  auto curl = ChildProcess::spawn(options);
  if (!curl) return failed(fmt::format("curl could not be started: {}", curl.error()));
  for (;;) {
    std::this_thread::sleep_for(300ms);
    std::error_code error;
    if (fs::exists(download.temporary_path, error)) {
      update_download_progress(download.model_id, running_fraction(download.temporary_path, download.expected_size));
    }
    const auto status = curl->try_wait();
    if (!status) continue;
    if (auto fetch_failed = curl_failure(*status, false, drain(curl->stderr_fd()))) {
      remove_quietly(download.temporary_path);
      return failed(*fetch_failed);
    }
    break;
  }
  if (!looks_like_gguf(download.temporary_path)) {
    remove_quietly(download.temporary_path);
    print_error_line(fmt::format("[Model Manager] Invalid or incomplete GGUF download for '{}'", download.model_id));
    // The file check's verdict is the page's own text: no reason of its own.
    return fail_download(download.model_id, std::nullopt);
  }
  std::error_code error;
  fs::rename(download.temporary_path, download.final_path, error);
  if (error) {
    const std::string final_path = decode_utf8_lossy(download.final_path.string());
    const std::string reason = os_error_text(error.value());
    print_error_line(fmt::format("[Model Manager] Failed finalizing {}: {}", final_path, reason));
    remove_quietly(download.temporary_path);
    return fail_download(download.model_id, fmt::format("the file could not be moved to {}: {}", final_path, reason));
  }
  finish_download(download.model_id, 1.0f);
  print_line(fmt::format("[Model Manager] Streamed & verified GGUF '{}' -> {}", download.model_id,
                         decode_utf8_lossy(download.final_path.string())));
}

void run_ollama_pull(const std::string& model_id) {
  const uint16_t port = ollama_port();
  if (!is_port_listening(port)) {
    print_error_line(fmt::format("[Model Manager] Ollama daemon not listening on :{} for '{}'", port, model_id));
    return fail_download(model_id, fmt::format("the Ollama daemon is not listening on :{}", port));
  }
  const std::string name = ollama_pull_name(model_id);
  print_line(fmt::format("[Model Manager] Triggering Ollama /api/pull for '{}'...", name));
  Json body = Json::object();
  body["name"] = name;
  body["stream"] = false;
  auto pulled = run_program({"curl", "-fsS", "--max-time", "1800", "-H", "Content-Type: application/json", "-d",
                             dump_json(body), fmt::format("http://127.0.0.1:{}/api/pull", port)},
                            RunOptions{.time_limit = 1810s, .extra_env = curl_environment()});
  if (!pulled) return fail_download(model_id, fmt::format("curl could not be started: {}", pulled.error()));
  if (auto failed = curl_failure(pulled->status, pulled->timed_out, pulled->stderr_text)) {
    return fail_download(model_id, fmt::format("the Ollama pull failed: {}", *failed));
  }
  finish_download(model_id, 1.0f);
}

// Runs a download task; one that ends by an exception still ends its download, which would otherwise
// count as running for ever (and every later request would join it).
template <typename Task>
void end_even_on_exception(const std::string& model_id, Task&& task) {
  try {
    task();
  } catch (const std::exception& error) {
    fail_download(model_id, fmt::format("the download task failed: {}", error.what()));
  }
}

}  // namespace

void update_download_progress(std::string_view model_id, float progress) {
  auto& map = get_download_map();
  std::lock_guard lock(map.mutex);
  Download& entry = map.downloads[std::string(model_id)];
  entry.progress = progress;
  entry.failure.reset();
}

float get_download_progress(std::string_view model_id) {
  auto& map = get_download_map();
  std::lock_guard lock(map.mutex);
  const auto found = map.downloads.find(model_id);
  return found == map.downloads.end() ? 0.0f : found->second.progress;
}

std::optional<std::string> get_download_failure(std::string_view model_id) {
  auto& map = get_download_map();
  std::lock_guard lock(map.mutex);
  const auto found = map.downloads.find(model_id);
  return found == map.downloads.end() ? std::nullopt : found->second.failure;
}

Result<std::string> download_or_install_model(std::string_view model_id) {
  // An unknown id starts nothing, so nothing about it is recorded: its progress stays "never requested".
  const auto rows = get_curated_presets();
  const auto row = std::ranges::find_if(rows, [&](const ModelInfo& entry) { return entry.id == model_id; });
  if (row == rows.end()) return fail(fmt::format("Unknown model preset '{}'", model_id));
  std::string initiated = fmt::format("Streaming download of '{}' initiated. Monitor progress in Settings.", row->name);
  // A second request while the model downloads joins that download: a second curl would write the
  // same temporary file and move it into place under the first one.
  if (!claim_download(model_id)) return initiated;

  const fs::path models_dir = get_models_dir();
  const std::string file_name = row->filename.value_or(fmt::format("{}.gguf", model_id));
  if (row->source == "ollama") {
    Runtime::instance().spawn_blocking([id = std::string(model_id)] {
      end_even_on_exception(id, [&] { run_ollama_pull(id); });
    });
  } else {
    FileDownload download{.model_id = std::string(model_id),
                          .url = row->download_url,
                          .final_path = models_dir / file_name,
                          .temporary_path = models_dir / (file_name + ".part"),
                          .expected_size = std::max<uint64_t>(row->size_bytes, 1)};
    Runtime::instance().spawn_blocking([download = std::move(download)] {
      end_even_on_exception(download.model_id, [&] { run_file_download(download); });
    });
  }
  return initiated;
}

}  // namespace quorvane::inference

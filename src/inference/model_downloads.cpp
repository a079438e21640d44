#include "inference/model_downloads.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/endpoints.h"
#include "common/disk_full.h"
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
#include "inference/partial_download.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// Each id's progress, once it failed why, and whether a task is working on it: one model has one
// download at a time.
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

void fail_download(std::string_view model_id, std::string why) {
  finish_download(model_id, -1.0f, std::move(why));
}

// A download that failed before its file was checked: the log and the page are told why.
void report_failure(std::string_view model_id, std::string why) {
  print_error_line(fmt::format("[Model Manager] Download of '{}' failed: {}", model_id, why));
  fail_download(model_id, std::move(why));
}

struct FileDownload {
  std::string model_id;
  std::optional<std::string> url;
  fs::path final_path;
  fs::path temporary_path;
  uint64_t expected_size = 1;
};

float running_fraction(uint64_t size, uint64_t expected_size) {
  const double fraction = static_cast<double>(size) / static_cast<double>(expected_size);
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

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = 300ms;

// How long a download may go without a byte arriving: the setting, at least a second.
std::chrono::seconds stall_limit() {
  return std::chrono::seconds(std::max<unsigned>(endpoints::number<unsigned>(endpoints::kDownloadStallSeconds, 30), 1));
}

// Fetches the whole file into the partial file, whose lock we hold, in up to three attempts: a failed
// attempt that is worth another resumes where it stopped. The stall limit counts from the last byte
// that arrived, over all attempts and the pauses between them, so a server that goes silent ends the
// download once, within the limit. The answer is the size the file must have.
Result<uint64_t> fetch_into(PartialDownload& partial, const FileDownload& download) {
  const auto stall = stall_limit();
  if (auto emptied = partial.restart(); !emptied) return fail(emptied.error());
  uint64_t seen = 0;
  auto last_arrival = Clock::now();
  std::optional<std::string> last_failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      const auto pause = std::chrono::seconds(attempt);  // 1 s, then 2 s, as curl's own retries wait
      if (Clock::now() + pause - last_arrival >= stall) break;
      std::this_thread::sleep_for(pause);
    }
    const uint64_t offset = partial.size();
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(stall - (Clock::now() - last_arrival));
    ProcessOptions options;
    options.argv = curl_fetch_arguments(*download.url, offset,
                                        static_cast<unsigned>(std::clamp<int64_t>(left.count(), 1, 15)));
    options.extra_env = curl_environment();
    // curl ends with us, also when we are killed: nothing goes on writing the partial file unseen
    // (and its copy of the file's descriptor, which holds the lock, goes with it).
    options.end_with_application = true;
    options.stdin_mode = Stdio::Null;
    options.stdout_descriptor = partial.fd();
    options.stderr_mode = Stdio::Pipe;  // its few error lines stay in the pipe until it has ended
    auto curl = ChildProcess::spawn(options);
    if (!curl) return fail(fmt::format("curl could not be started: {}", curl.error()));
    std::optional<ExitStatus> status;
    while (!status) {
      std::this_thread::sleep_for(kPollInterval);
      if (const uint64_t size = partial.size(); size > seen) {
        seen = size;
        last_arrival = Clock::now();
        update_download_progress(download.model_id, running_fraction(size, download.expected_size));
      }
      status = curl->try_wait();
      if (!status && Clock::now() - last_arrival >= stall) {
        curl->kill_and_wait();
        return fail(fmt::format("the download stalled: nothing arrived for {} s", stall.count()));
      }
    }
    std::string errors = drain(curl->stderr_fd());
    const auto report = take_transfer_report(errors);
    const auto failed = curl_failure(*status, false, errors);
    if (!failed) {
      if (!report) return fail(std::string("curl did not report the transfer it made"));
      return offset + report->bytes;
    }
    if (status->exited && status->code == kCurlWriteError && file_system_full(partial.fd())) {
      return fail(disk_full_text(partial.path().parent_path(), *failed));
    }
    last_failure = *failed;
    const bool range_refused = offset > 0 && report && report->http_status == 416;
    if ((status->exited && status->code == kCurlCannotResume) || range_refused) {
      // The server sends the whole file or nothing: the next attempt starts again from byte 0.
      if (auto emptied = partial.restart(); !emptied) return fail(emptied.error());
      continue;
    }
    if (!worth_another_attempt(*status, report)) break;
  }
  return fail(*last_failure);
}

// Downloads into the partial file, whose lock we hold, checks the file and moves it into place.
void download_into(PartialDownload& partial, const FileDownload& download) {
  const auto whole_size = fetch_into(partial, download);
  if (!whole_size) {
    partial.remove();
    return report_failure(download.model_id, whole_size.error());
  }
  if (auto checked = partial.check_model_file(*whole_size); !checked) {
    partial.remove();
    print_error_line(fmt::format("[Model Manager] Invalid or incomplete GGUF download for '{}'", download.model_id));
    return fail_download(download.model_id, checked.error());
  }
  const std::string final_path = decode_utf8_lossy(download.final_path.string());
  if (auto installed = partial.install(download.final_path); !installed) {
    print_error_line(fmt::format("[Model Manager] Failed finalizing {}: {}", final_path, installed.error()));
    partial.remove();
    return fail_download(download.model_id,
                         fmt::format("the file could not be moved to {}: {}", final_path, installed.error()));
  }
  finish_download(download.model_id, 1.0f);
  print_line(fmt::format("[Model Manager] Streamed & verified GGUF '{}' -> {}", download.model_id, final_path));
}

// How another process's download of the model ended, seen by one that followed it.
enum class Followed { Installed, TakenOver, Failed, Gone };

// Follows the download that holds the partial file's lock, its progress read from the file's size,
// until the lock is free. A download that stays silent beyond the stall limit (and the few seconds its
// own process takes to give up) is not waited for any longer.
Followed follow(PartialDownload& partial, const FileDownload& download) {
  const auto patience = stall_limit() + 5s;
  uint64_t seen = partial.size();
  auto last_arrival = Clock::now();
  while (!partial.try_lock()) {
    if (const uint64_t size = partial.size(); size > seen) {
      seen = size;
      last_arrival = Clock::now();
    }
    update_download_progress(download.model_id, running_fraction(seen, download.expected_size));
    if (Clock::now() - last_arrival >= patience) {
      report_failure(download.model_id, fmt::format("the download in another process stalled: nothing arrived for {} s",
                                                    stall_limit().count()));
      return Followed::Failed;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  switch (partial.place(download.final_path)) {
    case PartialDownload::Place::Partial:
      return Followed::TakenOver;  // its process ended before the download did
    case PartialDownload::Place::Elsewhere:
      return Followed::Gone;  // that download failed and removed it
    case PartialDownload::Place::Installed:
      break;
  }
  const std::string final_path = decode_utf8_lossy(download.final_path.string());
  if (auto checked = partial.check_model_file(std::nullopt); !checked) {
    print_error_line(fmt::format("[Model Manager] Invalid or incomplete GGUF download for '{}'", download.model_id));
    fail_download(download.model_id, checked.error());
    return Followed::Failed;
  }
  finish_download(download.model_id, 1.0f);
  print_line(fmt::format("[Model Manager] GGUF '{}' downloaded by another process and verified -> {}", download.model_id,
                         final_path));
  return Followed::Installed;
}

// One download of a model at a time across the processes on the data folder: the holder of the partial
// file's lock downloads, a later ask follows it (and takes over what it leaves unfinished).
void run_file_download(const FileDownload& download) {
  const auto failed = [&](std::string why) { report_failure(download.model_id, std::move(why)); };
  if (!download.url || !is_http_url(*download.url)) return failed("the catalogue gives no http(s) address");
  // Each round opens the partial file anew: a download that ended meanwhile leaves another file (or
  // none) under its name. Rounds end when we download, or a download we followed ended.
  for (int round = 0; round < 8; ++round) {
    auto partial = PartialDownload::open(download.temporary_path);
    if (!partial) return failed(partial.error());
    if (partial->try_lock()) {
      if (partial->place(download.final_path) == PartialDownload::Place::Partial) return download_into(*partial, download);
      continue;
    }
    switch (follow(*partial, download)) {
      case Followed::TakenOver:
        return download_into(*partial, download);
      case Followed::Gone:
        continue;
      case Followed::Installed:
      case Followed::Failed:
        return;
    }
  }
  failed("the partial file kept changing hands between other downloads");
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

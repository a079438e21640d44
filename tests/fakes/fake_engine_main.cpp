// The engine stand-in as a program, for scripts (client-library tests, benchmarks) and as a stand-in
// llama-server: given llama-server's command line (-m MODEL --port N ...) it appends {"pid", "argv"} as
// one JSON line to $QUORVANE_FAKE_ENGINE_ARGV_FILE (when set) and serves on that port. A start that
// takes its time or fails is played through the environment (a test says when by creating a file):
//   QUORVANE_FAKE_ENGINE_LISTEN_WHEN=FILE   listens only once FILE exists
//   QUORVANE_FAKE_ENGINE_LOADED_WHEN=FILE   answers 503 "Loading model" until FILE exists
//   QUORVANE_FAKE_ENGINE_REPLY_WHEN=FILE    holds chat completions unanswered until FILE exists
//   QUORVANE_FAKE_ENGINE_LOAD_MS=N          answers 503 "Loading model" for N ms after it started
//   QUORVANE_FAKE_ENGINE_REPLY_MS=N         answers each chat completion N ms after it came
//   QUORVANE_FAKE_ENGINE_EXIT_STATUS=N      exits with status N instead of serving
//
//   quorvane-fake-engine [--port N] [--reply TEXT] [--stream-events N] [--stream-gap-ms N]
//                        [--stamp-events] [--content-length] [--threads N]
// Prints "PORT=<port>" once listening, then serves until killed.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "fakes/engine_standin.h"

namespace {

// Blocks until `file` exists, woken by the kernel each time an entry appears in its folder (the watch
// is in place before the first look, so a file made in between is not missed).
void wait_until_exists(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    std::perror("quorvane-fake-engine: watching for the listen file");
    std::exit(2);
  }
  alignas(inotify_event) char events[4096];
  while (!std::filesystem::exists(file)) {
    if (::read(watch, events, sizeof events) < 0 && errno != EINTR) {
      std::perror("quorvane-fake-engine: waiting for the listen file");
      std::exit(2);
    }
  }
  ::close(watch);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  quorvane::fakes::EngineOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--port" && has_value) {
      options.port = static_cast<uint16_t>(std::stoul(args[++i]));
    } else if (arg == "--reply" && has_value) {
      options.reply = args[++i];
    } else if (arg == "--stream-events" && has_value) {
      options.stream_events = std::stoi(args[++i]);
    } else if (arg == "--stream-gap-ms" && has_value) {
      options.stream_gap = std::chrono::milliseconds(std::stoi(args[++i]));
    } else if (arg == "--threads" && has_value) {
      options.threads = static_cast<unsigned>(std::stoul(args[++i]));
    } else if (arg == "--stamp-events") {
      options.stamp_events = true;
    } else if (arg == "--content-length") {
      options.chunked_replies = false;
    }
  }
  const auto setting = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  if (const std::string record = setting("QUORVANE_FAKE_ENGINE_ARGV_FILE"); !record.empty()) {
    quorvane::Json line = quorvane::Json::object();
    line["pid"] = ::getpid();
    line["argv"] = args;
    std::ofstream(record, std::ios::app) << quorvane::dump_json(line) << '\n';
  }
  if (const std::string status = setting("QUORVANE_FAKE_ENGINE_EXIT_STATUS"); !status.empty()) {
    return std::stoi(status);
  }
  if (const std::string file = setting("QUORVANE_FAKE_ENGINE_LISTEN_WHEN"); !file.empty()) {
    wait_until_exists(file);
  }
  options.loaded_when = setting("QUORVANE_FAKE_ENGINE_LOADED_WHEN");
  options.reply_when = setting("QUORVANE_FAKE_ENGINE_REPLY_WHEN");
  if (const std::string load = setting("QUORVANE_FAKE_ENGINE_LOAD_MS"); !load.empty()) {
    options.load_time = std::chrono::milliseconds(std::stoll(load));
  }
  if (const std::string delay = setting("QUORVANE_FAKE_ENGINE_REPLY_MS"); !delay.empty()) {
    options.reply_delay = std::chrono::milliseconds(std::stoll(delay));
  }
  quorvane::fakes::EngineStandIn engine(options);
  std::printf("PORT=%u\n", static_cast<unsigned>(engine.port()));
  std::fflush(stdout);
  for (;;) ::pause();
}

// The engine stand-in as a program, for scripts (client-library tests, benchmarks) and as a stand-in
// llama-server: given llama-server's command line (-m MODEL --port N ...) it appends {"pid", "argv"} as
// one JSON line to $QUORVANE_FAKE_ENGINE_ARGV_FILE (when set) and serves on that port.
//
//   quorvane-fake-engine [--port N] [--reply TEXT] [--stream-events N] [--stream-gap-ms N]
//                        [--stamp-events] [--content-length] [--threads N]
// Prints "PORT=<port>" once listening, then serves until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "fakes/engine_standin.h"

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
  if (const char* record = std::getenv("QUORVANE_FAKE_ENGINE_ARGV_FILE"); record != nullptr && *record != '\0') {
    quorvane::Json line = quorvane::Json::object();
    line["pid"] = ::getpid();
    line["argv"] = args;
    std::ofstream(record, std::ios::app) << quorvane::dump_json(line) << '\n';
  }
  quorvane::fakes::EngineStandIn engine(options);
  std::printf("PORT=%u\n", static_cast<unsigned>(engine.port()));
  std::fflush(stdout);
  for (;;) ::pause();
}

#pragma once
// The llama-server this application started, recorded in the data folder while it runs, so that a
// later run recognises one that an earlier run left on the port (ended by a crash or a kill) and can
// end it, and never mistakes another program's server (or a process that reused the pid) for ours.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::inference {

struct LlamaServerRecord {
  pid_t pid = 0;
  uint16_t port = 0;
  uint64_t start_ticks = 0;  // the process's start time (clock ticks after boot)
  std::string model_id;
  std::string model_path;
};

// The start time of a running process; nullopt when it is gone or has ended (a zombie).
std::optional<uint64_t> process_start_ticks(pid_t pid);

// Writes the record whole (temporary file, flush, rename); false when it could not be written.
bool write_llama_server_record(const LlamaServerRecord& record);
void remove_llama_server_record();
// Removes the record only while it names `pid` (a later start may have written its own meanwhile).
void remove_llama_server_record_of(pid_t pid);
std::optional<LlamaServerRecord> read_llama_server_record();

// The record, when the process it names still runs and is that very llama-server: same start time,
// and a command line that gives our port and the recorded model.
std::optional<LlamaServerRecord> recorded_live_llama_server();

// Kills the recorded process (after checking once more that it is the one recorded) and waits, at
// most a few seconds, until it has ended.
void end_recorded_llama_server(const LlamaServerRecord& record);

}  // namespace quorvane::inference

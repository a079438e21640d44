#pragma once
// The data folder's llama-server, recorded in the folder while it runs: every process of the
// application on the folder finds it there (to use it, stop it or replace it), and a later run finds
// one that an earlier run left (ended by a crash or a kill). The record names the engine (pid and
// start time, so a process that reused the pid is never mistaken for it) and the process that started
// it or took it over. It is written before the engine may run its program, so no engine we start is
// ever unrecorded. Only an engine on the configured port is acted on: a record naming another port, or
// a process that is not llama-server with the recorded model on that port, is never touched.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace quorvane::inference {

struct LlamaServerRecord {
  pid_t pid = 0;
  uint16_t port = 0;
  uint64_t start_ticks = 0;  // the process's start time (clock ticks after boot)
  std::string model_id;
  std::string model_path;
  pid_t starter_pid = 0;  // the process of the application that started it or took it over
  uint64_t starter_start_ticks = 0;
  // A stop has begun: an end of the engine from here on is that stop's doing, not a failure of its
  // start (also when the process stopping it was killed before it could remove the record).
  bool stopping = false;

  bool same_engine(const LlamaServerRecord& other) const {
    return pid == other.pid && start_ticks == other.start_ticks;
  }
};

// The start time of a running process; nullopt when it is gone or has ended (a zombie).
std::optional<uint64_t> process_start_ticks(pid_t pid);

// Whether the process `pid` that started at `ticks` still runs.
bool process_runs(pid_t pid, uint64_t ticks);

// This process as a starter: its pid and start time.
LlamaServerRecord starter_of_this_process(LlamaServerRecord record);

// Whether the record's starter still runs.
bool starter_runs(const LlamaServerRecord& record);

// Writes the record whole (temporary file, flush, rename; temporary files a killed writer left are
// removed); the error is the operating system's text.
Result<void> write_llama_server_record(const LlamaServerRecord& record);
void remove_llama_server_record();
// Removes the record only while it names that engine (a later start may have written its own).
void remove_llama_server_record_of(const LlamaServerRecord& engine);
// The record as written, whatever it names; nullopt when missing or malformed (never following a link).
std::optional<LlamaServerRecord> read_llama_server_record();

// What a record names now.
enum class RecordedEngine {
  Gone,          // no process with that pid and start time
  Starting,      // our child still waiting at its start gate: it runs the recorded program next, or exits
  Running,       // that very llama-server: the recorded model on the configured port
  Unrecognised,  // it runs, on our port, but its command line is not the recorded one: it may be in the
                 // middle of an exec (a wrapper script that runs the program), or another program
  Foreign,       // another port, or a pid that can be none of ours: never ours to touch
};
RecordedEngine recorded_engine_state(const LlamaServerRecord& record);

// The record, when it names a live llama-server of ours on the configured port (not one at its
// gate). Reads only: for callers that merely look.
std::optional<LlamaServerRecord> recorded_live_llama_server();

// For callers that hold the folder's engine lock: the record settled. An engine at its start gate is
// waited for (at most `patience`) until it runs or has gone, one not recognised (between two execs) a
// moment; a record naming nothing that runs (or only a process at its gate that never went on) is
// removed, with the temporary files of killed writers. The engine when one of ours runs; a record
// naming something foreign stays, untouched.
std::optional<LlamaServerRecord> settle_llama_server_record(std::chrono::milliseconds patience);

// Kills the recorded process (after checking once more that it is ours: running, or at its gate; one
// between two execs is looked at again a few seconds) and waits, at most a few seconds, until it has
// ended. True when it was killed.
bool end_recorded_llama_server(const LlamaServerRecord& record);

}  // namespace quorvane::inference

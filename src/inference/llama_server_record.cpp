#include "inference/llama_server_record.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "common/data_dir.h"
#include "common/json.h"
#include "common/process.h"
#include "common/whole_file.h"
#include "inference/engine_ports.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// How long a stop waits for a killed engine to end.
constexpr int kEndWaitMs = 5000;
// Between two looks at an engine waiting at its start gate, or between two execs.
constexpr auto kGateLookInterval = 10ms;
// How long a live process on our port whose command line is not (yet) the recorded one is looked at
// again before it counts as another program: the moments between the execs of a wrapper script and
// its program.
constexpr auto kExecPatience = 2000ms;

fs::path record_file() { return get_data_dir() / "llama_server.json"; }

std::optional<std::string> proc_file(pid_t pid, const char* name) {
  return read_whole_file(fs::path("/proc") / std::to_string(pid) / name);
}

// The command line's arguments, split at their NUL bytes.
std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> arguments;
  const auto text = proc_file(pid, "cmdline");
  if (!text) return arguments;
  for (size_t start = 0; start < text->size();) {
    const size_t end = text->find('\0', start);
    arguments.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

bool has_option(const std::vector<std::string>& arguments, std::string_view option, std::string_view value) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == option && arguments[i + 1] == value) return true;
  }
  return false;
}

bool at_start_gate(pid_t pid) {
  const auto name = proc_file(pid, "comm");
  return name && (*name == kStartGateName || *name == std::string(kStartGateName) + "\n");
}

}  // namespace

std::optional<uint64_t> process_start_ticks(pid_t pid) {
  const auto stat = proc_file(pid, "stat");
  if (!stat) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so fields count from the
  // last ')'. The state is field 3, the start time field 22.
  const size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(name_end + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  constexpr size_t kState = 0;
  constexpr size_t kStartTime = 22 - 3;
  if (fields.size() <= kStartTime || fields[kState] == "Z" || fields[kState] == "X") return std::nullopt;
  uint64_t ticks = 0;
  const auto field = fields[kStartTime];
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

bool process_runs(pid_t pid, uint64_t ticks) {
  if (pid <= 1) return false;
  const auto started = process_start_ticks(pid);
  return started && *started == ticks;
}

LlamaServerRecord starter_of_this_process(LlamaServerRecord record) {
  record.starter_pid = ::getpid();
  record.starter_start_ticks = process_start_ticks(::getpid()).value_or(0);
  return record;
}

bool starter_runs(const LlamaServerRecord& record) {
  return process_runs(record.starter_pid, record.starter_start_ticks);
}

Result<void> write_llama_server_record(const LlamaServerRecord& record) {
  JsonMap json = JsonMap::object();
  json["pid"] = record.pid;
  json["port"] = record.port;
  json["start_ticks"] = record.start_ticks;
  json["model_id"] = record.model_id;
  json["model_path"] = record.model_path;
  json["starter_pid"] = record.starter_pid;
  json["starter_start_ticks"] = record.starter_start_ticks;
  if (record.stopping) json["stopping"] = true;
  return write_whole_file(record_file(), dump_json(json), 0600);
}

void remove_llama_server_record() {
  std::error_code ignored;
  fs::remove(record_file(), ignored);
}

void remove_llama_server_record_of(const LlamaServerRecord& engine) {
  if (const auto record = read_llama_server_record(); record && record->same_engine(engine)) {
    remove_llama_server_record();
  }
}

std::optional<LlamaServerRecord> read_llama_server_record() {
  const auto text = read_whole_file(record_file());
  if (!text) return std::nullopt;
  const auto json = parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto number = [&](const char* key) -> std::optional<uint64_t> {
    const auto found = json->find(key);
    if (found == json->end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<uint64_t>();
  };
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto found = json->find(key);
    if (found == json->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto pid = number("pid");
  const auto port = number("port");
  const auto ticks = number("start_ticks");
  const auto model_id = text_of("model_id");
  const auto model_path = text_of("model_path");
  if (!pid || !port || !ticks || !model_id || !model_path || *pid > INT32_MAX || *port == 0 || *port > 65535) {
    return std::nullopt;
  }
  // Records of earlier versions name no starter: their engine counts as one whose starter has ended.
  const uint64_t starter = number("starter_pid").value_or(0);
  return LlamaServerRecord{.pid = static_cast<pid_t>(*pid),
                           .port = static_cast<uint16_t>(*port),
                           .start_ticks = *ticks,
                           .model_id = *model_id,
                           .model_path = *model_path,
                           .starter_pid = starter > INT32_MAX ? 0 : static_cast<pid_t>(starter),
                           .starter_start_ticks = number("starter_start_ticks").value_or(0),
                           .stopping = json->contains("stopping") && (*json)["stopping"] == true};
}

RecordedEngine recorded_engine_state(const LlamaServerRecord& record) {
  if (record.pid <= 1 || record.pid == ::getpid()) return RecordedEngine::Foreign;
  if (!process_runs(record.pid, record.start_ticks)) return RecordedEngine::Gone;
  // Only the configured port is ours: a record naming another one could aim a stop at any program.
  const uint16_t port = llama_server_port();
  if (record.port != port) return RecordedEngine::Foreign;
  const auto runs_recorded_program = [&] {
    const auto arguments = command_line(record.pid);
    return has_option(arguments, "--port", std::to_string(port)) && has_option(arguments, "-m", record.model_path);
  };
  if (runs_recorded_program()) return RecordedEngine::Running;
  if (at_start_gate(record.pid)) return RecordedEngine::Starting;
  // It may have left its gate between the two looks.
  return runs_recorded_program() ? RecordedEngine::Running : RecordedEngine::Unrecognised;
}

namespace {

// The state once it is clear: an engine at its gate is given `at_gate` to go on or end, one that is not
// recognised `in_exec` (it may be between the execs of a wrapper script and its program).
RecordedEngine settled_state(const LlamaServerRecord& record, std::chrono::milliseconds at_gate,
                             std::chrono::milliseconds in_exec) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const RecordedEngine state = recorded_engine_state(record);
    const auto waited = std::chrono::steady_clock::now() - start;
    const bool unclear = (state == RecordedEngine::Starting && waited < at_gate) ||
                         (state == RecordedEngine::Unrecognised && waited < in_exec);
    if (!unclear) return state;
    std::this_thread::sleep_for(kGateLookInterval);
  }
}

}  // namespace

std::optional<LlamaServerRecord> recorded_live_llama_server() {
  auto record = read_llama_server_record();
  if (!record || recorded_engine_state(*record) != RecordedEngine::Running) return std::nullopt;
  return record;
}

std::optional<LlamaServerRecord> settle_llama_server_record(std::chrono::milliseconds patience) {
  remove_stale_temporary_files(record_file());
  auto record = read_llama_server_record();
  if (!record) {
    // A record that cannot be read (a link, a damaged file) names nothing we could act on.
    std::error_code error;
    if (fs::is_symlink(record_file(), error) || fs::exists(record_file(), error)) remove_llama_server_record();
    return std::nullopt;
  }
  switch (settled_state(*record, patience, std::min<std::chrono::milliseconds>(patience, kExecPatience))) {
    case RecordedEngine::Running:
      return record;
    case RecordedEngine::Starting:
      // Its starter never let it through: it has run nothing, and ends here.
      end_recorded_llama_server(*record);
      [[fallthrough]];
    case RecordedEngine::Gone:
      remove_llama_server_record();
      return std::nullopt;
    case RecordedEngine::Unrecognised:
    case RecordedEngine::Foreign:
      return std::nullopt;
  }
  return std::nullopt;
}

bool end_recorded_llama_server(const LlamaServerRecord& record) {
  // A descriptor of the process itself: once it is checked, a recycled pid can no longer be hit. It
  // becomes readable when the process has ended.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, record.pid, 0));
  if (pidfd < 0) return false;
  const RecordedEngine state = settled_state(record, 0ms, kExecPatience);
  bool killed = false;
  if ((state == RecordedEngine::Running || state == RecordedEngine::Starting) &&
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
    killed = true;
    pollfd ended{pidfd, POLLIN, 0};
    (void)::poll(&ended, 1, kEndWaitMs);
  }
  ::close(pidfd);
  return killed;
}

}  // namespace quorvane::inference

#pragma once
// Small helpers shared by the inference and gateway tests: settings overridden for one test, a port
// nothing listens on, raw loopback exchanges, the real engines' paths, and the stand-in llama-server's
// records (so a test can always kill what it started).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/loopback_client.h"
#include "support/scoped_environment.h"
#include "support/waiting.h"

namespace quorvane::fakes {

using testing::ScopedEnvironment;
using testing::connect_loopback;
using testing::send_bytes;

// A loopback port that nothing listens on (bound, read, released).
inline uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Everything the peer sends until it closes (or `limit` passes).
inline std::string read_until_closed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return testing::read_until_closed(fd, limit).bytes;
}

// Sends `request` to 127.0.0.1:`port` and answers everything the server wrote before closing.
inline std::string raw_exchange(uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "<refused>";
  send_bytes(fd, request);
  std::string reply = read_until_closed(fd);
  ::close(fd);
  return reply;
}

inline std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// KEY=VALUE lines of <build dir>/engines.env, when the real engines were prepared.
inline std::optional<std::map<std::string, std::string>> real_engines() {
  std::ifstream file(QUORVANE_BUILD_DIR "/engines.env");
  if (!file) return std::nullopt;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(file, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (!values.contains("LLAMA_SERVER_BIN") || !values.contains("TINY_GGUF_MODEL")) return std::nullopt;
  return values;
}

// The lines the stand-in llama-server wrote to its record file: {"pid", "argv"} each.
inline std::vector<Json> engine_records(const std::filesystem::path& file) {
  std::vector<Json> records;
  std::ifstream input(file);
  for (std::string line; std::getline(input, line);) {
    if (auto parsed = parse_json(line)) records.push_back(std::move(*parsed));
  }
  return records;
}

inline bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Kills every stand-in llama-server the record file names (teardown: nothing outlives a test).
inline void kill_recorded_engines(const std::filesystem::path& file) {
  for (const auto& record : engine_records(file)) {
    const auto pid = record["pid"].get<pid_t>();
    if (pid > 1) ::kill(pid, SIGKILL);
  }
}

// The processes (other than this one) whose command line contains `needle` (e.g. a test's own model
// path); a process that has ended but is not yet reaped has no command line and is not counted.
inline std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> found = quorvane::testing::processes_mentioning(needle);
  std::erase(found, ::getpid());
  return found;
}

// Kills every process whose command line contains `needle`, by pid.
inline void kill_processes_mentioning(const std::string& needle) {
  for (const pid_t pid : processes_mentioning(needle)) ::kill(pid, SIGKILL);
}

}  // namespace quorvane::fakes

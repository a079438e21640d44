#pragma once
// Test-side helpers for the outside-service stand-ins: a throw-away certificate authority with a
// certificate for 127.0.0.1, the static-file site (HTTP or HTTPS) and the engine stand-in run as a
// child program, each on a port of its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/result.h"

namespace quorvane::fakes {

struct TestCertificates {
  std::filesystem::path ca_certificate;  // the bundle curl is pointed at
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

// A new CA and a server certificate for 127.0.0.1/localhost, made with the openssl program.
Result<TestCertificates> make_test_certificates(const std::filesystem::path& dir);

// A started child that printed "PORT=<n>"; killed (with its process group) when destroyed.
class ServiceProcess {
 public:
  static Result<ServiceProcess> start(std::vector<std::string> argv,
                                      std::vector<std::pair<std::string, std::string>> extra_env = {});
  uint16_t port() const { return port_; }
  pid_t pid() const { return child_.pid(); }

 private:
  ServiceProcess(ChildProcess child, uint16_t port) : child_(std::move(child)), port_(port) {}
  ChildProcess child_;
  uint16_t port_;
};

// static_site.py serving `root`; HTTPS when certificates are given. With a `gate`, the stand-in makes
// that path a named pipe and holds each body back, after its first `gate_at` bytes, until the test
// opens it for writing (for example `std::ofstream(gate)`), so a test sees the state before any byte,
// or only some, has arrived. With a `request_log`, every request's path (and its range) is appended to
// that file. With `drop_at`, the first answer for each path breaks off after that many body bytes.
Result<ServiceProcess> start_static_site(const std::filesystem::path& root,
                                         const std::optional<TestCertificates>& tls = std::nullopt,
                                         const std::optional<std::filesystem::path>& gate = std::nullopt,
                                         size_t gate_at = 0,
                                         const std::optional<std::filesystem::path>& request_log = std::nullopt,
                                         std::optional<size_t> drop_at = std::nullopt);

// Writes `bytes` to `root`/`relative`, creating folders.
void put_file(const std::filesystem::path& root, const std::string& relative, const std::string& bytes);

// A file that passes the model-file check: "GGUF" and at least 1 MiB.
std::string fake_gguf_bytes(size_t size = 1048576);

}  // namespace quorvane::fakes

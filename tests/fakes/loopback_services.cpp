/*
 * Runs outside programs for tests and prepares the files they work on. Certificates come from a
 * fixed series of openssl runs, while the static site is a python3 script whose command line
 * start_static_site builds and passes to ServiceProcess::start. That function spawns the child
 * with its output on a pipe and returns once the child has announced its port, so a caller can
 * connect straight away. Failures come back as a Result carrying a message.
 */
#include "fakes/loopback_services.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>

namespace quorvane::fakes {
namespace fs = std::filesystem;

Result<TestCertificates> make_test_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  const TestCertificates certificates{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const fs::path ca_key = dir / "ca.key";
  const fs::path request = dir / "server.csr";
  const fs::path extensions = dir / "server.ext";
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n";
  // The order matters, as later steps read what earlier ones wrote: first the self-signed CA and
  // its key, then the server's key and signing request, then the server certificate, signed with
  // the CA key and given the extensions file's names.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca_key.string(), "-out", certificates.ca_certificate.string(), "-days", "2", "-subj", "/CN=Quorvane Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       certificates.server_key.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", request.string(), "-CA", certificates.ca_certificate.string(), "-CAkey",
       ca_key.string(), "-CAcreateserial", "-out", certificates.server_certificate.string(), "-days", "2", "-extfile",
       extensions.string()},
  };
  for (const auto& step : steps) {
    // The limit holds for one step, so the three together may take up to 90 seconds.
    auto ran = run_program(step, RunOptions{.time_limit = std::chrono::seconds(30)});
    if (!ran) return fail(ran.error());
    if (!ran->status.success()) return fail("openssl failed: " + ran->stderr_text);
  }
  return certificates;
}

Result<ServiceProcess> ServiceProcess::start(std::vector<std::string> argv,
                                             std::vector<std::pair<std::string, std::string>> extra_env) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.extra_env = std::move(extra_env);
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Inherit;
  auto child = ChildProcess::spawn(options);
  if (!child) return fail(child.error());
  std::string seen;
  char buffer[256];
  for (;;) {
    pollfd ready{child->stdout_fd(), POLLIN, 0};
    // The 20 seconds start afresh with each wait for output, so they do not bound the whole start.
    if (::poll(&ready, 1, 20000) <= 0) return fail("the stand-in did not report its port");
    const ssize_t got = ::read(child->stdout_fd(), buffer, sizeof buffer);
    if (got <= 0) return fail("the stand-in ended before reporting its port");
    seen.append(buffer, static_cast<size_t>(got));
    const size_t at = seen.find("PORT=");
    // A read may end in the middle of the number, so the port counts only once its line feed has
    // come: "PORT=80" keeps waiting, while "PORT=8080\n" gives at 0 and end 9, hence the four
    // characters from 5.
    const size_t end = at == std::string::npos ? at : seen.find('\n', at);
    if (end != std::string::npos) {
      const auto port = static_cast<uint16_t>(std::stoul(seen.substr(at + 5, end - at - 5)));
      return ServiceProcess(std::move(*child), port);
    }
  }
}

Result<ServiceProcess> start_static_site(const fs::path& root, const std::optional<TestCertificates>& tls,
                                         const std::optional<fs::path>& gate, size_t gate_at,
                                         const std::optional<fs::path>& request_log, std::optional<size_t> drop_at) {
  std::vector<std::string> argv = {"python3", QUORVANE_SOURCE_DIR "/tests/fakes/static_site.py", "--root",
                                   root.string()};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->server_certificate.string(), "--key", tls->server_key.string()});
  }
  // gate_at has no effect without a gate.
  if (gate) argv.insert(argv.end(), {"--gate", gate->string(), "--gate-at", std::to_string(gate_at)});
  if (request_log) argv.insert(argv.end(), {"--request-log", request_log->string()});
  if (drop_at) argv.insert(argv.end(), {"--drop-at", std::to_string(*drop_at)});
  return ServiceProcess::start(std::move(argv));
}

// An existing file is overwritten. A `relative` that starts with a slash would replace `root`
// instead of extending it.
void put_file(const fs::path& root, const std::string& relative, const std::string& bytes) {
  const fs::path path = root / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The rest is zero bytes. A size below 4 still gives the four letters, so 2 yields 4 bytes.
std::string fake_gguf_bytes(size_t size) {
  std::string bytes(size, '\0');
  bytes.replace(0, 4, "GGUF");
  return bytes;
}

}  // namespace quorvane::fakes

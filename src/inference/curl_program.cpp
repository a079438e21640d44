/*
 * Builds the command line and environment for a curl download and interprets how the run ended.
 * The fetch arguments make curl write a marked report line to standard error; take_transfer_report
 * cuts that line out and parses it, and worth_another_attempt reads its HTTP status. Take the
 * report out before calling curl_failure, which could otherwise quote it as the error when curl
 * printed no error line.
 */
#include "inference/curl_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "common/endpoints.h"
#include "common/text.h"

namespace quorvane::inference {

std::vector<std::pair<std::string, std::string>> curl_environment() {
  const std::string bundle = endpoints::value(endpoints::kCaBundle);
  if (bundle.empty()) return {};
  return {{"CURL_CA_BUNDLE", bundle}};
}

std::optional<std::string> curl_failure(const ExitStatus& status, bool timed_out, std::string_view stderr_text) {
  // A run that hit the time limit is a failure even if its exit status is 0.
  if (status.success() && !timed_out) return std::nullopt;
  std::string text = timed_out        ? std::string("curl did not finish within its time limit")
                     : status.exited ? fmt::format("curl exited with status {}", status.code)
                                     : fmt::format("curl was ended by signal {}", status.signal);
  // curl's own error line ("curl: (7) ..."), the last one when it retried; else the last line that
  // says something (some errors add lines of advice after theirs).
  std::string_view message;
  // Once a curl error line is seen, only another one replaces it, so advice printed after "curl:
  // (60) ..." is passed over.
  bool from_curl = false;
  size_t start = 0;
  while (start < stderr_text.size()) {
    const size_t end = std::min(stderr_text.find('\n', start), stderr_text.size());
    const auto line = trim(stderr_text.substr(start, end - start));
    const bool curl_line = line.starts_with("curl: (");
    if (curl_line || (!line.empty() && !from_curl)) message = line;
    from_curl = from_curl || curl_line;
    start = end + 1;
  }
  if (!message.empty()) text += fmt::format(": {}", message);
  return text;
}

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

namespace {
constexpr std::string_view kReportMark = "quorvane-transfer-report ";
}  // namespace

// With -f an HTTP error becomes exit status 22, and %{stderr} keeps the report out of standard
// output, which carries the body.
std::vector<std::string> curl_fetch_arguments(const std::string& url, uint64_t offset, unsigned connect_seconds) {
  // Silent but for its errors; no retries of its own: a retry resumes where the last attempt stopped.
  std::vector<std::string> argv = {"curl", "-fsSL", "--connect-timeout", std::to_string(connect_seconds),
                                   "-w", fmt::format("%{{stderr}}{}%{{http_code}} %{{size_download}}\n", kReportMark)};
  if (offset > 0) argv.insert(argv.end(), {"-C", std::to_string(offset)});
  argv.push_back(url);
  return argv;
}

std::optional<TransferReport> take_transfer_report(std::string& stderr_text) {
  const size_t at = stderr_text.rfind(kReportMark);
  // The mark counts only at the start of a line; otherwise the text is left untouched.
  if (at == std::string::npos || (at > 0 && stderr_text[at - 1] != '\n')) return std::nullopt;
  const size_t end = std::min(stderr_text.find('\n', at), stderr_text.size());
  const std::string line = stderr_text.substr(at + kReportMark.size(), end - at - kReportMark.size());
  // Erases the line break too; without one, erase stops at the end of the text. The line is gone
  // even if parsing then fails.
  stderr_text.erase(at, end + 1 - at);
  TransferReport report;
  unsigned long long bytes = 0;
  if (std::sscanf(line.c_str(), "%d %llu", &report.http_status, &bytes) != 2) return std::nullopt;
  report.bytes = bytes;
  return report;
}

bool worth_another_attempt(const ExitStatus& status, const std::optional<TransferReport>& report) {
  if (!status.exited) return false;
  switch (status.code) {
    case 18:  // the body ended short
    case 28:  // a time limit
    case 52:  // an empty answer
    case 55:  // sending broke
    case 56:  // receiving broke
      return true;
    case 22: {
      // Without a report the status is 0, so exit 22 is not retried; 503 is, 404 is not.
      const int http = report ? report->http_status : 0;
      return http == 408 || http == 429 || http == 500 || http == 502 || http == 503 || http == 504;
    }
    default:
      return false;
  }
}

}  // namespace quorvane::inference

#include "inference/curl_program.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/endpoints.h"
#include "common/text.h"

namespace quorvane::inference {

std::vector<std::pair<std::string, std::string>> curl_environment() {
  const std::string bundle = endpoints::value(endpoints::kCaBundle);
  if (bundle.empty()) return {};
  return {{"CURL_CA_BUNDLE", bundle}};
}

std::optional<std::string> curl_failure(const ExitStatus& status, bool timed_out, std::string_view stderr_text) {
  if (status.success() && !timed_out) return std::nullopt;
  std::string text = timed_out        ? std::string("curl did not finish within its time limit")
                     : status.exited ? fmt::format("curl exited with status {}", status.code)
                                     : fmt::format("curl was ended by signal {}", status.signal);
  // curl's own error line ("curl: (7) ..."), the last one when it retried; else the last line that
  // says something (some errors add lines of advice after theirs).
  std::string_view message;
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

}  // namespace quorvane::inference

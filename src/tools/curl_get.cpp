#include "tools/curl_get.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "common/endpoints.h"
#include "common/process.h"
#include "common/text.h"

namespace quorvane::tools {
namespace {

// Only web addresses go to curl: anything else (another scheme, or text curl would take for an
// option) would change what the program does.
bool is_web_address(std::string_view url) {
  url = trim(url);
  auto starts_with_ignoring_case = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t index = 0; index < prefix.size(); ++index) {
      char c = url[index];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[index]) return false;
    }
    return true;
  };
  return starts_with_ignoring_case("http://") || starts_with_ignoring_case("https://");
}

}  // namespace

std::string search_user_agent() {
  return fmt::format("QuorvaneDesktop/1.0 (+{})", endpoints::value(endpoints::kMakerWebAddress));
}

Result<std::string> silent_curl_get(const std::string& url, std::string_view time_limit_seconds) {
  if (!is_web_address(url)) return fail(fmt::format("HTTP fetch failed for {}", url));
  // curl's own limit bounds the request; ours only catches a curl that does not honour it.
  unsigned seconds = 0;
  std::from_chars(time_limit_seconds.data(), time_limit_seconds.data() + time_limit_seconds.size(), seconds);
  RunOptions options;
  options.time_limit = std::chrono::seconds(seconds + 5);
  auto output = run_program(
      {"curl", "-s", "-L", "--max-time", std::string(time_limit_seconds), "-A", search_user_agent(), url}, options);
  if (!output) return fail(fmt::format("Failed to invoke curl: {}", output.error()));
  if (!output->status.success()) return fail(fmt::format("HTTP fetch failed for {}", url));
  return std::move(output->stdout_text);
}

}  // namespace quorvane::tools

#pragma once
// One GET request through the system's curl program, as every web search source makes it.
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::tools {

// "QuorvaneDesktop/1.0 (+{maker's web address})".
std::string search_user_agent();

// Runs curl -s -L --max-time {seconds} -A {agent} {url} and answers its standard output (an HTTP
// error page included). Fails when curl cannot start ("Failed to invoke curl: ...") or exits non-zero
// ("HTTP fetch failed for {url}"); a URL that is not http(s) is never handed to curl and fails like
// the latter.
Result<std::string> silent_curl_get(const std::string& url, std::string_view time_limit_seconds);

}  // namespace quorvane::tools

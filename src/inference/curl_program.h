#pragma once
// How the system curl is run for downloads: only http(s) addresses, and the CA bundle setting.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process.h"

namespace quorvane::inference {

// Extra environment for curl: CURL_CA_BUNDLE when the CA bundle setting is set.
std::vector<std::pair<std::string, std::string>> curl_environment();

// Why a run of curl fetched nothing: how it ended (exit status, signal or time limit) and the error
// line it printed (it is run with -S for that); nullopt when it exited with 0.
std::optional<std::string> curl_failure(const ExitStatus& status, bool timed_out, std::string_view stderr_text);

// Only "http://" and "https://" addresses are handed to curl (never file:, ftp: or an option-like text).
bool is_http_url(std::string_view url);

}  // namespace quorvane::inference

#pragma once
// How the system curl is run for downloads: only http(s) addresses, and the CA bundle setting.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::inference {

// Extra environment for curl: CURL_CA_BUNDLE when the CA bundle setting is set.
std::vector<std::pair<std::string, std::string>> curl_environment();

// Only "http://" and "https://" addresses are handed to curl (never file:, ftp: or an option-like text).
bool is_http_url(std::string_view url);

}  // namespace quorvane::inference

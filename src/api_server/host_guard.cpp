/*
 * Takes an optional port off a Host value and compares the rest with the loopback names; a missing
 * header or stray text means no match.
 */
#include "api_server/host_guard.h"

#include <strings.h>

#include <algorithm>

namespace quorvane::api_server {
namespace {

bool is_port_text(std::string_view text) {
  // Only the form is checked, one to five digits; the number itself is not used.
  return !text.empty() && text.size() <= 5 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool host_names_loopback(std::optional<std::string_view> host) {
  if (!host) return false;
  std::string_view name = *host;
  if (name.starts_with('[')) {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.starts_with(':') && is_port_text(rest.substr(1)))) return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    // An unbracketed "::1" fails here, since ":1" follows its first colon.
    if (!is_port_text(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  // strncasecmp looks at nine characters only, so the size check keeps out longer names such as
  // "localhost.example".
  return name == "127.0.0.1" || (name.size() == 9 && ::strncasecmp(name.data(), "localhost", 9) == 0);
}

}  // namespace quorvane::api_server

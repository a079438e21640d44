/*
 * Sorts a URI into the app's own page, an address for the system's handler, or a refusal. The
 * scheme is lower-cased first; a missing or malformed one becomes an empty string, which matches
 * no known scheme and so ends in Refuse.
 */
#include "shell/app_origin.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvane::shell {
namespace {

std::string lower_scheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return {};
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (lower_scheme(uri) != kAppScheme) return false;
  // Lower-casing keeps the length, so the offset holds for the original text: 8 letters plus the
  // colon, 9.
  std::string_view rest = uri.substr(kAppScheme.size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const size_t host_end = rest.find_first_of("/?#");
  std::string host(rest.substr(0, host_end));
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // Everything before the first '/', '?' or '#' must match, so "app:80" is not an app page.
  return host == kAppHost;
}

UriAction classify_uri(std::string_view uri) {
  if (is_app_uri(uri)) return UriAction::OpenInApp;
  const std::string scheme = lower_scheme(uri);
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") return UriAction::OpenExternally;
  return UriAction::Refuse;
}

}  // namespace quorvane::shell

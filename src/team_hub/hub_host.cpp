/*
 * Decides whether a Host value addresses this machine. own_host_names() gathers the accepted names
 * in lower case, and host_names_this_machine() strips port, brackets and final dot from the value
 * before comparing it with them. The list is passed in, so it can be built once and reused.
 */
#include "team_hub/hub_host.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "common/text.h"
#include "common/unicode_case.h"

namespace quorvane::team_hub {
namespace {

// Five digits are enough for the highest port, 65535. Empty text fails, so "localhost:" is
// refused.
bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ip_literal(std::string_view text) {
  boost::system::error_code error;
  boost::asio::ip::make_address(std::string(text), error);
  return !error;
}

}  // namespace

std::vector<std::string> own_host_names() {
  std::vector<std::string> names = {"localhost"};
  char buffer[256] = {};
  // One byte is held back so that the zeroed buffer still ends in a zero when the name is cut
  // short.
  if (::gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0') {
    std::string name = to_lower_unicode(buffer);
    names.push_back(name);
    const std::string short_name = name.substr(0, name.find('.'));
    if (short_name != name) names.push_back(short_name);
    // A host called "Box.example.org" gives "box.example.org", "box" and "box.local" after
    // "localhost".
    names.push_back(short_name + ".local");
  }
  return names;
}

bool host_names_this_machine(std::optional<std::string_view> host, const std::vector<std::string>& own_names) {
  if (!host) return true;
  std::string_view name = trim(*host);
  if (name.starts_with('[')) {  // an IPv6 address, perhaps with a port
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = name.substr(close + 1);
    if (!after.empty() && !(after.starts_with(':') && all_digits(after.substr(1)))) return false;
    return is_ip_literal(name.substr(1, close - 1));
  }
  // "Box.local.:8080" loses the port, then the dot, and is compared as "box.local".
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    if (!all_digits(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (name.ends_with('.')) name.remove_suffix(1);  // the absolute form of a name
  if (name.empty()) return false;
  // Any written-out address passes, without a check that it is one of this machine's.
  if (is_ip_literal(name)) return true;
  const std::string lowered = to_lower_unicode(name);
  return std::find(own_names.begin(), own_names.end(), lowered) != own_names.end();
}

}  // namespace quorvane::team_hub

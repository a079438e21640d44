/*
 * Turns clock readings into text or a count of seconds. Both text functions that read the clock
 * pass a broken-down time to format_time_c, which keeps one C locale for the life of the process.
 */
#include "common/time_format.h"

#include <fmt/format.h>
#include <locale.h>

#include <chrono>

namespace quorvane {

std::string format_time_c(const char* pattern, const std::tm& when) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char buffer[256];
  const size_t length = strftime_l(buffer, sizeof buffer, pattern, &when, c_locale);
  // strftime_l returns 0 when the result doesn't fit the buffer, which then gives an empty string.
  return std::string(buffer, length);
}

std::string format_local_now(const char* pattern) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return format_time_c(pattern, local);
}

std::string rfc3339_utc_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // Rounding down keeps the remainder non-negative before 1970 too: -0.25 s becomes second -1 plus
  // 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::string text = format_time_c("%Y-%m-%dT%H:%M:%S", utc);
  // As many fraction digits (none, 3, 6 or 9) as needed to show the non-zero part.
  if (nanos != 0) {
    // The coarsest exact unit wins: 120,000,000 ns gives ".120", 120,500,000 ns gives ".120500".
    if (nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03d}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      text += fmt::format(".{:06d}", nanos / 1'000);
    } else {
      text += fmt::format(".{:09d}", nanos);
    }
  }
  text += "+00:00";
  return text;
}

uint64_t epoch_seconds_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A negative count would wrap to a huge unsigned value.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace quorvane

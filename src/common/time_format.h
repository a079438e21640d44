#pragma once
// Times are formatted in the C locale whatever the desktop locale is ("%p" must read AM/PM).
#include <cstdint>
#include <ctime>
#include <string>

namespace quorvane {

// strftime in the C locale for a broken-down time.
std::string format_time_c(const char* pattern, const std::tm& when);

// The local wall-clock time now, e.g. "03:04:05 PM" for "%I:%M:%S %p".
std::string format_local_now(const char* pattern);

// UTC time in RFC 3339 with the offset written "+00:00" and 0, 3, 6 or 9 fraction digits,
// e.g. "2026-12-16T08:05:03.123456789+00:00".
std::string rfc3339_utc_now();

// Whole seconds since the Unix epoch; 0 when the clock reads an earlier time.
uint64_t epoch_seconds_now();

}  // namespace quorvane

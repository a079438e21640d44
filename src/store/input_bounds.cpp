/*
 * Checks input against fixed limits and answers either success or a refusal whose message carries
 * the offending value and the limit.
 */
#include "store/input_bounds.h"

#include <fmt/format.h>

namespace quorvane::store {

namespace {
constexpr int64_t kFirstDay = 1;
constexpr int64_t kLastDay = 31;
}  // namespace

Result<void> check_lengths(std::initializer_list<BoundedText> texts) {
  for (const BoundedText& text : texts) {
    // Counts bytes, not characters; a text exactly at its bound passes.
    if (text.value.size() > text.max_bytes) {
      return fail(fmt::format("{} is too long: {} bytes, at most {} are accepted.", text.what, text.value.size(),
                              text.max_bytes));
    }
  }
  return {};
}

// Both ends are accepted, and no month is considered.
Result<void> check_calendar_day(int64_t day) {
  if (day >= kFirstDay && day <= kLastDay) return {};
  return fail(fmt::format("The day {} is not in the calendar: days of the month run from {} to {}.", day, kFirstDay,
                          kLastDay));
}

}  // namespace quorvane::store

#pragma once
// What one command may store. Every text the page sends is copied into rows (a document's name into
// each of its chunks), so each has a bound far beyond real use; past it the call is refused before
// anything is written.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/result.h"

namespace quorvane::store {

// Names, paths, ids, titles and roles: longer than any path the system accepts.
inline constexpr size_t kMaxNameBytes = 4096;
// Short texts a person types: a task, a calendar entry, a workspace description.
inline constexpr size_t kMaxNoteBytes = 64 * 1024;
// Whole texts: a chat message, a document's content, a memory.
inline constexpr size_t kMaxTextBytes = 8 * 1024 * 1024;

struct BoundedText {
  std::string_view what;  // how the refusal names it, e.g. "The document name"
  std::string_view value;
  size_t max_bytes;
};

// The first text longer than its bound:
// "The document name is too long: 4097 bytes, at most 4096 are accepted."
Result<void> check_lengths(std::initializer_list<BoundedText> texts);

// A calendar event's day is a day of the month (the page shows the same days in every month):
// "The day 0 is not in the calendar: days of the month run from 1 to 31."
Result<void> check_calendar_day(int64_t day);

}  // namespace quorvane::store

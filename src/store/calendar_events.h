#pragma once
// The month calendar's entries in the local store.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

// The day is stored as given: the command checks it (input_bounds.h), and rows of earlier versions may
// hold any day, which the listing orders all the same.
Result<CalendarEventItem> create_calendar_event(int64_t day, std::string_view text);
Result<std::vector<CalendarEventItem>> get_all_calendar_events();  // by day, then id
Result<void> delete_calendar_event_by_id(int64_t id);

}  // namespace quorvane::store

#pragma once
// The to-do list in the local store.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

Result<TaskItem> create_task(std::string_view text);
Result<std::vector<TaskItem>> get_all_tasks();  // by id
// Flips the task's state (any non-zero value becomes 0, 0 becomes 1) and answers the new state;
// "Query returned no rows" when there is no such task.
Result<bool> toggle_task_status(int64_t id);
Result<void> delete_task_by_id(int64_t id);

}  // namespace quorvane::store

#pragma once
// Chat threads and messages in the local store.
#include <string_view>

#include "common/result.h"

namespace quorvane::store {

// Stores one message under `thread_id`, creating the thread row ("New chat") when it is missing.
// The error is the database's own text.
Result<void> save_message_in_thread(std::string_view thread_id, std::string_view role, std::string_view content);

}  // namespace quorvane::store

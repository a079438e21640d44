#pragma once
// Chat threads and messages in the local store.
#include <chrono>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

// Stores one message under `thread_id`, creating the thread row ("New chat") when it is missing.
// A store that another writer holds is waited for (chat_save_wait); the error is the database's own
// text.
Result<void> save_message_in_thread(std::string_view thread_id, std::string_view role, std::string_view content);

// Stores a chat turn, the user's message and the answer, under `thread_id` as one write: both or
// neither, waited for like save_message_in_thread.
Result<void> save_turn_in_thread(std::string_view thread_id, std::string_view user_content,
                                 std::string_view assistant_content);

// How long saving a message waits for a busy store (a setting, 30 s).
std::chrono::milliseconds chat_save_wait();

// Every message of every thread, oldest first.
Result<std::vector<ChatMessage>> get_chat_history();

// The stored threads, most recently created or renamed first (same second: oldest first), each with
// its messages; a made-up "default-session" thread ("New chat") stands first while none is stored.
Result<std::vector<ChatThreadRecord>> get_all_chat_threads();

// Creates the thread, or renames an existing one and marks it updated (its created_at stays).
Result<void> upsert_chat_thread(std::string_view id, std::string_view title, std::string_view created_at);

// Deletes the thread's messages and its row together.
Result<void> delete_chat_thread(std::string_view id);

// Deletes every message; thread rows stay.
Result<void> clear_chat_history();

}  // namespace quorvane::store

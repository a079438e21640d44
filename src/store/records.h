#pragma once
// The store's records as the page sees them: JSON objects with snake_case keys in field order.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace quorvane::store {

struct TaskItem {
  int64_t id = 0;
  std::string text;
  bool completed = false;
};

struct CalendarEventItem {
  int64_t id = 0;
  int64_t day = 0;
  std::string text;
};

struct ChatMessage {
  std::string role;
  std::string content;
  std::string thread_id;
};

struct ChatThreadRecord {
  std::string id;
  std::string title;
  std::string created_at;
  std::vector<ChatMessage> messages;
};

struct RagWorkspace {
  std::string id;
  std::string name;
  std::string description;
  int64_t doc_count = 0;
};

struct IndexedDoc {
  int64_t id = 0;
  std::string name;
  std::string path;
  int64_t size_bytes = 0;
  std::string summary;
  std::string created_at;
  std::string workspace_id;
  int64_t chunk_count = 0;
};

struct RagSearchHit {
  int64_t chunk_id = 0;
  int64_t doc_id = 0;
  std::string doc_name;
  std::string workspace_id;
  int64_t chunk_index = 0;
  std::string content;
  float score = 0.0f;
};

void to_json(Json& json, const TaskItem& item);
void to_json(Json& json, const CalendarEventItem& item);
void to_json(Json& json, const ChatMessage& message);
void to_json(Json& json, const ChatThreadRecord& thread);
void to_json(Json& json, const RagWorkspace& workspace);
void to_json(Json& json, const IndexedDoc& document);
void to_json(Json& json, const RagSearchHit& hit);

// The same, moving the texts instead of copying them (the chat listings can hold many megabytes).
Json to_json_value(std::vector<ChatMessage>&& messages);
Json to_json_value(std::vector<ChatThreadRecord>&& threads);

}  // namespace quorvane::store

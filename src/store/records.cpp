#include "store/records.h"

namespace quorvane::store {

void to_json(Json& json, const TaskItem& item) {
  json = Json{{"id", item.id}, {"text", item.text}, {"completed", item.completed}};
}

void to_json(Json& json, const CalendarEventItem& item) {
  json = Json{{"id", item.id}, {"day", item.day}, {"text", item.text}};
}

void to_json(Json& json, const ChatMessage& message) {
  json = Json{{"role", message.role}, {"content", message.content}, {"thread_id", message.thread_id}};
}

void to_json(Json& json, const ChatThreadRecord& thread) {
  json = Json{{"id", thread.id}, {"title", thread.title}, {"created_at", thread.created_at}, {"messages", thread.messages}};
}

void to_json(Json& json, const RagWorkspace& workspace) {
  json = Json{{"id", workspace.id},
              {"name", workspace.name},
              {"description", workspace.description},
              {"doc_count", workspace.doc_count}};
}

void to_json(Json& json, const IndexedDoc& document) {
  json = Json{{"id", document.id},
              {"name", document.name},
              {"path", document.path},
              {"size_bytes", document.size_bytes},
              {"summary", document.summary},
              {"created_at", document.created_at},
              {"workspace_id", document.workspace_id},
              {"chunk_count", document.chunk_count}};
}

void to_json(Json& json, const RagSearchHit& hit) {
  json = Json{{"chunk_id", hit.chunk_id},
              {"doc_id", hit.doc_id},
              {"doc_name", hit.doc_name},
              {"workspace_id", hit.workspace_id},
              {"chunk_index", hit.chunk_index},
              {"content", hit.content},
              {"score", json_f32(hit.score)}};
}

}  // namespace quorvane::store

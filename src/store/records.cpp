/*
 * Turns the store's records into JSON in two ways. The to_json overloads copy from a const record
 * and are found by the JSON library through argument-dependent lookup, also for records nested in
 * a vector. The to_json_value functions take over whole lists of messages or threads and move
 * their texts out, building objects through object_of. Messages and threads therefore have their
 * keys written twice, and both places must keep the same names and order.
 */
#include "store/records.h"

#include <array>
#include <utility>

namespace quorvane::store {

// The library makes an object of a braced list when each element is a pair starting with a string.
void to_json(Json& json, const TaskItem& item) {
  json = Json{{"id", item.id}, {"text", item.text}, {"completed", item.completed}};
}

void to_json(Json& json, const CalendarEventItem& item) {
  json = Json{{"id", item.id}, {"day", item.day}, {"text", item.text}};
}

void to_json(Json& json, const ChatMessage& message) {
  json = Json{{"role", message.role}, {"content", message.content}, {"thread_id", message.thread_id}};
}

// The messages are converted one by one through the ChatMessage overload, so each text is copied.
void to_json(Json& json, const ChatThreadRecord& thread) {
  json = Json{{"id", thread.id}, {"title", thread.title}, {"created_at", thread.created_at}, {"messages", thread.messages}};
}

// Only the members listed here reach the page; a field added to the struct needs its own line.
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
  // The score is the one member that goes through json_f32 instead of being handed over as it
  // stands.
  json = Json{{"chunk_id", hit.chunk_id},
              {"doc_id", hit.doc_id},
              {"doc_name", hit.doc_name},
              {"workspace_id", hit.workspace_id},
              {"chunk_index", hit.chunk_index},
              {"content", hit.content},
              {"score", json_f32(hit.score)}};
}

namespace {

// An object built with its members in order, sized once.
template <size_t Count>
Json object_of(std::array<std::pair<const char*, Json>, Count>&& members) {
  Json::object_t object;
  object.reserve(Count);
  // emplace_back appends without looking for an equal key, so the order given is kept and the
  // caller must pass distinct keys.
  for (auto& [key, value] : members) object.emplace_back(key, std::move(value));
  return Json(std::move(object));
}

Json message_json(ChatMessage&& message) {
  return object_of<3>({{{"role", Json(std::move(message.role))},
                        {"content", Json(std::move(message.content))},
                        {"thread_id", Json(std::move(message.thread_id))}}});
}

}  // namespace

// Leaves the messages with moved-from texts, so the caller must not read them afterwards. An empty
// list gives an empty array, not null, because the value is built from an array_t.
Json to_json_value(std::vector<ChatMessage>&& messages) {
  Json::array_t array;
  array.reserve(messages.size());
  for (auto& message : messages) array.push_back(message_json(std::move(message)));
  return Json(std::move(array));
}

Json to_json_value(std::vector<ChatThreadRecord>&& threads) {
  Json::array_t array;
  array.reserve(threads.size());
  for (auto& thread : threads) {
    // The nested messages go through the overload above, so their texts are moved all the way as
    // well. A thread with two messages becomes one object of four members, the last an array of
    // two objects.
    array.push_back(object_of<4>({{{"id", Json(std::move(thread.id))},
                                   {"title", Json(std::move(thread.title))},
                                   {"created_at", Json(std::move(thread.created_at))},
                                   {"messages", to_json_value(std::move(thread.messages))}}}));
  }
  return Json(std::move(array));
}

}  // namespace quorvane::store

#include "team_hub/shared_records.h"

namespace quorvane::team_hub {
namespace {

std::optional<std::string> string_field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<SharedTeamDoc> doc_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = string_field(value, "id");
  auto name = string_field(value, "name");
  auto content = string_field(value, "content");
  auto author = string_field(value, "author");
  auto updated_at = string_field(value, "updated_at");
  if (!id || !name || !content || !author || !updated_at) return std::nullopt;
  return SharedTeamDoc{std::move(*id), std::move(*name), std::move(*content), std::move(*author), std::move(*updated_at)};
}

std::optional<SharedTeamTask> task_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = string_field(value, "id");
  auto title = string_field(value, "title");
  auto status = string_field(value, "status");
  auto assignee = string_field(value, "assignee");
  if (!id || !title || !status || !assignee) return std::nullopt;
  return SharedTeamTask{std::move(*id), std::move(*title), std::move(*status), std::move(*assignee)};
}

// A list of records under `key`: absent or null is "none sent"; any bad element fails the whole list.
template <typename Record, typename Read>
bool read_list(const Json& object, const char* key, Read read, std::optional<std::vector<Record>>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_array()) return false;
  std::vector<Record> records;
  records.reserve(found->size());
  for (const auto& element : *found) {
    auto record = read(element);
    if (!record) return false;
    records.push_back(std::move(*record));
  }
  out = std::move(records);
  return true;
}

}  // namespace

std::optional<SyncReq> parse_sync_req(std::string_view body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SyncReq request;
  if (!read_list<SharedTeamDoc>(*parsed, "docs", doc_from, request.docs)) return std::nullopt;
  if (!read_list<SharedTeamTask>(*parsed, "tasks", task_from, request.tasks)) return std::nullopt;
  return request;
}

std::optional<RagReq> parse_rag_req(std::string_view body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto query = string_field(*parsed, "query");
  if (!query) return std::nullopt;
  return RagReq{std::move(*query)};
}

JsonMap to_json(const SharedTeamDoc& doc) {
  return JsonMap{{"id", doc.id},
                 {"name", doc.name},
                 {"content", doc.content},
                 {"author", doc.author},
                 {"updated_at", doc.updated_at}};
}

JsonMap to_json(const SharedTeamTask& task) {
  return JsonMap{{"id", task.id}, {"title", task.title}, {"status", task.status}, {"assignee", task.assignee}};
}

}  // namespace quorvane::team_hub

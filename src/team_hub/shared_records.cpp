/*
 * Turns request bodies into typed records and typed records back into JSON objects, keeping no
 * state between calls. Both parsers require the body to be a JSON object and then read it key by
 * key; one missing or mistyped field makes the whole result nullopt, so a caller does not have to
 * deal with half-filled records.
 */
#include "team_hub/shared_records.h"

#include <array>
#include <utility>

namespace quorvane::team_hub {
namespace {

std::optional<std::string> string_field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A record whose fields are all required strings, read key by key into its members.
template <typename Record, size_t Count>
std::optional<Record> record_from(const Json& value, const std::array<std::pair<const char*, std::string Record::*>, Count>& fields) {
  if (!value.is_object()) return std::nullopt;
  Record record;
  for (const auto& [key, member] : fields) {
    auto field = string_field(value, key);
    if (!field) return std::nullopt;
    record.*member = std::move(*field);
  }
  return record;
}

std::optional<SharedTeamDoc> doc_from(const Json& value) {
  // Each entry pairs a JSON key with the member it fills, and record_from walks the table. A field
  // added to the struct needs an entry here, a larger array count and a line in to_json.
  static constexpr std::array<std::pair<const char*, std::string SharedTeamDoc::*>, 5> kFields{{
      {"id", &SharedTeamDoc::id},
      {"name", &SharedTeamDoc::name},
      {"content", &SharedTeamDoc::content},
      {"author", &SharedTeamDoc::author},
      {"updated_at", &SharedTeamDoc::updated_at},
  }};
  return record_from(value, kFields);
}

std::optional<SharedTeamTask> task_from(const Json& value) {
  static constexpr std::array<std::pair<const char*, std::string SharedTeamTask::*>, 4> kFields{{
      {"id", &SharedTeamTask::id},
      {"title", &SharedTeamTask::title},
      {"status", &SharedTeamTask::status},
      {"assignee", &SharedTeamTask::assignee},
  }};
  return record_from(value, kFields);
}

// A list of records under `key`: absent or null is "none sent"; any bad element fails the whole list.
template <typename Record, typename Read>
bool read_list(const Json& object, const char* key, Read read, std::optional<std::vector<Record>>& out) {
  const auto found = object.find(key);
  // `out` stays nullopt here, while an empty array sets it to an empty vector; either way the
  // caller goes on.
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_array()) return false;
  std::vector<Record> records;
  records.reserve(found->size());
  for (const auto& element : *found) {
    auto record = read(element);
    if (!record) return false;
    records.push_back(std::move(*record));
  }
  // Assigned only once each element has been read, so a bad one leaves `out` as it was.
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
  // Only a missing or non-string query is refused. An empty string passes, and the search then
  // runs without terms.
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

#pragma once
// The records members' pages exchange with the team hub over HTTP, and how request bodies are read
// into them. Every field is a required string; keys that are not fields are ignored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quorvane::team_hub {

struct SharedTeamDoc {
  std::string id;
  std::string name;
  std::string content;
  std::string author;
  std::string updated_at;  // as the sender wrote it
};

struct SharedTeamTask {
  std::string id;
  std::string title;
  std::string status;
  std::string assignee;
};

// Body of "/team/sync": a missing or null list sends nothing of that kind.
struct SyncReq {
  std::optional<std::vector<SharedTeamDoc>> docs;
  std::optional<std::vector<SharedTeamTask>> tasks;
};

// Body of "/team/rag".
struct RagReq {
  std::string query;
};

// nullopt when the text is not JSON or not the record (missing key, wrong type).
std::optional<SyncReq> parse_sync_req(std::string_view body);
std::optional<RagReq> parse_rag_req(std::string_view body);

// Objects with their keys in byte order, as the hub writes them.
JsonMap to_json(const SharedTeamDoc& doc);
JsonMap to_json(const SharedTeamTask& task);

}  // namespace quorvane::team_hub

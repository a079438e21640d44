// Sharing through the hub with the system's curl: merging documents and tasks, the snapshot, and
// retrieval (terms, scores, order, excerpts, Unicode letter case).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "hub_wire.h"
#include "team_hub/hub_service.h"

namespace quorvane::testing {
namespace {

using team_hub::HubSettings;
using team_hub::TeamHub;

Json doc(const std::string& id, const std::string& name, const std::string& content, const std::string& author = "ann") {
  return Json{{"id", id}, {"name", name}, {"content", content}, {"author", author}, {"updated_at", "2026-01-01"}};
}

Json task(const std::string& id, const std::string& title, const std::string& status = "open") {
  return Json{{"id", id}, {"title", title}, {"status", status}, {"assignee", "bob"}};
}

class HubSharing : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { hub_->stop_hub(); }

  void start(team_hub::SharedLimits limits = {}) {
    if (hub_) hub_->stop_hub();
    HubSettings settings;
    settings.default_pin = std::string(kDefaultPin);
    settings.shared_limits = limits;
    hub_ = TeamHub::create(settings);
    auto status = hub_->start_hub(0, "", "");
    ASSERT_TRUE(status) << status.error();
    port_ = status->port;
  }

  // Each sync is refused as full and leaves the state exactly as it was.
  void expect_refused_as_full(const std::vector<std::pair<std::string, Json>>& cases) {
    const std::string before = curl(port_, "/team/snapshot").body;
    for (const auto& [what, body] : cases) {
      const WireReply reply = curl_post(port_, "/team/sync", body);
      EXPECT_EQ(reply.status_line, "HTTP/1.1 507 Insufficient Storage") << what;
      EXPECT_EQ(reply.body, R"({"error":"team_hub_full"})") << what;
      EXPECT_EQ(curl(port_, "/team/snapshot").body, before) << what;
    }
  }

  Json sync(const Json& body) {
    const WireReply reply = curl_post(port_, "/team/sync", body);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    return reply.json();
  }
  Json rag(const std::string& query) {
    const WireReply reply = curl_post(port_, "/team/rag", Json{{"query", query}});
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    return reply.json()["matches"];
  }
  Json snapshot() { return curl(port_, "/team/snapshot").json(); }

  std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"].get<std::string>());
    return out;
  }

  std::shared_ptr<TeamHub> hub_;
  uint16_t port_ = 0;
};

TEST_F(HubSharing, SyncMergesByIdOrNameInPlaceAndOnlyGrows) {
  Json first = sync(Json{{"docs", {doc("a", "Plan", "v1"), doc("b", "Notes", "n1")}}, {"tasks", {task("t1", "Call")}}});
  EXPECT_EQ(first["docs_count"], 2);
  EXPECT_EQ(first["tasks_count"], 1);
  EXPECT_EQ(first["ok"], true);

  // A new id with a stored name replaces that document where it stands.
  EXPECT_EQ(sync(Json{{"docs", {doc("c", "Plan", "v2", "cy")}}})["docs_count"], 2);
  // Two new documents with one id in the same sync: the later one stays.
  EXPECT_EQ(sync(Json{{"docs", {doc("d", "Draft", "first"), doc("d", "Draft 2", "second")}}})["docs_count"], 3);
  // Tasks are matched by id only.
  sync(Json{{"tasks", {task("t1", "Call again", "done"), task("t2", "Call")}}, {"docs", nullptr}});

  const Json state = snapshot();
  EXPECT_EQ(ids(state["docs"]), (std::vector<std::string>{"c", "b", "d"}));
  EXPECT_EQ(state["docs"][0]["content"], "v2");
  EXPECT_EQ(state["docs"][0]["author"], "cy");
  EXPECT_EQ(state["docs"][2]["content"], "second");
  EXPECT_EQ(ids(state["tasks"]), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(state["tasks"][0]["status"], "done");
}

TEST_F(HubSharing, TasksStopAtTheirLimitAndStoredOnesStillChange) {
  const size_t limit = team_hub::SharedLimits{}.tasks.count;
  constexpr size_t kBatch = 1000;  // one request stays under the hub's 64 KiB
  for (size_t first = 0; first < limit; first += kBatch) {
    Json batch = Json::array();
    for (size_t i = first; i < first + kBatch; ++i) batch.push_back(task("t" + std::to_string(i), "T"));
    ASSERT_EQ(sync(Json{{"tasks", batch}})["tasks_count"], first + kBatch);
  }

  // A sync with anything new is refused whole, including what it would have changed in place.
  expect_refused_as_full({
      {"a new task", Json{{"tasks", {task("new", "T")}}}},
      {"a change beside a new task", Json{{"tasks", {task("t0", "changed", "done"), task("new", "T")}}}},
      {"a document beside a new task", Json{{"docs", {doc("d", "D", "c")}}, {"tasks", {task("new", "T")}}}},
  });

  // Stored tasks still change in place (by id, however far down they are), and documents still come in.
  const Json reply = sync(Json{{"tasks", {task("t9999", "last", "done"), task("t0", "first", "done")}},
                               {"docs", {doc("d", "D", "c")}}});
  EXPECT_EQ(reply["tasks_count"], limit);
  EXPECT_EQ(reply["docs_count"], 1);
  const Json state = snapshot();
  ASSERT_EQ(state["tasks"].size(), limit);
  EXPECT_EQ(state["tasks"][0]["title"], "first");
  EXPECT_EQ(state["tasks"][limit - 1]["id"], "t9999");
  EXPECT_EQ(state["tasks"][limit - 1]["title"], "last");
}

TEST_F(HubSharing, DocumentsStopAtTheirCountAndBytes) {
  // Each document below holds 16 bytes ("a", "A", "x", "ann", "2026-01-01").
  team_hub::SharedLimits limits;
  limits.docs = {3, 60};
  limits.tasks = {2, 40};
  start(limits);
  EXPECT_EQ(sync(Json{{"docs", {doc("a", "A", "x"), doc("b", "B", "x"), doc("c", "C", "x")}}})["docs_count"], 3);
  // A fourth id whose record then takes a stored name still counts as the one it replaces.
  EXPECT_EQ(sync(Json{{"docs", {doc("z", "A", "x"), doc("z", "A", "y")}}})["docs_count"], 3);
  EXPECT_EQ(sync(Json{{"tasks", {task("t1", "T"), task("t1", "T2"), task("t2", "T")}}})["tasks_count"], 2);

  expect_refused_as_full({
      {"a fourth document", Json{{"docs", {doc("d", "D", "x")}}}},
      {"a fourth document after a change", Json{{"docs", {doc("a", "A", "y"), doc("d", "D", "x")}}}},
      {"a document growing past the bytes", Json{{"docs", {doc("b", "B", std::string(14, 'x'))}}}},
      {"a third task", Json{{"tasks", {task("t3", "T")}}}},
      {"a task growing past the bytes", Json{{"tasks", {task("t1", std::string(30, 'T'))}}}},
  });
  // Growing exactly to the limit is fine.
  EXPECT_EQ(sync(Json{{"docs", {doc("b", "B", std::string(13, 'x'))}}})["docs_count"], 3);
  EXPECT_EQ(snapshot()["docs"][1]["content"], std::string(13, 'x'));
}

TEST_F(HubSharing, EmptySyncStampsTheStateAndKeepsTheCounts) {
  sync(Json{{"docs", {doc("a", "Plan", "v1")}}});
  const std::string before = snapshot()["updated_at"];
  const Json reply = sync(Json::object());
  EXPECT_EQ(reply["docs_count"], 1);
  EXPECT_EQ(reply["tasks_count"], 0);
  const std::string stamp = reply["updated_at"];
  EXPECT_NE(stamp, before);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << stamp;
  EXPECT_EQ(snapshot()["updated_at"], stamp);
}

TEST_F(HubSharing, SnapshotAndSyncRepliesHaveSortedKeys) {
  const WireReply synced = curl_post(port_, "/team/sync", Json{{"tasks", {task("t", "T")}}, {"docs", {doc("i", "N", "C")}}});
  const std::string stamp = synced.json()["updated_at"];
  EXPECT_EQ(synced.body, R"({"docs_count":1,"ok":true,"tasks_count":1,"updated_at":")" + stamp + R"("})");
  EXPECT_EQ(curl(port_, "/team/snapshot").body,
            R"({"docs":[{"author":"ann","content":"C","id":"i","name":"N","updated_at":"2026-01-01"}],)"
            R"("tasks":[{"assignee":"bob","id":"t","status":"open","title":"T"}],)"
            R"("team_name":"Quorvane Raro Zerov","updated_at":")" + stamp + R"("})");
}

TEST_F(HubSharing, RetrievalScoresTermsAndKeepsStoredOrderOnTies) {
  sync(Json{{"docs",
             {doc("1", "Kickoff", "agenda for the kickoff"), doc("2", "Budget", "the BUDGET for 2027"),
              doc("3", "Travel", "no money words"), doc("4", "Q3 budget review", "budget, budget and plan"),
              doc("5", "Misc", "plan ahead"), doc("6", "Äpfel", "ÄPFEL und Birnen")}}});

  // A word given twice counts twice; letter case does not matter; ties keep the stored order.
  const Json twice = rag("Budget   budget");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(ids(twice), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(twice[0]["score"], 2);

  // More terms found ranks higher; words under 3 bytes are no terms ("äb" is 3 bytes).
  const Json mixed = rag("plan budget to a");
  EXPECT_EQ(ids(mixed), (std::vector<std::string>{"4", "2", "5"}));
  EXPECT_EQ(mixed[0]["score"], 2);
  EXPECT_EQ(rag("äpfel")[0]["id"], "6");
  EXPECT_EQ(rag("BIRNEN")[0]["id"], "6");

  // No term at all: the first four stored documents, each with score 0.
  const Json none = rag("a to of");
  EXPECT_EQ(ids(none), (std::vector<std::string>{"1", "2", "3", "4"}));
  for (const auto& match : none) EXPECT_EQ(match["score"], 0);

  // At most four matches; nothing found is an empty list.
  EXPECT_EQ(rag("the kickoff budget plan money äpfel").size(), 4u);
  EXPECT_EQ(curl_post(port_, "/team/rag", Json{{"query", "zebra"}}).body, R"({"matches":[]})");
}

TEST_F(HubSharing, MatchRecordsCarryAnExcerptOfSixHundredCharacters) {
  std::string long_text;
  for (int i = 0; i < 700; ++i) long_text += "é";
  sync(Json{{"docs", {doc("x", "Long", long_text, "zoe")}}});
  const WireReply reply = curl_post(port_, "/team/rag", Json{{"query", "long"}});
  std::string excerpt;
  for (int i = 0; i < 600; ++i) excerpt += "é";
  EXPECT_EQ(reply.body, R"({"matches":[{"author":"zoe","excerpt":")" + excerpt + R"(","id":"x","name":"Long","score":1}]})");
}

TEST_F(HubSharing, InvalidUtf8InABodyBecomesReplacementCharacters) {
  const std::string body = "{\"docs\":[{\"id\":\"u\",\"name\":\"bad\xff\",\"content\":\"c\",\"author\":\"a\",\"updated_at\":\"t\"}]}";
  const WireReply reply = send_to_hub(port_, request_text("POST", "/team/sync", pin_line(), body));
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(snapshot()["docs"][0]["name"], "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvane::testing

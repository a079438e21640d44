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
  void SetUp() override {
    HubSettings settings;
    settings.default_pin = std::string(kDefaultPin);
    hub_ = TeamHub::create(settings);
    auto status = hub_->start_hub(0, "", "");
    ASSERT_TRUE(status) << status.error();
    port_ = status->port;
  }
  void TearDown() override { hub_->stop_hub(); }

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

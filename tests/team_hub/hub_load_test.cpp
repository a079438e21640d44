// A bounded load run on loopback: 32 clients at once, each sharing its own documents and tasks while
// reading, searching and sending a few bad requests. Every request gets its complete reply and no
// sync is lost. (Speed is measured in bench/, not here.)
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub_wire.h"
#include "team_hub/hub_service.h"

namespace quorvane::testing {
namespace {

constexpr int kClients = 32;
constexpr int kRoundsPerClient = 12;

TEST(HubLoad, ConcurrentClientsGetCompleteRepliesAndNoSyncIsLost) {
  team_hub::HubSettings settings;
  settings.default_pin = std::string(kDefaultPin);
  settings.pin_free_attempts = 1000;  // the wrong PINs here are a load, not a guessing attack
  auto hub = team_hub::TeamHub::create(settings);
  const auto status = hub->start_hub(0, "", "");
  ASSERT_TRUE(status) << status.error();
  const uint16_t port = status->port;

  std::atomic<int> failures{0};
  std::vector<std::string> first_failure(kClients);
  auto expect = [&](int client, bool ok, const std::string& what, const WireReply& reply) {
    if (ok) return;
    failures.fetch_add(1);
    auto& first = first_failure[static_cast<size_t>(client)];  // each client writes only its own slot
    if (first.empty()) first = what + ": " + reply.raw.substr(0, 300);
  };

  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (int round = 0; round < kRoundsPerClient; ++round) {
        // No id is a substring of another, so a search for one finds exactly its own document.
        const std::string id = "c" + std::to_string(client) + "r" + std::to_string(round) + "z";
        const Json body{{"docs", {{{"id", id}, {"name", "note " + id}, {"content", "shared words load " + id},
                                   {"author", "client"}, {"updated_at", "t"}}}},
                        {"tasks", {{{"id", id}, {"title", "task"}, {"status", "open"}, {"assignee", "x"}}}}};
        const WireReply synced = send_to_hub(port, request_text("POST", "/team/sync", pin_line(), dump_json(body)));
        expect(client, synced.status_line == "HTTP/1.1 200 OK" && synced.json()["ok"] == true, "sync", synced);

        const WireReply found =
            send_to_hub(port, request_text("POST", "/team/rag", pin_line(), dump_json(Json{{"query", id}})));
        const Json matches = found.json()["matches"];
        expect(client, found.status_line == "HTTP/1.1 200 OK" && matches.size() == 1 && matches[0]["id"] == id, "rag",
               found);

        const WireReply health = send_to_hub(port, request_text("GET", "/team/health", pin_line()));
        expect(client, health.status_line == "HTTP/1.1 200 OK" && health.json()["running"] == true, "health", health);

        if (round % 4 == 0) {
          const WireReply snapshot = send_to_hub(port, request_text("GET", "/team/snapshot", pin_line()));
          expect(client, snapshot.status_line == "HTTP/1.1 200 OK" && snapshot.json()["docs"].is_array(), "snapshot",
                 snapshot);
          const WireReply refused = send_to_hub(port, request_text("POST", "/team/sync", pin_line("guess"), "{}"));
          expect(client, refused.body == R"({"error":"invalid_team_pin"})", "wrong pin", refused);
          const WireReply malformed = send_to_hub(port, "NOT-HTTP\r\n\r\n");
          expect(client, malformed.body == R"({"error":"bad_request"})", "malformed", malformed);
        }
      }
    });
  }
  for (auto& thread : clients) thread.join();
  for (const auto& failure : first_failure) EXPECT_EQ(failure, "");
  EXPECT_EQ(failures.load(), 0);

  const Json state = curl(port, "/team/snapshot").json();
  std::set<std::string> doc_ids;
  for (const auto& doc : state["docs"]) doc_ids.insert(doc["id"].get<std::string>());
  EXPECT_EQ(doc_ids.size(), static_cast<size_t>(kClients * kRoundsPerClient));
  EXPECT_EQ(state["tasks"].size(), static_cast<size_t>(kClients * kRoundsPerClient));
  hub->stop_hub();
}

}  // namespace
}  // namespace quorvane::testing

// The hub's HTTP protocol as black-box requests over real loopback sockets: malformed, truncated,
// oversized and late requests, PIN handling, every route, and the cross-origin headers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub_wire.h"
#include "node/lan_address.h"
#include "team_hub/hub_service.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;
using team_hub::HubSettings;
using team_hub::TeamHub;

constexpr std::string_view kBadRequest = R"({"error":"bad_request"})";
constexpr std::string_view kInvalidPin = R"({"error":"invalid_team_pin"})";
constexpr std::string_view kInvalidJson = R"({"error":"invalid_json"})";
constexpr std::string_view kNotFound = R"({"error":"not_found"})";

HubSettings test_settings() {
  HubSettings settings;
  settings.default_pin = std::string(kDefaultPin);
  settings.allowed_origins = {"quorvane://app", "http://localhost:1420"};
  settings.request_deadline = 2s;  // short for the late cases, long enough for a busy machine
  return settings;
}

class HubProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = TeamHub::create(test_settings());
    auto status = hub_->start_hub(0, "", "");
    ASSERT_TRUE(status) << status.error();
    port_ = status->port;
  }
  void TearDown() override { hub_->stop_hub(); }

  std::shared_ptr<TeamHub> hub_;
  uint16_t port_ = 0;
};

struct WireCase {
  const char* name;
  std::vector<std::string> chunks;  // sent in order, each read by the hub before the next
  AfterSending after;
  const char* status_line;  // "" when the hub must close without replying
  std::string_view body;
};

TEST_F(HubProtocol, EachRequestGetsItsReplyAndNoBadOneChangesTheState) {
  const std::string pin = pin_line();
  const std::string big(70000, 'x');
  const std::string doc_without_author = R"({"docs":[{"id":"1","name":"n","content":"c","updated_at":"t"}]})";
  const std::vector<WireCase> cases = {
      // Heads that cannot be read as a request: 400 before the PIN is looked at.
      {"single word", {"HELLO\r\n\r\n"}, AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kBadRequest},
      {"method without target", {"GET\r\n" + pin + "\r\n"}, AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kBadRequest},
      {"binary garbage", {"\x01\x02\x03 nonsense\r\n\r\n"}, AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kBadRequest},
      {"blank before the colon of the PIN header", {"GET /team/health HTTP/1.1\r\nX-Team-Pin : WOLK-PRAM\r\n\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kBadRequest},
      {"head over 64 KiB", {"GET /team/health HTTP/1.1\r\n" + pin + "X-Pad: " + big + "\r\n\r\n"}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kBadRequest},

      // Pre-flight needs no PIN, whatever the path.
      {"options without PIN", {request_text("OPTIONS", "/anything/at/all", "")}, AfterSending::KeepOpen,
       "HTTP/1.1 200 OK", "{}"},

      // PIN checks, for existing and unknown paths alike.
      {"no PIN", {request_text("GET", "/team/health", "")}, AfterSending::KeepOpen, "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"empty PIN", {request_text("GET", "/team/health", "X-Team-Pin:\r\n")}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"wrong PIN", {request_text("GET", "/team/health", pin_line("ABCD-EFGH"))}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"PIN prefix", {request_text("GET", "/team/health", pin_line("WOLK-PRA"))}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"PIN with a byte more", {request_text("GET", "/team/health", pin_line("WOLK-PRAMX"))}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"PIN in other letter case", {request_text("GET", "/team/health", pin_line("wolk-pram"))}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"PIN only inside the body", {request_text("POST", "/team/rag", "", "X-Team-Pin: WOLK-PRAM")}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"unknown path without PIN", {request_text("GET", "/nowhere", "")}, AfterSending::KeepOpen,
       "HTTP/1.1 401 Unauthorized", kInvalidPin},
      {"oversized body with a wrong PIN", {request_text("POST", "/team/sync", pin_line("nope"), big)},
       AfterSending::KeepOpen, "HTTP/1.1 401 Unauthorized", kInvalidPin},

      // Routes, matched exactly on method and path (the query string is not part of the path).
      {"header name in mixed case, value padded", {request_text("GET", "/team/health", "x-TEAM-pin:   WOLK-PRAM   \r\n")},
       AfterSending::KeepOpen, "HTTP/1.1 200 OK", ""},
      {"health with a query string", {request_text("GET", "/team/health?probe=1", pin)}, AfterSending::KeepOpen,
       "HTTP/1.1 200 OK", ""},
      {"unknown path", {request_text("GET", "/nowhere", pin)}, AfterSending::KeepOpen, "HTTP/1.1 404 Not Found", kNotFound},
      {"trailing slash", {request_text("GET", "/team/health/", pin)}, AfterSending::KeepOpen, "HTTP/1.1 404 Not Found",
       kNotFound},
      {"lower-case method", {request_text("get", "/team/health", pin)}, AfterSending::KeepOpen, "HTTP/1.1 404 Not Found",
       kNotFound},
      {"health by POST", {request_text("POST", "/team/health", pin, "{}")}, AfterSending::KeepOpen,
       "HTTP/1.1 404 Not Found", kNotFound},
      {"sync by GET", {request_text("GET", "/team/sync", pin)}, AfterSending::KeepOpen, "HTTP/1.1 404 Not Found", kNotFound},

      // Bodies that are not the route's record.
      {"sync without body", {request_text("POST", "/team/sync", pin)}, AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request",
       kInvalidJson},
      {"sync not JSON", {request_text("POST", "/team/sync", pin, "{docs:")}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"sync array", {request_text("POST", "/team/sync", pin, "[]")}, AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request",
       kInvalidJson},
      {"sync docs not a list", {request_text("POST", "/team/sync", pin, R"({"docs":{}})")}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"sync doc without author", {request_text("POST", "/team/sync", pin, doc_without_author)}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"sync task id a number",
       {request_text("POST", "/team/sync", pin, R"({"tasks":[{"id":1,"title":"t","status":"s","assignee":"a"}]})")},
       AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"rag without query", {request_text("POST", "/team/rag", pin, R"({"q":"x"})")}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"rag query a number", {request_text("POST", "/team/rag", pin, R"({"query":7})")}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kInvalidJson},

      // Bodies that do not arrive whole: the head is still answered, with no body.
      {"body over the 64 KiB cap", {request_text("POST", "/team/sync", pin, big)}, AfterSending::KeepOpen,
       "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"body over the cap on a GET route", {request_text("GET", "/team/health", pin, big)}, AfterSending::KeepOpen,
       "HTTP/1.1 200 OK", ""},
      {"body cut short by the peer", {"POST /team/sync HTTP/1.1\r\n" + pin + "Content-Length: 50\r\n\r\n{\"docs\":[]"},
       AfterSending::HalfClose, "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"body late past the deadline", {"POST /team/sync HTTP/1.1\r\n" + pin + "Content-Length: 50\r\n\r\n{\"docs\":[]"},
       AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kInvalidJson},

      // Nothing readable: the connection closes without a reply.
      {"peer closes at once", {}, AfterSending::HalfClose, "", ""},
      {"head cut short by the peer", {"GET /team/health HTTP/1.1\r\n" + pin}, AfterSending::HalfClose, "", ""},
      {"silent peer", {}, AfterSending::KeepOpen, "", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const WireReply reply = send_to_hub(port_, test.chunks, test.after);
    EXPECT_TRUE(reply.closed) << "the hub kept the connection open";
    EXPECT_EQ(reply.status_line, test.status_line);
    if (!test.body.empty()) {
      EXPECT_EQ(reply.body, test.body);
    }
    if (std::string_view(test.status_line).empty()) {
      EXPECT_EQ(reply.raw, "");
    } else {
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    }
  }

  // None of the requests above shared anything.
  const auto snapshot = curl(port_, "/team/snapshot").json();
  EXPECT_EQ(snapshot["docs"], Json::array());
  EXPECT_EQ(snapshot["tasks"], Json::array());
}

TEST_F(HubProtocol, RepliesAreByteExact) {
  const std::string health = R"({"running":true,"port":)" + std::to_string(port_) + R"(,"lan_url":"http://)" +
                             node::get_local_lan_ip() + ":" + std::to_string(port_) +
                             R"(","team_name":"Quorvane Raro Zerov","docs_count":0,"tasks_count":0})";
  const WireReply reply = send_to_hub(port_, request_text("GET", "/team/health", pin_line()));
  EXPECT_EQ(reply.raw,
            "HTTP/1.1 200 OK\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Team-Pin\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: " +
                std::to_string(health.size()) +
                "\r\n"
                "Connection: close\r\n\r\n" +
                health);
}

TEST_F(HubProtocol, CrossOriginHeadersOnlyForThePageOrigins) {
  struct OriginCase {
    const char* origin;
    const char* allowed;  // "" when the header must be absent
  };
  const std::vector<OriginCase> cases = {
      {"quorvane://app", "quorvane://app"},
      {"http://localhost:1420", "http://localhost:1420"},
      {"http://localhost:1421", ""},
      {"https://evil.example", ""},
      {"null", ""},
      {"QUORVANE://APP", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.origin);
    const std::string origin_line = std::string("Origin: ") + test.origin + "\r\n";
    // The pre-flight, and the actual request with the PIN.
    const WireReply preflight = send_to_hub(
        port_, request_text("OPTIONS", "/team/rag", "", "",
                            origin_line + "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type, x-team-pin\r\n"));
    const WireReply actual = send_to_hub(port_, request_text("POST", "/team/rag", pin_line(), R"({"query":"x"})", origin_line));
    for (const WireReply* reply : {&preflight, &actual}) {
      EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
      EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), test.allowed);
      EXPECT_EQ(reply->header("Vary"), "Origin");
      EXPECT_EQ(reply->header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(reply->header("Access-Control-Allow-Headers"), "Content-Type, X-Team-Pin");
    }
    EXPECT_EQ(preflight.body, "{}");
    EXPECT_EQ(actual.body, R"({"matches":[]})");
  }

  // Without an Origin (curl, other programs) there is nothing to allow.
  EXPECT_EQ(curl(port_, "/team/health").header("Access-Control-Allow-Origin"), "");
}

TEST_F(HubProtocol, ExactPreflightReplyForTheAppOrigin) {
  const WireReply reply = send_to_hub(port_, request_text("OPTIONS", "/team/sync", "", "", "Origin: quorvane://app\r\n"));
  EXPECT_EQ(reply.raw,
            "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Origin: quorvane://app\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Team-Pin\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
}

TEST_F(HubProtocol, BodyReadByLengthAcrossSegmentsAndChunkedAndContinue) {
  const std::string body = R"({"docs":[{"id":"d1","name":"Plan","content":"late body","author":"ann","updated_at":"t"}]})";
  // The body arrives in a later segment than the head.
  const WireReply split = send_to_hub(port_,
                                   {"POST /team/sync HTTP/1.1\r\n" + pin_line() +
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                                    body.substr(0, 10), body.substr(10)},
                                   AfterSending::KeepOpen);
  EXPECT_EQ(split.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(split.json()["docs_count"], 1);

  // A chunked body.
  const std::string chunked_body = R"({"query":"late"})";
  const WireReply chunked = send_to_hub(
      port_, "POST /team/rag HTTP/1.1\r\n" + pin_line() + "Transfer-Encoding: chunked\r\n\r\n" +
                 fmt::format("{:x}", chunked_body.size()) + "\r\n" + chunked_body + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(chunked.json()["matches"].size(), 1u);

  // curl waiting for "100 Continue" before it sends the body.
  const WireReply continued = curl(port_, "/team/rag", kDefaultPin,
                                   {"-H", "Expect: 100-continue", "-H", "Content-Type: application/json",
                                    "--data-binary", R"({"query":"plan"})"});
  EXPECT_EQ(continued.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(continued.json()["matches"][0]["id"], "d1");
}

}  // namespace
}  // namespace quorvane::testing

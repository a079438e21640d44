// The hub's HTTP protocol as black-box requests over real loopback sockets: malformed, truncated,
// oversized and late requests, PIN handling, every route, and the cross-origin headers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hub_wire.h"
#include "support/loopback_client.h"
#include "support/waiting.h"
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
constexpr std::string_view kForbiddenHost = R"({"error":"forbidden_host"})";
constexpr std::string_view kTooLarge = R"({"error":"payload_too_large"})";

// This machine's host name, as a Host line may give it.
std::string own_name() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

HubSettings test_settings() {
  HubSettings settings;
  settings.default_pin = std::string(kDefaultPin);
  settings.allowed_origins = {"quorvane://app", "http://localhost:1420"};
  // Long, so that a slow step on a busy machine is never taken for lateness; the late cases start a
  // hub of their own with a short one.
  settings.request_deadline = 120s;
  // The table sends many wrong PINs from one address; the back-off has tests of its own.
  settings.pin_free_attempts = 1000;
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

      // Bodies that do not arrive whole: the head is still answered, with no body; a route that needs
      // the body says when it was too large rather than malformed.
      {"sync body over the 64 KiB cap", {request_text("POST", "/team/sync", pin, big)}, AfterSending::KeepOpen,
       "HTTP/1.1 413 Payload Too Large", kTooLarge},
      {"retrieval body over the 64 KiB cap", {request_text("POST", "/team/rag", pin, big)}, AfterSending::KeepOpen,
       "HTTP/1.1 413 Payload Too Large", kTooLarge},
      {"chunked sync body over the cap",
       {"POST /team/sync HTTP/1.1\r\n" + pin + "Transfer-Encoding: chunked\r\n\r\n" +
        fmt::format("{:x}\r\n", big.size()) + big + "\r\n0\r\n\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 413 Payload Too Large", kTooLarge},
      {"request just under the cap", {request_text("POST", "/team/rag", pin, R"({"query":")" + std::string(65000, 'q') + R"("})")},
       AfterSending::KeepOpen, "HTTP/1.1 200 OK", R"({"matches":[]})"},
      {"body over the cap on a GET route", {request_text("GET", "/team/health", pin, big)}, AfterSending::KeepOpen,
       "HTTP/1.1 200 OK", ""},
      {"body cut short by the peer", {"POST /team/sync HTTP/1.1\r\n" + pin + "Content-Length: 50\r\n\r\n{\"docs\":[]"},
       AfterSending::HalfClose, "HTTP/1.1 400 Bad Request", kInvalidJson},
      {"body late past the deadline", {"POST /team/sync HTTP/1.1\r\n" + pin + "Content-Length: 50\r\n\r\n{\"docs\":[]"},
       AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kInvalidJson},

      // Heads the parser did not read at first: line ends without CR, a request line without a version.
      {"line ends without CR", {"GET /team/health HTTP/1.1\nHost: 127.0.0.1\nX-Team-Pin: WOLK-PRAM\n\n"},
       AfterSending::KeepOpen, "HTTP/1.1 200 OK", ""},
      {"request line without a version", {"GET /team/health\r\n" + pin + "\r\n"}, AfterSending::KeepOpen,
       "HTTP/1.1 200 OK", ""},
      {"no version and no PIN", {"GET /team/health\r\n\r\n"}, AfterSending::KeepOpen, "HTTP/1.1 401 Unauthorized",
       kInvalidPin},
      {"sync body nested too deeply", {request_text("POST", "/team/sync", pin, std::string(30000, '[') + std::string(30000, ']'))},
       AfterSending::KeepOpen, "HTTP/1.1 400 Bad Request", kInvalidJson},

      // Host must name this machine (a page that rebinds its own domain to this address cannot read).
      {"another machine's name", {"GET /team/snapshot HTTP/1.1\r\nHost: attacker.example:8095\r\n" + pin + "\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 403 Forbidden", kForbiddenHost},
      {"a name ending in this machine's address", {"GET /team/snapshot HTTP/1.1\r\nHost: 127.0.0.1.nip.io\r\n" + pin + "\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 403 Forbidden", kForbiddenHost},
      {"a port that is no number", {"GET /team/health HTTP/1.1\r\nHost: localhost:x\r\n" + pin + "\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 403 Forbidden", kForbiddenHost},
      {"pre-flight for another machine's name", {"OPTIONS /team/sync HTTP/1.1\r\nHost: attacker.example\r\n\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 403 Forbidden", kForbiddenHost},
      {"a LAN address", {"GET /team/health HTTP/1.1\r\nHost: 192.168.1.20:8095\r\n" + pin + "\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 200 OK", ""},
      {"localhost in capitals, absolute", {"GET /team/health HTTP/1.1\r\nHost: LOCALHOST.:8095\r\n" + pin + "\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 200 OK", ""},
      {"IPv6 loopback", {"GET /team/health HTTP/1.1\r\nHost: [::1]:8095\r\n" + pin + "\r\n"}, AfterSending::KeepOpen,
       "HTTP/1.1 200 OK", ""},
      {"this machine's own name", {"GET /team/health HTTP/1.1\r\nHost: " + own_name() + "\r\n" + pin + "\r\n"},
       AfterSending::KeepOpen, "HTTP/1.1 200 OK", ""},
      {"no Host line", {"GET /team/health HTTP/1.0\r\n" + pin + "\r\n"}, AfterSending::KeepOpen, "HTTP/1.1 200 OK", ""},

      // Nothing readable: the connection closes without a reply.
      {"peer closes at once", {}, AfterSending::HalfClose, "", ""},
      {"head cut short by the peer", {"GET /team/health HTTP/1.1\r\n" + pin}, AfterSending::HalfClose, "", ""},
      {"silent peer", {}, AfterSending::KeepOpen, "", ""},
  };
  // The late cases go to a hub with a short deadline.
  HubSettings hasty_settings = test_settings();
  hasty_settings.request_deadline = 2s;
  auto hasty = TeamHub::create(hasty_settings);
  const auto hasty_status = hasty->start_hub(0, "", "");
  ASSERT_TRUE(hasty_status) << hasty_status.error();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const bool late = std::string_view(test.name) == "body late past the deadline" || std::string_view(test.name) == "silent peer";
    const WireReply reply = send_to_hub(late ? hasty_status->port : port_, test.chunks, test.after);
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
  for (const uint16_t port : {port_, hasty_status->port}) {
    const auto snapshot = curl(port, "/team/snapshot").json();
    EXPECT_EQ(snapshot["docs"], Json::array());
    EXPECT_EQ(snapshot["tasks"], Json::array());
  }
  hasty->stop_hub();
}

TEST(HubPinGuessing, WrongPinsFromOnePeerMakeItWaitLongerAndLonger) {
  // The back-off reads the test's clock: waits pass when the test says so.
  auto now = std::chrono::steady_clock::now();
  HubSettings settings = test_settings();
  settings.pin_free_attempts = 5;
  settings.pin_max_wait = 600s;
  settings.clock = [&] { return now; };
  auto hub = TeamHub::create(settings);
  const auto status = hub->start_hub(0, "", "");
  ASSERT_TRUE(status) << status.error();
  const uint16_t port = status->port;
  const auto ask = [&](std::string_view pin, const char* from = "127.0.0.1") {
    const int fd = connect_loopback_from(from, port);
    send_bytes(fd, request_text("GET", "/team/health", pin_line(pin)));
    WireReply reply;
    reply.raw = read_until_closed(fd, 60s).bytes;
    ::close(fd);
    reply.status_line = reply.raw.substr(0, reply.raw.find("\r\n"));
    return reply;
  };

  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(ask("0000").status_line, "HTTP/1.1 401 Unauthorized");
  // The sixth wrong PIN is answered too, and starts a wait of one second for this peer: while it lasts
  // not even the right PIN is looked at. Another peer is not held up.
  EXPECT_EQ(ask("0001").status_line, "HTTP/1.1 401 Unauthorized");
  const WireReply waiting = ask(kDefaultPin);
  EXPECT_EQ(waiting.status_line, "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(waiting.raw.find("\r\nRetry-After: 1\r\n"), std::string::npos) << waiting.raw;
  EXPECT_TRUE(waiting.raw.ends_with(R"({"error":"too_many_attempts"})"));
  EXPECT_EQ(ask(kDefaultPin, "127.0.0.2").status_line, "HTTP/1.1 200 OK");

  // Each further wrong PIN doubles the wait, up to the ceiling.
  std::vector<std::string> waits;
  for (int round = 0; round < 12; ++round) {
    now += 3600s;
    EXPECT_EQ(ask("0002").status_line, "HTTP/1.1 401 Unauthorized");
    const WireReply reply = ask(kDefaultPin);
    const size_t at = reply.raw.find("Retry-After: ");
    waits.push_back(at == std::string::npos ? "" : reply.raw.substr(at + 13, reply.raw.find("\r\n", at) - at - 13));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"2", "4", "8", "16", "32", "64", "128", "256", "512", "600", "600", "600"}));

  // Once the wait is over the right PIN is served and the peer starts afresh.
  now += 600s;
  EXPECT_EQ(ask(kDefaultPin).status_line, "HTTP/1.1 200 OK");
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(ask("0003").status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(ask(kDefaultPin).status_line, "HTTP/1.1 200 OK");
  hub->stop_hub();
}

TEST(HubConnections, EachPeerHasItsPlacesAndIdleOnesMakeRoom) {
  const auto start_hub = [](std::chrono::milliseconds idle_when_crowded) {
    HubSettings settings = test_settings();
    settings.max_connections_per_peer = 4;
    settings.request_deadline = 120s;
    settings.idle_when_crowded = idle_when_crowded;
    auto hub = TeamHub::create(settings);
    EXPECT_TRUE(hub->start_hub(0, "", ""));
    return hub;
  };
  const auto health_from = [](const char* source, uint16_t port) {
    const int fd = connect_loopback_from(source, port);
    send_bytes(fd, request_text("GET", "/team/health", pin_line()));
    const std::string reply = read_until_closed(fd, 60s).bytes;
    ::close(fd);
    return reply.substr(0, reply.find("\r\n"));
  };

  {
    // Four silent connections fill this peer's places: the fifth is told the hub is busy, while another
    // peer is served.
    auto hub = start_hub(120s);
    const uint16_t port = hub->get_status().port;
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(connect_loopback(port));
    // Every loop of the hub accepts on its own, so the request may be taken in before the last silent
    // connection, which is then the one turned away: add a silent one each time the request is served.
    WireReply busy;
    EXPECT_TRUE(quorvane::testing::eventually([&] {
      busy = send_to_hub(port, request_text("GET", "/team/health", pin_line()));
      if (busy.status_line != "HTTP/1.1 200 OK") return true;
      silent.push_back(connect_loopback(port));
      return false;
    }));
    EXPECT_EQ(busy.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(busy.body, R"({"error":"busy"})");
    EXPECT_EQ(health_from("127.0.0.2", port), "HTTP/1.1 200 OK");
    for (const int fd : silent) ::close(fd);
    hub->stop_hub();
  }
  {
    // Connections that arrive while half of the peer's places are taken get a short time for their
    // first byte (the request deadline here is two minutes): silent ones are closed and make room.
    auto hub = start_hub(500ms);
    const uint16_t port = hub->get_status().port;
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(connect_loopback(port));
    // Which of them arrived first (and kept its full time) depends on which loop accepted it: all but
    // one at most are closed.
    const auto closed_count = [&] {
      size_t closed = 0;
      for (const int fd : silent) {
        char byte = 0;
        closed += ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 ? size_t{1} : size_t{0};
      }
      return closed;
    };
    EXPECT_TRUE(quorvane::testing::eventually([&] { return closed_count() >= silent.size() - 1; }));
    EXPECT_EQ(health_from("127.0.0.1", port), "HTTP/1.1 200 OK");
    for (const int fd : silent) ::close(fd);
    hub->stop_hub();
  }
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

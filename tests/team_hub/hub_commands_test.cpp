// The hub's commands through the real quorvane-bridge process: status, start (defaults, trimming,
// the same port again, a taken port, another port), stop, and the shared state across restarts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "common/http_client.h"
#include "hub_wire.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// Without a port the key is left out entirely, which is not the same as port 0: 0 asks for an
// ephemeral port.
Json start_args(std::optional<uint16_t> port, const std::string& name, const std::string& pin) {
  Json args{{"teamName", name}, {"teamPin", pin}};
  if (port) args["port"] = *port;
  return args;
}

// Starts the hub on an ephemeral port and answers the port (0, with a recorded failure, when refused).
uint16_t start_anywhere(BridgeSession& bridge, const std::string& name, const std::string& pin) {
  const auto started = bridge.invoke("start_team_hub_cmd", start_args(0, name, pin));
  EXPECT_TRUE(started) << (started ? "" : started.error());
  return started ? started->at("port").get<uint16_t>() : 0;
}

// Counts the announcements seen so far, without waiting for more. The prefix stops before the port
// number, so listeners on different ports are counted together.
size_t listening_lines(BridgeSession& bridge) {
  const auto lines = bridge.other_lines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("[TEAM-HUB] Office Brain Hub listening on http://127.0.0.1:");
  }));
}

// A listening socket on all interfaces, standing for another program that holds a port.
class PortHolder {
 public:
  // Binds port 0 so that the kernel picks a free port, then reads the number back. The port stays
  // taken until the destructor closes the socket.
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Uses the fixed port 8095, so this test needs that port to be free on the machine.
TEST(HubCommands, FreshStatusThenStartOnTheDefaultPortWithTrimmedNameAndKeptPin) {
  TempHome home;
  BridgeSession bridge;
  const auto fresh = bridge.invoke("get_team_hub_status_cmd");
  ASSERT_TRUE(fresh) << fresh.error();
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(dump_json(*fresh),
            R"({"running":false,"port":8095,"lan_url":"http://127.0.0.1:8095","team_name":"Quorvane Raro Zerov",)"
            R"("docs_count":0,"tasks_count":0})");

  // No port is given, so the hub takes 8095. The name loses its outer blanks and tab, while a PIN
  // of blanks alone counts as none given and leaves the current one in force.
  const auto started = bridge.invoke("start_team_hub_cmd", Json{{"teamName", "  Design Team \t"}, {"teamPin", "  "}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(dump_json(*started),
            R"({"running":true,"port":8095,"lan_url":"http://127.0.0.1:8095","team_name":"Design Team",)"
            R"("docs_count":0,"tasks_count":0})");
  EXPECT_EQ(curl(8095, "/team/health").json()["team_name"], "Design Team");  // the default PIN still opens it
  // The announcement arrives on stdout separately from the call's answer, so the test waits for it
  // instead of looking once.
  EXPECT_TRUE(bridge.wait_for_line([](const std::string& line) {
    return line == "[TEAM-HUB] Office Brain Hub listening on http://127.0.0.1:8095";
  }));
  EXPECT_EQ(bridge.invoke("stop_team_hub_cmd")->at("running"), false);
}

// A start on the port already served swaps the name and PIN in place: the old PIN is refused at
// once, the new one works, and the single listening line shows that no second bind took place.
TEST(HubCommands, StartOnTheServedPortOnlyTakesOverNameAndPin) {
  TempHome home;
  BridgeSession bridge;
  const uint16_t port = start_anywhere(bridge, "One", "PIN-1");
  ASSERT_NE(port, 0);

  const auto again = bridge.invoke("start_team_hub_cmd", start_args(port, "Two", "PIN-2"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->at("running"), true);
  EXPECT_EQ(again->at("port"), port);
  EXPECT_EQ(again->at("team_name"), "Two");
  EXPECT_EQ(curl(port, "/team/health", "PIN-1").status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(curl(port, "/team/health", "PIN-2").status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(listening_lines(bridge), 1u) << "the listener was bound again";
}

// A failed bind does not undo the whole call. The name and PIN are taken over, but the status goes
// on reporting the default port, not the one that was refused.
TEST(HubCommands, TakenPortIsRefusedButNameAndPinAreKept) {
  TempHome home;
  BridgeSession bridge;
  PortHolder holder;
  const auto refused = bridge.invoke("start_team_hub_cmd", start_args(holder.port(), "Ops", "PIN-OPS"));
  ASSERT_FALSE(refused);
  // 98 is EADDRINUSE on Linux, so the expected text is tied to that platform.
  EXPECT_EQ(refused.error(), "Failed to bind Raro Zerov Hub on 0.0.0.0:" + std::to_string(holder.port()) +
                                 ": Address already in use (os error 98)");
  const auto status = bridge.invoke("get_team_hub_status_cmd");
  EXPECT_EQ(status->at("running"), false);
  EXPECT_EQ(status->at("port"), 8095);
  EXPECT_EQ(status->at("team_name"), "Ops");

  // The PIN given with the refused start is the one a later start serves with.
  const uint16_t port = start_anywhere(bridge, "", "");
  // Port 0 is never a real listening port; it means that start_anywhere failed, and the requests
  // below would have nothing to reach.
  ASSERT_NE(port, 0);
  EXPECT_EQ(curl(port, "/team/health", "PIN-OPS").status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(curl(port, "/team/health").status_line, "HTTP/1.1 401 Unauthorized");
}

// The restart here is of the hub inside one bridge process, so it shows that the shared documents
// outlive the listener, not that they outlive the process.
TEST(HubCommands, StopAnswersAtOnceAndTheSharedStateSurvivesARestart) {
  TempHome home;
  BridgeSession bridge;
  const uint16_t port = start_anywhere(bridge, "Team", "PIN");
  ASSERT_NE(port, 0);
  const Json shared_doc{{"id", "d"}, {"name", "Doc"}, {"content", "kept"}, {"author", "a"}, {"updated_at", "t"}};
  ASSERT_EQ(curl_post(port, "/team/sync", Json{{"docs", {shared_doc}}}, "PIN").status_line, "HTTP/1.1 200 OK");

  const auto stopped = bridge.invoke("stop_team_hub_cmd");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->at("running"), false);
  // After a stop the status keeps the port that was served, unlike after a refused start, where it
  // stays at the default.
  EXPECT_EQ(stopped->at("port"), port);
  EXPECT_EQ(stopped->at("docs_count"), 1);
  // Checked right after the answer with no retry, so the listener must already be closed when the
  // stop call returns.
  EXPECT_FALSE(tcp_port_answers("127.0.0.1", port, 300ms)) << "still accepting after stop";

  // The empty name and PIN keep the earlier ones, which is why the snapshot below still opens with
  // PIN. Reusing the same port also shows that the stop released it.
  const auto restarted = bridge.invoke("start_team_hub_cmd", start_args(port, "", ""));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->at("running"), true);
  EXPECT_EQ(curl(port, "/team/snapshot", "PIN").json()["docs"][0]["content"], "kept");
}

// Asking for port 0 while the hub runs moves it to a new port instead of keeping the current one.
// The empty name and PIN carry over, so the old PIN opens the new listener.
TEST(HubCommands, StartOnAnotherPortClosesTheEarlierListener) {
  TempHome home;
  BridgeSession bridge;
  const uint16_t old_port = start_anywhere(bridge, "Team", "PIN");
  const uint16_t new_port = start_anywhere(bridge, "", "");
  ASSERT_NE(old_port, 0);
  ASSERT_NE(new_port, 0);
  // If both numbers were equal, the check that the old port is silent would be probing the new
  // listener.
  ASSERT_NE(new_port, old_port);
  EXPECT_FALSE(tcp_port_answers("127.0.0.1", old_port, 300ms)) << "the earlier listener still serves";
  EXPECT_EQ(curl(new_port, "/team/health", "PIN").json()["port"], new_port);
  const auto status = bridge.invoke("get_team_hub_status_cmd");
  EXPECT_EQ(status->at("running"), true);
  EXPECT_EQ(status->at("port"), new_port);
  // One line for each bind, in contrast to a start on the served port, which adds none.
  EXPECT_EQ(listening_lines(bridge), 2u);
}

TEST(HubCommands, DefaultPinAndPageOriginsAreSettings) {
  TempHome home;
  // Both settings go into the environment of the bridge process, so they must be given before it
  // starts. The origins are separated by commas, and the blanks around the first entry check that
  // they are trimmed.
  BridgeSession bridge({{"QUORVANE_TEAM_HUB_PIN", "ZZZZ-1234"}, {"QUORVANE_TEAM_HUB_ORIGINS", " http://intranet.example ,quorvane://app"}});
  const uint16_t port = start_anywhere(bridge, "Team", "");
  ASSERT_NE(port, 0);
  // An empty PIN in the start call falls back to the configured one, so a request without that PIN
  // is refused.
  EXPECT_EQ(curl(port, "/team/health").status_line, "HTTP/1.1 401 Unauthorized");
  struct OriginCase {
    const char* origin;
    const char* allowed;
  };
  // The last origin is not in the configured list, so its expected header is empty.
  for (const auto& test : {OriginCase{"http://intranet.example", "http://intranet.example"},
                           OriginCase{"quorvane://app", "quorvane://app"}, OriginCase{"http://localhost:1420", ""}}) {
    const WireReply reply = curl(port, "/team/health", "ZZZZ-1234", {"-H", std::string("Origin: ") + test.origin});
    // Holds for the unlisted origin too: the PIN decides whether a request is answered, and the
    // origin affects only the Access-Control-Allow-Origin header.
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), test.allowed) << test.origin;
  }
}

}  // namespace
}  // namespace quorvane::testing

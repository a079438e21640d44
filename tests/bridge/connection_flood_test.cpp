// A flood of idle connections against both servers of a real bridge that has few descriptors: the store
// and the tools keep working, other peers are served, and the servers serve again once it is over.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "support/bridge_session.h"
#include "support/loopback_client.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace std::chrono_literals;
using quorvane::Json;
using quorvane::testing::BridgeSession;

constexpr size_t kFlood = 1100;

std::string status_of(const char* source, uint16_t port, const std::string& request) {
  const int fd = quorvane::testing::connect_loopback_from(source, port);
  if (fd < 0) return "<refused>";
  quorvane::testing::send_bytes(fd, request);
  const std::string reply = quorvane::testing::read_until_closed(fd, 60s).bytes;
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST(ConnectionFlood, TheStoreAndToolsKeepWorkingAndOtherPeersAreServed) {
  // Room for the flood in this process.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kFlood + 256) GTEST_SKIP() << "descriptor limit too low";
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 4 * kFlood : std::min<rlim_t>(limit.rlim_max, 4 * kFlood);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  quorvane::testing::TempHome home;
  // The bridge gets the descriptors of a small machine, soft and hard: it cannot raise them.
  BridgeSession bridge({}, BridgeSession::Launcher{{"prlimit", "--nofile=1024:1024", "--"}});
  const auto hub = bridge.invoke("start_team_hub_cmd", {{"port", 0}, {"teamName", "Ops"}, {"teamPin", "PIN-1"}});
  ASSERT_TRUE(hub) << hub.error();
  const uint16_t hub_port = (*hub)["port"];
  const auto api = bridge.invoke("start_openai_api_server_cmd", {{"port", 0}});
  ASSERT_TRUE(api) << api.error();
  const uint16_t api_port = (*api)["port"];

  // Idle connections from one peer, no PIN, no bytes, to both servers.
  std::vector<int> flood;
  for (size_t i = 0; i < kFlood; ++i) {
    for (const uint16_t port : {hub_port, api_port}) {
      const int fd = quorvane::testing::connect_loopback(port);
      if (fd >= 0) flood.push_back(fd);
    }
  }
  EXPECT_GT(flood.size(), kFlood);

  // The store and the tools work meanwhile.
  for (int round = 0; round < 3; ++round) {
    const auto task = bridge.invoke("add_task_cmd", {{"text", "during the flood " + std::to_string(round)}});
    ASSERT_TRUE(task) << task.error();
    const auto tasks = bridge.invoke("fetch_tasks");
    ASSERT_TRUE(tasks) << tasks.error();
    const auto echoed = bridge.invoke("execute_os_command", {{"cmd", "echo"}, {"args", {"still here"}}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, "still here\n");
    ASSERT_TRUE(bridge.invoke("save_local_memory", {{"summary", "noted"}}));
  }
  // Another peer of the hub is served.
  const std::string health = "GET /team/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Team-Pin: PIN-1\r\n\r\n";
  EXPECT_EQ(status_of("127.0.0.2", hub_port, health), "HTTP/1.1 200 OK");

  for (const int fd : flood) ::close(fd);
  // Both servers serve the flooding peer again.
  EXPECT_TRUE(quorvane::testing::eventually([&] { return status_of("127.0.0.1", hub_port, health) == "HTTP/1.1 200 OK"; }));
  EXPECT_TRUE(quorvane::testing::eventually([&] {
    return status_of("127.0.0.1", api_port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == "HTTP/1.1 200 OK";
  }));
}

}  // namespace

// Keep-awake holds a logind sleep inhibitor while on: checked against a private system bus whose
// logind stand-in records each Inhibit call and sees the descriptor closed when it is given back.
#include <gtest/gtest.h>

#include "fakes/private_system_bus.h"
#include "host/sleep_inhibitor.h"
#include "support/bridge_session.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

using testing::BridgeSession;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::TempHome;

constexpr const char* kInhibitLine = "inhibit idle:sleep|Quorvane AI|Keep Awake While Active is on|block";

std::unique_ptr<fakes::PrivateSystemBus> start_bus(const TempDir& dir, bool with_logind) {
  auto bus = fakes::PrivateSystemBus::start(dir.path(), with_logind);
  if (!bus) ADD_FAILURE() << bus.error();
  return bus ? std::move(*bus) : nullptr;
}

TEST(KeepAwake, HoldsOneInhibitorWhileOnAndGivesItBackWhenOff) {
  TempHome home;
  TempDir dir;
  auto bus = start_bus(dir, true);
  ASSERT_TRUE(bus);
  BridgeSession bridge({{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()}});

  EXPECT_EQ(bridge.invoke("set_keep_awake_cmd", {{"enabled", true}}), Json(true));
  EXPECT_EQ(bus->wait_for_lines("inhibit", 1), std::vector<std::string>{kInhibitLine});
  // A second "on" keeps the inhibitor it has.
  EXPECT_EQ(bridge.invoke("set_keep_awake_cmd", {{"enabled", true}}), Json(true));
  EXPECT_EQ(bridge.invoke("get_keep_awake_cmd"), Json(true));
  EXPECT_EQ(bridge.invoke("set_keep_awake_cmd", {{"enabled", false}}), Json(false));
  EXPECT_EQ(bus->wait_for_lines("released", 1), std::vector<std::string>{"released 1"});
  EXPECT_EQ(bus->lines("inhibit").size(), 1u);
  // "Off" without an inhibitor does nothing; "on" again takes a new one, which the process's end gives back.
  EXPECT_EQ(bridge.invoke("set_keep_awake_cmd", {{"enabled", false}}), Json(false));
  EXPECT_EQ(bridge.invoke("set_keep_awake_cmd", {{"enabled", true}}), Json(true));
  EXPECT_EQ(bus->wait_for_lines("inhibit", 2).size(), 2u);
  EXPECT_TRUE(bridge.finish().success());
  EXPECT_EQ(bus->wait_for_lines("released", 2), (std::vector<std::string>{"released 1", "released 2"}));

  const auto lines = bridge.other_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[POWER] Windows Keep-Awake lock -> true"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[POWER] Windows Keep-Awake lock -> false"), 2);
}

TEST(KeepAwake, SaysWhyNoInhibitorCouldBeTaken) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> address;
    const char* says;
  };
  auto bus_without_logind = start_bus(dir, false);
  ASSERT_TRUE(bus_without_logind);
  const std::vector<Case> cases = {
      {"no system bus", [&] { return "unix:path=" + (dir.path() / "absent").string(); }, "no system bus ("},
      {"no logind on the bus", [&] { return bus_without_logind->address(); }, "logind refused ("},
      {"not a bus address", [] { return std::string("bogus:"); }, "no system bus ("},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment({{"DBUS_SYSTEM_BUS_ADDRESS", c.address()}});
    host::SleepInhibitor inhibitor;
    const auto held = inhibitor.hold();
    ASSERT_FALSE(held) << c.name;
    EXPECT_TRUE(held.error().starts_with(c.says)) << c.name << ": " << held.error();
    EXPECT_FALSE(inhibitor.held()) << c.name;
    inhibitor.release();  // nothing held: no effect
  }

  // The command still records the wish and answers it.
  TempHome home;
  BridgeSession bridge({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "absent").string()}});
  EXPECT_EQ(bridge.invoke("set_keep_awake_cmd", {{"enabled", true}}), Json(true));
  EXPECT_EQ(bridge.invoke("get_keep_awake_cmd"), Json(true));
}

}  // namespace
}  // namespace quorvane

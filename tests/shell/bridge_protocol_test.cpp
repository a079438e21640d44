#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

using quorvane::dump_json;
using quorvane::Json;
using quorvane::shell::admit_call;

namespace {

const std::string kToken = std::string(63, 'a') + "b";
const std::string kRefused = "Bridge call refused: not from the application's own page";

TEST(BridgeProtocol, OnlyCallsCarryingTheLaunchTokenAreAdmitted) {
  const auto admitted = admit_call(R"({"token":")" + kToken + R"(","cmd":"fetch_tasks","args":{"x":[1,2]}})", kToken);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted->command, "fetch_tasks");
  EXPECT_EQ(dump_json(admitted->arguments), R"({"x":[1,2]})");

  const auto without_args = admit_call(R"({"token":")" + kToken + R"(","cmd":"get_keep_awake_cmd"})", kToken);
  ASSERT_TRUE(without_args);
  EXPECT_EQ(dump_json(without_args->arguments), "{}");

  const std::string refused[] = {
      R"({"token":")" + std::string(63, 'a') + R"(c","cmd":"fetch_tasks"})",
      R"({"token":")" + kToken + R"(0","cmd":"fetch_tasks"})",
      R"({"token":")" + kToken.substr(1) + R"(","cmd":"fetch_tasks"})",
      R"({"token":"","cmd":"fetch_tasks"})",
      R"({"cmd":"fetch_tasks"})",
      R"({"token":")" + kToken + R"(","cmd":7})",
      R"({"token":7,"cmd":"fetch_tasks"})",
      R"(["fetch_tasks"])",
      "not json",
  };
  for (const auto& message : refused) {
    const auto answer = admit_call(message, kToken);
    ASSERT_FALSE(answer) << message;
    EXPECT_EQ(answer.error(), kRefused);
  }
  EXPECT_FALSE(admit_call(R"({"token":"","cmd":"fetch_tasks"})", ""));
}

TEST(BridgeProtocol, RepliesAndEventsAreJson) {
  EXPECT_EQ(quorvane::shell::reply_text(Json{{"a", nullptr}}), R"({"ok":{"a":null}})");
  EXPECT_EQ(quorvane::shell::reply_text(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(quorvane::shell::reply_text(quorvane::fail("Command x not found")), R"({"err":"Command x not found"})");
  EXPECT_EQ(quorvane::shell::event_script("node-event", Json{{"message", "a\"b</script>"}}),
            R"(window.__QUORVANE_INTERNALS__ && window.__QUORVANE_INTERNALS__.__emit("node-event", {"message":"a\"b</script>"});)");
}

TEST(BridgeProtocol, EachLaunchHasItsOwnTokenInTheScript) {
  const std::string first = quorvane::shell::new_launch_token();
  const std::string second = quorvane::shell::new_launch_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string script = quorvane::shell::document_start_script(first);
  EXPECT_NE(script.find("'" + first + "'"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
  EXPECT_NE(script.find("messageHandlers"), std::string::npos);
}

TEST(BridgeProtocol, EndpointOverridesComeOnlyFromTheShellSetting) {
  using quorvane::shell::page_endpoint_overrides;
  EXPECT_EQ(page_endpoint_overrides(""), "null");
  EXPECT_EQ(page_endpoint_overrides("not json"), "null");
  EXPECT_EQ(page_endpoint_overrides(R"(["http://127.0.0.1:9"])"), "null");
  EXPECT_EQ(page_endpoint_overrides(R"({"wikipedia":"http://127.0.0.1:9","x":5})"), R"({"wikipedia":"http://127.0.0.1:9"})");
  // The literal goes into the script as data: a quote or a closing tag in an address stays inside a string.
  const std::string script =
      quorvane::shell::document_start_script("t", R"({"a":"http://127.0.0.1/'</script>"})");
  EXPECT_NE(script.find(R"(const endpointOverrides = {"a":"http://127.0.0.1/'</script>"};)"), std::string::npos);
  EXPECT_NE(quorvane::shell::document_start_script("t").find("const endpointOverrides = null;"), std::string::npos);
}

}  // namespace

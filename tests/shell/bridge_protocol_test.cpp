/*
 * Checks the text that passes between the page and the native shell. Calls from the page must
 * carry the token of the current launch before their command or credential request is admitted,
 * and replies and events go back as JSON. The start script is what hands the page that token,
 * together with optional endpoint and limit settings. Several tests therefore search the generated
 * script for exact lines, and a change in its wording has to be made here too.
 */
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

#include "bridge/request_line.h"

using quorvane::dump_json;
using quorvane::Json;
using quorvane::shell::admit_call;

namespace {

// The last character differs from the other 63, so a token can be wrong in its final place alone.
const std::string kToken = std::string(63, 'a') + "b";
// One text serves for a wrong token and for a malformed message, so the page cannot tell from it
// which of the two was at fault.
const std::string kRefused = "Bridge call refused: not from the application's own page";

TEST(BridgeProtocol, OnlyCallsCarryingTheLaunchTokenAreAdmitted) {
  const auto admitted = admit_call(R"({"token":")" + kToken + R"(","cmd":"fetch_tasks","args":{"x":[1,2]}})", kToken);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted->command, "fetch_tasks");
  EXPECT_EQ(dump_json(admitted->arguments), R"({"x":[1,2]})");

  // A call without arguments is admitted and gets an empty object, so the command receives an
  // object either way.
  const auto without_args = admit_call(R"({"token":")" + kToken + R"(","cmd":"get_keep_awake_cmd"})", kToken);
  ASSERT_TRUE(without_args);
  EXPECT_EQ(dump_json(without_args->arguments), "{}");

  // The first three tokens are near misses: the last character changed, one character added and
  // the first one missing. The later entries have a wrong type or shape, and one of them is
  // refused although its token is right.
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
  // An empty expected token admits nothing, even when the message carries the same empty text.
  EXPECT_FALSE(admit_call(R"({"token":"","cmd":"fetch_tasks"})", ""));
}

// A posted call longer than the largest call the bounds allow is refused before it is parsed; one at
// the bound is read. The page's script refuses such a call before posting it.
TEST(BridgeProtocol, ACallBeyondTheLargestOneIsRefusedUnread) {
  const std::string head = R"({"token":")" + kToken + R"(","cmd":"save_local_memory","args":{"summary":")";
  const std::string tail = R"("}})";
  const size_t bound = quorvane::bridge::kMaxCallBytes;
  // The filler takes up what head and tail leave free, so the message is exactly as long as the
  // bound. The refused call further down has one more letter.
  const std::string at_bound = head + std::string(bound - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_bound.size(), bound);
  const auto admitted = admit_call(at_bound, kToken);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted->command, "save_local_memory");
  // The bound is spelled out in digits here and in the script line searched for below, so a new
  // value of kMaxCallBytes means changing both.
  const std::string too_long = "Bridge call refused: longer than 51380224 bytes, the most a call can take";
  const auto refused = admit_call(head + std::string(bound - head.size() - tail.size() + 1, 'a') + tail, kToken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_long);

  const std::string script = quorvane::shell::document_start_script(kToken);
  EXPECT_NE(script.find("if (message.length > 51380224) return Promise.reject(\"" + too_long + "\");"), std::string::npos);
  // The secrets channel: a message far beyond a key at its bound is refused before it is parsed too.
  const auto secret = quorvane::shell::admit_secret_call(
      R"({"token":")" + kToken + R"(","op":"get","provider":"openai","padding":")" + std::string(70'000, ' ') + R"("})", kToken);
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "The key is too long.");
}

TEST(BridgeProtocol, RepliesAndEventsAreJson) {
  EXPECT_EQ(quorvane::shell::reply_text(Json{{"a", nullptr}}), R"({"ok":{"a":null}})");
  // A null result still comes under the "ok" key, so the page can tell it from a failure, which
  // has "err" instead.
  EXPECT_EQ(quorvane::shell::reply_text(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(quorvane::shell::reply_text(quorvane::fail("Command x not found")), R"({"err":"Command x not found"})");
  // The payload is placed in the script as a JSON literal, which escapes the quote but leaves the
  // closing tag as written. The && makes the event do nothing on a page that has not set up the
  // global.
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
  // Placeholders are written between @ signs, so a script without any @ has had all of them filled
  // in.
  EXPECT_EQ(script.find('@'), std::string::npos);
  EXPECT_NE(script.find("messageHandlers"), std::string::npos);
}

TEST(BridgeProtocol, EndpointOverridesComeOnlyFromTheShellSetting) {
  using quorvane::shell::page_endpoint_overrides;
  // Text that is empty, not JSON or not an object becomes the literal null. In an object only the
  // unusable entries are dropped: the number under "x" goes and the address stays.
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

TEST(BridgeProtocol, PlaceholdersInsideTheSettingsStayAsWritten) {
  // The settings go into the script as data: a placeholder written inside one is not filled in, so
  // it can neither break the script nor copy the launch token into a page global.
  const std::string token = std::string(64, 'f');
  // Names every placeholder inside an endpoint, and the limits below use two of them as keys.
  // Filling them in one after another over the whole text would also replace these, so each must
  // be filled in the template alone.
  const std::string endpoints = R"({"a":"http://127.0.0.1/@LIMITS@/@TOKEN@/@ENDPOINTS@/@HANDLER@"})";
  const std::string limits = R"({"@ENDPOINTS@":7000,"@TOKEN@":6000,"team_rag_ms":5000})";
  const std::string script = quorvane::shell::document_start_script(token, endpoints, limits);
  EXPECT_NE(script.find("const endpointOverrides = " + endpoints + ";"), std::string::npos) << script;
  EXPECT_NE(script.find("const limitOverrides = " + limits + ";"), std::string::npos) << script;
  // The first and last occurrence are the same when the token appears once, but also when it is
  // absent. The next check rules out the second case.
  EXPECT_EQ(script.find(token), script.rfind(token)) << "the token is in the script more than once";
  EXPECT_NE(script.find("const token = '" + token + "';"), std::string::npos);
}

TEST(BridgeProtocol, LimitOverridesKeepOnlyPositiveMilliseconds) {
  using quorvane::shell::page_limit_overrides;
  EXPECT_EQ(page_limit_overrides(""), "null");
  EXPECT_EQ(page_limit_overrides("[60000]"), "null");
  // Only 60000 survives. The quoted number, the zero, the negative value and 1e12 are dropped one
  // by one without discarding the rest.
  EXPECT_EQ(page_limit_overrides(R"({"ollama_tags_ms":60000,"ollama_ps_ms":"9","team_rag_ms":0,"x":-1,"y":1e12})"),
            R"({"ollama_tags_ms":60000})");
  EXPECT_NE(quorvane::shell::document_start_script("t", "", R"({"team_rag_ms":5000})").find(R"(const limitOverrides = {"team_rag_ms":5000};)"),
            std::string::npos);
  EXPECT_NE(quorvane::shell::document_start_script("t").find("const limitOverrides = null;"), std::string::npos);
}

}  // namespace

namespace {

using quorvane::shell::admit_secret_call;
using quorvane::shell::SecretOperation;

// The fields are pasted in as raw JSON text after the token, so a case can leave out a field or
// give it the wrong type. They must not be empty, because a comma has already been written.
std::string secret_message(const std::string& token, const std::string& fields) {
  return R"({"token":")" + token + R"(",)" + fields + "}";
}

TEST(SecretsChannel, AdmitsOnlyTokenCarryingCallsWithAProviderId) {
  const auto set = admit_secret_call(secret_message(kToken, R"("op":"set","provider":"openai","value":"sk-123")"), kToken);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->operation, SecretOperation::Set);
  EXPECT_EQ(set->provider, "openai");
  EXPECT_EQ(set->value, "sk-123");
  // A list concerns no single provider, so the empty id is accepted here although the other
  // operations need a proper one.
  const auto list = admit_secret_call(secret_message(kToken, R"("op":"list","provider":"")"), kToken);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->operation, SecretOperation::List);
  const auto get = admit_secret_call(secret_message(kToken, R"("op":"get","provider":"deepseek_reasoner")"), kToken);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->provider, "deepseek_reasoner");

  struct Case {
    std::string message;
    std::string error;
  };
  // Each case passes the checks before the one it aims at, so the expected text shows which check
  // refused it: first the token, then the operation, the provider id and finally the value.
  const Case refused[] = {
      {secret_message(std::string(64, 'c'), R"("op":"get","provider":"openai")"), kRefused},
      {R"({"op":"get","provider":"openai"})", kRefused},
      {secret_message(kToken, R"("op":"dump","provider":"openai")"), "Unknown credential store operation."},
      {secret_message(kToken, R"("provider":"openai")"), "Unknown credential store operation."},
      {secret_message(kToken, R"("op":"get","provider":"../etc")"), "Invalid provider id."},
      {secret_message(kToken, R"("op":"get","provider":"OpenAI")"), "Invalid provider id."},
      {secret_message(kToken, R"("op":"get","provider":")" + std::string(65, 'a') + "\""), "Invalid provider id."},
      {secret_message(kToken, R"("op":"delete","provider":7)"), "Invalid provider id."},
      {secret_message(kToken, R"("op":"set","provider":"openai","value":"")"), "The key is empty."},
      {secret_message(kToken, R"("op":"set","provider":"openai")"), "The key is empty."},
      {secret_message(kToken, R"("op":"set","provider":"openai","value":")" + std::string(8193, 'k') + "\""), "The key is too long."},
      {"not json", kRefused},
  };
  for (const auto& [message, error] : refused) {
    const auto answer = admit_secret_call(message, kToken);
    ASSERT_FALSE(answer) << message;
    EXPECT_EQ(answer.error(), error) << message;
    // The oversized key consists of the letter k, so this would catch an error text that repeats
    // part of the key.
    EXPECT_EQ(answer.error().find("kkkk"), std::string::npos);
  }
}

TEST(SecretsChannel, TheScriptOffersTheChannelAndTheEngineRelayWithoutPlaceholders) {
  const std::string script = quorvane::shell::document_start_script(kToken);
  EXPECT_NE(script.find("handlers.quorvaneSecrets"), std::string::npos);
  EXPECT_NE(script.find("'X-Quorvane-Launch'"), std::string::npos);
  EXPECT_NE(script.find("'/.local-engines/'"), std::string::npos);
  // These five names are what the script hands to the page, so the page's code depends on each of
  // them.
  EXPECT_NE(script.find("{ invoke, listen, desktop, secrets, localEngineFetch }"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
}

}  // namespace

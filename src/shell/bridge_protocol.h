#pragma once
// The page side of the command bridge and what crosses it. A document-start script, injected only
// into the top frame of the app's own pages, defines the page's bridge globals; every call it posts
// carries the per-launch token, which nothing else in the web process knows. Calls without the right
// token (a framed page posting to the handler directly) never reach a command.
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::shell {

// The name of the script message handler the bridge script posts to.
inline constexpr const char* kBridgeHandlerName = "quorvane";

// The handler of the secrets channel: cloud API keys by provider id, kept in the platform's
// credential store. It is not one of the commands and never goes through the dispatcher.
inline constexpr const char* kSecretsHandlerName = "quorvaneSecrets";

// Requests of the page to a local engine (the Ollama daemon) go to this path of the app's own
// origin with the launch token in this header; the shell relays them (see local_engine_relay.h).
inline constexpr std::string_view kLocalEnginePath = "/.local-engines/";
inline constexpr const char* kLaunchTokenHeader = "X-Quorvane-Launch";

// 256 random bits as 64 hex digits, fresh for every launch.
std::string new_launch_token();

struct BridgeCall {
  std::string command;
  Json arguments;
};

// Reads a posted message {"token","cmd","args"}; admits it only when the token matches (compared in
// constant time). A message longer than the largest call the bounds allow (bridge/request_line.h) is
// refused unread; the script refuses it before posting. The error is the text the caller's promise
// rejects with.
Result<BridgeCall> admit_call(std::string_view message, std::string_view launch_token);

// True when `offered` is the launch token (compared in constant time; an empty token never matches).
bool launch_token_matches(std::string_view offered, std::string_view launch_token);

enum class SecretOperation { Get, Set, Delete, List };

struct SecretCall {
  SecretOperation operation;
  std::string provider;  // empty for List
  std::string value;     // only for Set
};

// Provider ids: 1 to 64 of a-z, 0-9, "_", "-" and ".".
bool is_provider_id(std::string_view provider);

// Reads a posted message {"token","op","provider","value"} of the secrets channel. Refusals never
// quote the value.
Result<SecretCall> admit_secret_call(std::string_view message, std::string_view launch_token);

// What the handler replies: {"ok":value} or {"err":"text"}; the script resolves or rejects with it.
std::string reply_text(const Result<Json>& answer);

// The script that defines window.__QUORVANE_INTERNALS__ and window.__QUORVANE__ ({invoke, listen}),
// and, when the shell was started with page endpoint or limit overrides, the read-only objects the page
// takes its outside addresses and its raised time limits from.
std::string document_start_script(std::string_view launch_token, std::string_view endpoint_overrides = {},
                                  std::string_view limit_overrides = {});

// The overrides as a JavaScript literal: a JSON object keeping only string values, or null when the
// setting is empty or not a JSON object.
std::string page_endpoint_overrides(std::string_view setting);

// The limit overrides as a JavaScript literal: a JSON object keeping only positive numbers (milliseconds),
// or null when the setting is empty or not a JSON object.
std::string page_limit_overrides(std::string_view setting);

// Delivers one event to the listeners of a page (evaluated in its top frame).
std::string event_script(std::string_view event, const Json& payload);

}  // namespace quorvane::shell

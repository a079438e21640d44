/*
 * Produces the JavaScript that the shell runs in the page and reads the JSON messages that come
 * back. The start script is a template filled once with the token, the handler names and the
 * overrides; its closure then adds the token to each message. The two admit functions check size,
 * shape and token before they hand out a typed call, and the reply text closes the circle in the
 * script's settle function. The functions keep no state between calls, so the caller must pass the
 * same token to the script and to the checks.
 */
#include "shell/bridge_protocol.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>
#include <fmt/format.h>
#include <stdexcept>

#include "bridge/request_line.h"

namespace quorvane::shell {
namespace {

// Malformed messages and wrong tokens share this one text, so the caller cannot tell which check
// failed.
constexpr const char* kRefused = "Bridge call refused: not from the application's own page";
constexpr size_t kMaxSecretBytes = 8192;
// A secrets message: the key at its bound, every byte escaped, and the rest of the message.
constexpr size_t kMaxSecretMessageBytes = 64 * 1024;

// A call longer than any the bounds allow is refused unread.
std::string too_long_refusal() { return "Bridge call refused: " + bridge::call_too_long_reason(); }

// Runs at document start in the top frame of quorvane://app pages. The token lives only in this
// closure; the globals are read-only so page code cannot swap them.
constexpr std::string_view kScriptTemplate = R"JS((() => {
  if (window.top !== window || location.protocol !== 'quorvane:' || location.host !== 'app') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.@HANDLER@;
  if (!channel) return;
  const token = '@TOKEN@';
  const listeners = new Map();
  const textOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

  const owns = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
  // The shell's answer {"ok":value} or {"err":text}: its value, or its text thrown. The shell sends it as
  // the text of the reply's error (a reply value would cross WebKit's script contexts in the shell), so
  // an error whose text is no answer is WebKit's own, thrown as it is.
  function settle(text) {
    let answer = null;
    try {
      answer = JSON.parse(text);
    } catch {
      // not an answer
    }
    if (answer === null || typeof answer !== 'object') throw text;
    if (owns(answer, 'err')) throw answer.err;
    if (!owns(answer, 'ok')) throw text;
    return answer.ok;
  }
  // Posts {token, ...fields} to a handler; resolves with the answer's "ok", rejects with its "err" text.
  function ask(handler, fields) {
    let message;
    try {
      message = JSON.stringify(Object.assign({ token }, fields));
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    // (Each UTF-16 unit is at least one byte of the UTF-8 text the shell reads.)
    if (message.length > @MAX_CALL_BYTES@) return Promise.reject(@TOO_LONG@);
    return handler.postMessage(message).then(
      (reply) => settle(typeof reply === 'string' ? reply : textOf(reply)),
      (error) => settle(textOf(error)),
    );
  }

  function invoke(cmd, args) {
    return ask(channel, { cmd: String(cmd), args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler({ event: name, payload });
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function emit(event, payload) {
    for (const entry of Array.from(listeners.get(event) || [])) {
      try {
        entry(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The shell's own desktop integration; its calls carry reserved names the dispatcher never sees.
  const desktop = Object.freeze({
    launchOnStartup: () => invoke('desktop:launch_on_startup', {}),
    setLaunchOnStartup: (enabled) => invoke('desktop:set_launch_on_startup', { enabled: enabled === true }),
  });

  // The secrets channel: values travel only between this closure and the shell.
  const secretsChannel = handlers.@SECRETS@;
  function secretCall(op, provider, value) {
    if (!secretsChannel) return Promise.reject('The credential store is not available.');
    return ask(secretsChannel, { op, provider: String(provider), value: value === undefined ? undefined : String(value) });
  }
  const secrets = Object.freeze({
    get: (provider) => secretCall('get', provider),
    set: (provider, value) => secretCall('set', provider, value).then(() => undefined),
    delete: (provider) => secretCall('delete', provider).then(() => undefined),
    list: () => secretCall('list', ''),
  });

  // Local engines through the shell's relay: the token goes in a header only this closure sets.
  const nativeFetch = window.fetch.bind(window);
  function localEngineFetch(engine, path, init) {
    const options = Object.assign({}, init || {});
    const headers = new Headers(options.headers || undefined);
    headers.set('@LAUNCH_HEADER@', token);
    options.headers = headers;
    options.credentials = 'omit';
    return nativeFetch(location.origin + '@ENGINE_PATH@' + encodeURIComponent(String(engine)) + String(path), options);
  }

  const internals = { invoke, listen, desktop, secrets, localEngineFetch };
  Object.defineProperty(internals, '__emit', { value: emit });
  Object.freeze(internals);
  const api = Object.freeze({ invoke, listen });
  Object.defineProperty(window, '__QUORVANE_INTERNALS__', { value: internals, enumerable: false });
  Object.defineProperty(window, '__QUORVANE__', { value: api, enumerable: false });
  const endpointOverrides = @ENDPOINTS@;
  if (endpointOverrides) {
    Object.defineProperty(window, '__QUORVANE_ENDPOINT_OVERRIDES__', { value: Object.freeze(endpointOverrides), enumerable: false });
  }
  const limitOverrides = @LIMITS@;
  if (limitOverrides) {
    Object.defineProperty(window, '__QUORVANE_LIMIT_OVERRIDES__', { value: Object.freeze(limitOverrides), enumerable: false });
  }
})();
)JS";

// The placeholder is only a view and must outlive the filling, as string literals do; the value is
// owned.
struct Filling {
  std::string_view placeholder;
  std::string value;
};

// The template with each placeholder replaced by its value, in one pass over the template only: a
// value that holds a placeholder's text (a setting written so) is never filled in itself.
std::string fill_template(std::string_view text, const std::vector<Filling>& fillings) {
  std::string filled;
  size_t done = 0;
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    // Placeholders start and end with '@' and have none inside, so no placeholder can be the
    // beginning of a different one and the order of the list does not matter.
    const auto filling = std::find_if(fillings.begin(), fillings.end(),
                                      [&](const Filling& f) { return text.substr(at).starts_with(f.placeholder); });
    // An '@' that starts no placeholder is ordinary text; it is copied later with the stretch
    // around it.
    if (filling == fillings.end()) continue;
    filled.append(text.substr(done, at - done));
    filled.append(filling->value);
    done = at + filling->placeholder.size();
    // The loop searches from at + 1, so this resumes right after the placeholder. With "a@X@b" and
    // the value "1", at is 1, "a" and "1" are appended, done becomes 4 and at 3; the search goes
    // on from 4 and the final append adds "b".
    at = done - 1;
  }
  filled.append(text.substr(done));
  return filled;
}

// Matching is exact and case-sensitive; `out` is left untouched when the name is unknown.
bool parse_operation(std::string_view name, SecretOperation& out) {
  constexpr std::pair<std::string_view, SecretOperation> kOperations[] = {
      {"get", SecretOperation::Get}, {"set", SecretOperation::Set}, {"delete", SecretOperation::Delete}, {"list", SecretOperation::List}};
  for (const auto& [known, operation] : kOperations) {
    if (name == known) {
      out = operation;
      return true;
    }
  }
  return false;
}

}  // namespace

bool launch_token_matches(std::string_view offered, std::string_view launch_token) {
  // The sizes must be equal before the comparison, because sodium_memcmp reads launch_token.size()
  // bytes from both sides and would run past the end of a shorter offer.
  return !launch_token.empty() && offered.size() == launch_token.size() &&
         sodium_memcmp(offered.data(), launch_token.data(), launch_token.size()) == 0;
}

bool is_provider_id(std::string_view provider) {
  if (provider.empty() || provider.size() > 64) return false;
  for (const char c : provider) {
    // Upper case, slashes, spaces and non-ASCII bytes all fail: "a.b-1" passes, "A" and "a/b" do
    // not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The order of the checks matters: apart from the length refusal, the specific error texts are
// reached only after the token has matched. Fields that an operation does not use are ignored
// rather than refused.
Result<SecretCall> admit_secret_call(std::string_view message, std::string_view launch_token) {
  // Checked before parsing, so an oversized message costs no parser work.
  if (message.size() > kMaxSecretMessageBytes) return fail("The key is too long.");
  const auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return fail(kRefused);
  const auto token = parsed->find("token");
  if (token == parsed->end() || !token->is_string() || !launch_token_matches(token->get_ref<const std::string&>(), launch_token)) {
    return fail(kRefused);
  }
  const auto op = parsed->find("op");
  SecretCall call{};
  if (op == parsed->end() || !op->is_string() || !parse_operation(op->get_ref<const std::string&>(), call.operation)) {
    return fail("Unknown credential store operation.");
  }
  // Must come before the provider check: the script sends an empty provider for a list, which
  // is_provider_id would refuse.
  if (call.operation == SecretOperation::List) return call;
  const auto provider = parsed->find("provider");
  if (provider == parsed->end() || !provider->is_string() || !is_provider_id(provider->get_ref<const std::string&>())) {
    return fail("Invalid provider id.");
  }
  call.provider = provider->get<std::string>();
  // Get and Delete stop here, so a value sent with them is not copied into the call.
  if (call.operation != SecretOperation::Set) return call;
  const auto value = parsed->find("value");
  if (value == parsed->end() || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return fail("The key is empty.");
  }
  // A value of exactly 8192 bytes is still accepted; characters outside ASCII count as several
  // bytes.
  if (value->get_ref<const std::string&>().size() > kMaxSecretBytes) return fail("The key is too long.");
  call.value = value->get<std::string>();
  return call;
}

std::string new_launch_token() {
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::array<unsigned char, 32> random{};
  randombytes_buf(random.data(), random.size());
  // Two digits for each of the 32 bytes plus the terminating null that sodium_bin2hex writes; the
  // returned string takes only the 64 digits.
  std::array<char, 65> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return std::string(hex.data(), 64);
}

Result<BridgeCall> admit_call(std::string_view message, std::string_view launch_token) {
  if (message.size() > bridge::kMaxCallBytes) return fail(too_long_refusal());
  const auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return fail(kRefused);
  const auto token = parsed->find("token");
  const auto command = parsed->find("cmd");
  if (token == parsed->end() || !token->is_string() || command == parsed->end() || !command->is_string()) {
    return fail(kRefused);
  }
  if (!launch_token_matches(token->get_ref<const std::string&>(), launch_token)) return fail(kRefused);
  const auto arguments = parsed->find("args");
  // JSON.stringify leaves out a field it cannot represent, such as a function, so missing
  // arguments become an empty object. Arguments of other kinds, an array or null for instance,
  // pass through unchanged, and whoever handles the command has to check them.
  return BridgeCall{command->get<std::string>(), arguments == parsed->end() ? Json::object() : *arguments};
}

std::string reply_text(const Result<Json>& answer) {
  Json reply = Json::object();
  // Exactly one of the two keys is set. The script tests for the key and not for its value, so a
  // null result becomes {"ok":null} and still resolves.
  if (answer) {
    reply["ok"] = *answer;
  } else {
    reply["err"] = answer.error();
  }
  return dump_json(reply);
}

namespace {

// The setting's JSON object as a JavaScript literal, keeping the values `keep` accepts; null when the
// setting is empty or not a JSON object.
template <typename Keep>
std::string object_literal(std::string_view setting, Keep keep) {
  if (setting.empty()) return "null";
  const auto parsed = parse_json(setting);
  if (!parsed || !parsed->is_object()) return "null";
  Json accepted = Json::object();
  for (const auto& [id, value] : parsed->items()) {
    // Entries are dropped one by one, not the whole setting: keeping strings, {"a":"x","b":5}
    // becomes {"a":"x"}. If nothing is accepted the result is {}, which is truthy in JavaScript,
    // so the script still defines the page's global; null makes it skip that.
    if (keep(value)) accepted[id] = value;
  }
  return dump_json(accepted);
}

}  // namespace

std::string page_endpoint_overrides(std::string_view setting) {
  return object_literal(setting, [](const Json& address) { return address.is_string(); });
}

std::string page_limit_overrides(std::string_view setting) {
  // The type test must come first, since reading a non-number as a double would throw. Both bounds
  // are exclusive: 0 and 1000000000 are dropped, 0.5 is kept.
  return object_literal(setting, [](const Json& ms) { return ms.is_number() && ms.get<double>() > 0 && ms.get<double>() < 1e9; });
}

std::string document_start_script(std::string_view launch_token, std::string_view endpoint_overrides,
                                  std::string_view limit_overrides) {
  // Each value must suit its place in the template. Handler names follow a dot and so must be
  // plain identifiers; the token, header name and engine path stand inside single quotes and may
  // hold no quote, backslash or line break. The overrides and the length refusal go in as JSON,
  // which brings its own quotes.
  return fill_template(kScriptTemplate, {{"@HANDLER@", kBridgeHandlerName},
                                         {"@SECRETS@", kSecretsHandlerName},
                                         {"@LAUNCH_HEADER@", kLaunchTokenHeader},
                                         {"@ENGINE_PATH@", std::string(kLocalEnginePath)},
                                         {"@ENDPOINTS@", page_endpoint_overrides(endpoint_overrides)},
                                         {"@LIMITS@", page_limit_overrides(limit_overrides)},
                                         {"@MAX_CALL_BYTES@", std::to_string(bridge::kMaxCallBytes)},
                                         {"@TOO_LONG@", dump_json(Json(too_long_refusal()))},
                                         {"@TOKEN@", std::string(launch_token)}});
}

// The leading test makes the script do nothing in a document where the bridge globals were not
// defined. An event "tick" with {"n":1} ends in __emit("tick", {"n":1}), which calls the listeners
// registered under exactly that name.
std::string event_script(std::string_view event, const Json& payload) {
  // JSON text is a valid JavaScript expression; both values go in as literals.
  return fmt::format("window.__QUORVANE_INTERNALS__ && window.__QUORVANE_INTERNALS__.__emit({}, {});",
                     dump_json(Json(std::string(event))), dump_json(payload));
}

}  // namespace quorvane::shell

#pragma once
// Requests to a local engine on the loopback address. Model lists and other small requests are judged
// only by their JSON body: the status line and headers are not examined (an error body simply lacks
// the keys the caller wants). A chat answer is read as the engine streams it, each wait bounded by the
// engine read limit rather than the whole answer, and tells why it failed when the engine was reached.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/json.h"

namespace quorvane::inference {

struct EngineExchange {
  uint16_t port = 0;
  std::string method = "GET";
  std::string target;
  HttpHeaders headers;  // beyond Host, Connection and Content-Length
  std::string body;
  std::chrono::milliseconds connect_timeout{600};
  std::chrono::milliseconds read_timeout{3000};
};

// The text of a JSON string trimmed of white space, when it is a string and not blank.
std::optional<std::string> non_blank_text(const Json& value);

// The reply body parsed as JSON; nullopt when the engine is unreachable, too slow or answers non-JSON.
std::optional<Json> exchange_json(const EngineExchange& exchange);

// How long an engine may leave a streamed answer waiting between two arrivals (a setting, 45 s).
std::chrono::seconds engine_read_limit();

// The most answer text taken from an engine: what one stored message may hold.
inline constexpr size_t kMaxAnswerBytes = 8 * 1024 * 1024;

// Why a chat request to an engine brought no answer.
struct EngineMiss {
  enum class Kind {
    Unreachable,  // no connection: the engine is not there
    Failed,       // reached, but no usable answer; `cause` says why
    Stopped,      // the caller cancelled it
  };
  Kind kind = Kind::Unreachable;
  std::string cause;  // "stopped sending for 45 s", "answered 500: <its error>", ...
};
// The answer text trimmed of white space at both ends, never blank; or why there is none.
using EngineAnswer = std::expected<std::string, EngineMiss>;

// One line of a streamed answer as the engine's format reads it.
struct AnswerLine {
  std::string piece;                  // the text it adds to the answer
  std::optional<std::string> error;   // the engine reports a failure
};

struct ChatExchange {
  EngineExchange request;                 // read_timeout is replaced by the engine read limit
  std::string_view stream_type;           // the content type of a streamed answer: one event per line
  std::function<AnswerLine(std::string_view line)> read_line;
  // A reply that is not streamed (an error, or an engine that does not stream): its JSON body read
  // whole, as the same answer shape.
  std::function<AnswerLine(const Json& body)> read_whole;
  RequestCancel* cancel = nullptr;        // optional: the user's stop
};

EngineAnswer exchange_chat_answer(const ChatExchange& exchange);

// The message of an engine's JSON error body ({"error": "text"} or {"error": {"message": "text"}}).
std::optional<std::string> engine_error_message(const Json& body);

}  // namespace quorvane::inference

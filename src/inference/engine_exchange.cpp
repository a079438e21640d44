#include "inference/engine_exchange.h"

#include <fmt/format.h>
#include <strings.h>

#include "common/endpoints.h"
#include "common/text.h"

namespace quorvane::inference {
namespace {

// A streamed answer carries much more than its text (every piece comes in an event of its own):
// this bounds what is read of it, the text being bounded by kMaxAnswerBytes.
constexpr size_t kMaxStreamBytes = size_t{1} << 30;
// One event line, and a reply read whole (its text escaped as JSON).
constexpr size_t kMaxLineBytes = kMaxAnswerBytes + 64 * 1024;
constexpr size_t kMaxWholeBytes = 4 * kMaxAnswerBytes;

HttpRequest http_request_of(const EngineExchange& exchange) {
  HttpRequest request;
  request.host = "127.0.0.1";
  request.port = exchange.port;
  request.method = exchange.method;
  request.target = exchange.target;
  request.headers = exchange.headers;
  request.body = exchange.body;
  request.connect_timeout = exchange.connect_timeout;
  request.total_timeout = exchange.connect_timeout + exchange.read_timeout;
  return request;
}

bool has_content_type(const HttpResponse& head, std::string_view wanted) {
  const auto type = head.header("Content-Type");
  return type && type->size() >= wanted.size() && ::strncasecmp(type->data(), wanted.data(), wanted.size()) == 0;
}

std::string status_text(unsigned status, std::string_view reason) {
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Gathers an answer as it arrives: line by line when the engine streams it, else the whole body.
class AnswerCollector {
 public:
  explicit AnswerCollector(const ChatExchange& exchange) : exchange_(exchange) {}

  void take_head(const HttpResponse& head) {
    status_ = status_text(head.status, head.reason);
    streamed_ = has_content_type(head, exchange_.stream_type);
  }

  // False once the answer cannot go on: the engine reported an error, or a bound was passed.
  bool take(std::string_view piece) {
    pending_.append(piece);
    if (!streamed_) return !exceeded(pending_.size() > kMaxWholeBytes);
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!take_line(std::string_view(pending_).substr(start, end - start))) return false;
    }
    pending_.erase(0, start);
    return !exceeded(pending_.size() > kMaxLineBytes);
  }

  // The outcome once the reply has ended whole.
  EngineAnswer finish() {
    if (failure_) return failed(*failure_);
    if (streamed_ && !pending_.empty()) take_line(pending_);  // a last line without its line break
    if (!streamed_) {
      const auto body = parse_json(trim(decode_utf8_lossy(pending_)));
      if (!body) return failed(fmt::format("answered {} with a body that is not JSON", status_));
      take_answer(exchange_.read_whole(*body));
    }
    if (failure_) return failed(*failure_);
    const std::string_view answer = trim(text_);
    if (answer.empty()) return failed(fmt::format("answered {} without any text", status_));
    return std::string(answer);
  }

  // The outcome when the reply was cut short; a failure the engine reported comes first.
  std::optional<EngineMiss> stopped_early() const {
    if (failure_) return EngineMiss{EngineMiss::Kind::Failed, *failure_};
    return std::nullopt;
  }

 private:
  bool take_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return take_answer(exchange_.read_line(line));
  }

  bool take_answer(const AnswerLine& line) {
    if (line.error) {
      failure_ = fmt::format("answered {}: {}", status_, *line.error);
      return false;
    }
    text_ += line.piece;
    return !exceeded(text_.size() > kMaxAnswerBytes);
  }

  bool exceeded(bool passed) {
    if (passed) failure_ = fmt::format("sent more than {} MiB of text", kMaxAnswerBytes >> 20);
    return passed;
  }

  static EngineAnswer failed(std::string cause) {
    return std::unexpected(EngineMiss{EngineMiss::Kind::Failed, std::move(cause)});
  }

  const ChatExchange& exchange_;
  std::string status_;
  bool streamed_ = false;
  std::string pending_;  // an unfinished line, or the whole body
  std::string text_;
  std::optional<std::string> failure_;
};

// Why the exchange ended before the reply was whole, as the user reads it.
EngineMiss miss_of(const HttpStreamFailure& failure, std::chrono::seconds limit) {
  using enum HttpStreamFailure::Kind;
  const auto failed = [](std::string cause) { return EngineMiss{EngineMiss::Kind::Failed, std::move(cause)}; };
  switch (failure.kind) {
    case Connect:
      return EngineMiss{EngineMiss::Kind::Unreachable, failure.text};
    case Cancelled:
      return EngineMiss{EngineMiss::Kind::Stopped, "stopped"};
    case TimedOut:
      return failed(failure.reply_begun ? fmt::format("stopped sending for {} s", limit.count())
                                        : fmt::format("did not begin its answer within {} s", limit.count()));
    case Closed:
      return failed(failure.reply_begun ? "closed the connection before its answer was complete"
                                        : "closed the connection without answering");
    case Send:
      return failed(fmt::format("did not take the request ({})", failure.text));
    case Read:
      break;
  }
  return failed(fmt::format("sent a reply that could not be read ({})", failure.text));
}

}  // namespace

std::optional<std::string> non_blank_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<Json> exchange_json(const EngineExchange& exchange) {
  auto reply = http_request(http_request_of(exchange));
  if (!reply) return std::nullopt;
  return parse_json(trim(decode_utf8_lossy(reply->body)));
}

std::chrono::seconds engine_read_limit() {
  const auto seconds = endpoints::number<int64_t>(endpoints::kEngineReadLimitSeconds, 45);
  return std::chrono::seconds(seconds > 0 ? seconds : 45);
}

std::optional<std::string> engine_error_message(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto error = body.find("error");
  if (error == body.end()) return std::nullopt;
  if (error->is_string()) return error->get<std::string>();
  if (error->is_object()) {
    const auto message = error->find("message");
    if (message != error->end() && message->is_string()) return message->get<std::string>();
  }
  return dump_json(*error);
}

EngineAnswer exchange_chat_answer(const ChatExchange& exchange) {
  const auto limit = engine_read_limit();
  HttpRequest request = http_request_of(exchange.request);
  request.total_timeout = exchange.request.connect_timeout + limit;  // connecting and sending
  request.read_gap_timeout = limit;
  request.max_body_bytes = kMaxStreamBytes;
  AnswerCollector collector(exchange);
  const auto outcome = http_stream_reply(
      request, {.on_head = [&](const HttpResponse& head) { collector.take_head(head); },
                .on_body = [&](std::string_view piece) { return collector.take(piece); },
                .cancel = exchange.cancel});
  if (exchange.cancel != nullptr && exchange.cancel->cancelled()) {
    return std::unexpected(EngineMiss{EngineMiss::Kind::Stopped, "stopped"});
  }
  if (!outcome) {
    if (auto reported = collector.stopped_early()) return std::unexpected(std::move(*reported));
    return std::unexpected(miss_of(outcome.error(), limit));
  }
  return collector.finish();
}

}  // namespace quorvane::inference

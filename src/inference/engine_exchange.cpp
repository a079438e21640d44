#include "inference/engine_exchange.h"

#include "common/text.h"

namespace quorvane::inference {

std::optional<std::string> non_blank_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<Json> exchange_json(const EngineExchange& exchange) {
  HttpRequest request;
  request.host = "127.0.0.1";
  request.port = exchange.port;
  request.method = exchange.method;
  request.target = exchange.target;
  request.headers = exchange.headers;
  request.body = exchange.body;
  request.connect_timeout = exchange.connect_timeout;
  request.total_timeout = exchange.connect_timeout + exchange.read_timeout;
  auto reply = http_request(request);
  if (!reply) return std::nullopt;
  return parse_json(trim(decode_utf8_lossy(reply->body)));
}

}  // namespace quorvane::inference

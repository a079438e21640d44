#include "inference/engine_ports.h"

#include <charconv>
#include <string>

#include "common/endpoints.h"

namespace quorvane::inference {
namespace {

uint16_t port_setting(const endpoints::Setting& setting) {
  const std::string text = endpoints::value(setting);
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error == std::errc{} && end == text.data() + text.size() && port != 0) return port;
  // A malformed override falls back to the built-in port rather than aiming at port 0.
  const std::string fallback = setting.default_value;
  std::from_chars(fallback.data(), fallback.data() + fallback.size(), port);
  return port;
}

}  // namespace

uint16_t llama_server_port() { return port_setting(endpoints::kLlamaServerPort); }
uint16_t ollama_port() { return port_setting(endpoints::kOllamaPort); }

}  // namespace quorvane::inference

#pragma once
// Talking to a hub the way members' pages and other clients do: raw bytes over loopback TCP, and the
// system's curl program.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quorvane::testing {

inline constexpr std::string_view kDefaultPin = "WOLK-PRAM";

struct WireReply {
  std::string raw;          // every byte the hub sent before closing
  std::string status_line;  // "HTTP/1.1 200 OK"
  std::string head;         // status line and headers, without the blank line
  std::string body;
  bool closed = false;      // the hub closed the connection (instead of our time limit ending the read)

  std::string header(std::string_view name) const;  // "" when absent
  Json json() const;                                // the body parsed; discarded value when invalid
};

enum class AfterSending { KeepOpen, HalfClose };

// Connects to 127.0.0.1:port, sends each chunk (the next one only once the hub has read the last, so
// that each arrives on its own), optionally ends our sending side, and reads until the hub closes or
// `limit` passes.
WireReply send_to_hub(uint16_t port, const std::vector<std::string>& chunks,
                      AfterSending after = AfterSending::KeepOpen,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));
WireReply send_to_hub(uint16_t port, std::string_view bytes, AfterSending after = AfterSending::KeepOpen);

// An HTTP/1.1 request with Content-Length (when there is a body) and the given header lines.
std::string request_text(std::string_view method, std::string_view target, std::string_view pin_line,
                         std::string_view body = "", std::string_view extra_headers = "");
// The "X-Team-Pin: ..." line for a PIN.
std::string pin_line(std::string_view pin = kDefaultPin);

// Runs curl against http://127.0.0.1:port{path} with the hub PIN; the answer as a WireReply.
WireReply curl(uint16_t port, std::string_view path, std::string_view pin = kDefaultPin,
               const std::vector<std::string>& extra_args = {});
// A POST of a JSON body through curl.
WireReply curl_post(uint16_t port, std::string_view path, const Json& body, std::string_view pin = kDefaultPin);

}  // namespace quorvane::testing

#pragma once
// The gateway's wire routines: its own replies (with the page's CORS lines), a whole-reply relay of one
// JSON POST to a local engine, and a pass-through relay for streamed replies.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::api_server {

// Writes "HTTP/1.1 {status}" with the CORS, JSON content-type, length and close lines, then the body.
// A write error is ignored.
boost::asio::awaitable<void> write_http_response(boost::asio::ip::tcp::socket& client, std::string_view status,
                                                 std::string_view body);

struct UpstreamReply {
  std::string status;  // "200 OK", or the code alone when the engine gave no reason phrase
  std::string body;    // transfer coding removed
};

enum class RelayFailure {
  Unreachable,  // no connection, or the request could not be sent: the engine has not seen it
  NoReply,      // sent, but no complete reply within 45 s
};

// POSTs `body` to 127.0.0.1:`port``path` and reads the whole reply.
boost::asio::awaitable<std::expected<UpstreamReply, RelayFailure>> relay_openai_post(uint16_t port, std::string path,
                                                                                    std::string body);

// The same; nullopt when the engine is unreachable, slow (45 s) or its reply is not complete HTTP.
boost::asio::awaitable<std::optional<UpstreamReply>> forward_openai_post(uint16_t port, std::string path,
                                                                        std::string body);

// POSTs `body` and passes the engine's reply to the client as it arrives, byte for byte, with two CORS
// lines after the status line (the engine's own CORS lines dropped). False when the engine could not be reached (nothing was written).
boost::asio::awaitable<bool> stream_proxy_post(boost::asio::ip::tcp::socket& client, uint16_t port,
                                               std::string_view path, std::string_view body);

}  // namespace quorvane::api_server

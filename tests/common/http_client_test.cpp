/*
 * Runs the HTTP client against small scripted local servers and checks how replies are decoded,
 * what the request looks like on the wire and how failures are reported. A test gives RawServer a
 * function that writes raw bytes to the socket, then sends a request built by get_from to the
 * server's port. A call yields either a result or an error text, so the tests assert on success
 * before they read the reply.
 */
#include "common/http_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "support/raw_server.h"
#include "support/waiting.h"

using namespace std::chrono_literals;
using quorvane::testing::RawServer;

namespace {

quorvane::HttpRequest get_from(uint16_t port) {
  quorvane::HttpRequest request;
  request.port = port;
  request.target = "/api/tags";
  request.total_timeout = 60s;  // a bound for a broken test, not a speed expectation
  return request;
}

TEST(HttpClient, ChunkedReplyIsDecoded) {
  RawServer server([](int fd, const std::string&) {
    // Chunk sizes are hexadecimal: 5 bytes, then b for 11, then 1, which join to a body of 17
    // bytes. The first border falls inside a key, so leftover framing would show in the text.
    RawServer::send_all(fd,
                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                        "5\r\n{\"mod\r\n"
                        "b\r\nels\": [1,2]\r\n"
                        "1\r\n}\r\n"
                        "0\r\n\r\n");
  });
  auto response = quorvane::http_request(get_from(server.port()));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200u);
  EXPECT_EQ(response->body, R"({"models": [1,2]})");
  // The server spelled the name Content-Type, so the lookup must not depend on the sender's letter
  // case.
  EXPECT_EQ(response->header("content-type"), "application/json");
}

TEST(HttpClient, ReplySplitOverManyWritesIsReassembled) {
  const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 11\r\n\r\nhello world";
  // The function holds reply by reference; reply is declared before the server and so is destroyed
  // after it.
  RawServer server([&](int fd, const std::string&) {
    for (char c : reply) {
      RawServer::send_all(fd, std::string(1, c));
      quorvane::testing::wait_until_peer_has_read(fd);  // each byte is a read of its own
    }
  });
  auto response = quorvane::http_request(get_from(server.port()));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->body, "hello world");
}

TEST(HttpClient, BodyUntilCloseWithoutLength) {
  // With neither a Content-Length nor chunked coding, only the end of the connection marks the end
  // of the body.
  RawServer server([](int fd, const std::string&) { RawServer::send_all(fd, "HTTP/1.0 200 OK\r\n\r\nall of it"); });
  auto response = quorvane::http_request(get_from(server.port()));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "all of it");
}

TEST(HttpClient, SilentServerHitsTheTimeLimit) {
  // The server says nothing until the client gives up (or a minute passes, should it never).
  RawServer server([](int fd, const std::string&) {
    // End of input also counts as readable, so poll returns once the client closes its side.
    pollfd waiter{fd, POLLIN, 0};
    ::poll(&waiter, 1, 60'000);
  });
  auto request = get_from(server.port());
  request.total_timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto response = quorvane::http_request(request);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  // 30 s lies well above the 300 ms limit and below the server's 60 s wait, so passing means that
  // the client ended the wait, not the server.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the limit did not end the wait";
}

TEST(HttpClient, SendsOneRequestWithConnectionClose) {
  RawServer server([](int fd, const std::string&) { RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
  auto request = get_from(server.port());
  request.method = "POST";
  request.target = "/v1/chat/completions";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"stream":false})";
  ASSERT_TRUE(quorvane::http_request(request));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("POST /v1/chat/completions HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("Connection: close\r\n"), std::string::npos);
  // The test sets no Content-Length itself; the client derives it from the body, which is 16 bytes
  // long and must also be the last thing sent.
  EXPECT_NE(seen[0].find("Content-Length: 16\r\n"), std::string::npos);
  EXPECT_EQ(seen[0].substr(seen[0].size() - 16), R"({"stream":false})");
}

TEST(HttpClient, StreamingDeliversPiecesAsTheyArrive) {
  RawServer server([](int fd, const std::string&) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (const char* event : {"data: one\n\n", "data: two\n\n"}) {
      const std::string text(event);
      char size[16];
      // The size line is in hexadecimal: the first event has 11 bytes, so its chunk starts with b.
      std::snprintf(size, sizeof size, "%zx\r\n", text.size());
      RawServer::send_all(fd, std::string(size) + text + "\r\n");
      quorvane::testing::wait_until_peer_has_read(fd);  // the client has the piece before the next is sent
    }
    RawServer::send_all(fd, "0\r\n\r\n");
  });
  std::string collected;
  int pieces = 0;
  auto status = quorvane::http_request_streaming(get_from(server.port()),
                                                 {.on_head = nullptr, .on_body = [&](std::string_view piece) {
                                                    collected += piece;
                                                    ++pieces;
                                                    return true;
                                                  }});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200u);
  EXPECT_EQ(collected, "data: one\n\ndata: two\n\n");
  // The second event leaves only after the first was read, so one piece cannot hold both. A piece
  // may still be split further, hence no exact count.
  EXPECT_GE(pieces, 2);
}

TEST(HttpClient, RefusedConnectionAndPortProbe) {
  // The port comes from a server destroyed at the end of the inner block, which gives a number
  // where nothing listens any more.
  uint16_t closed_port;
  {
    RawServer server([](int, const std::string&) {});
    closed_port = server.port();
    EXPECT_TRUE(quorvane::tcp_port_answers("127.0.0.1", closed_port, 400ms));
  }
  EXPECT_FALSE(quorvane::tcp_port_answers("127.0.0.1", closed_port, 400ms));
  auto response = quorvane::http_request(get_from(closed_port));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("connect"), std::string::npos);
}

}  // namespace

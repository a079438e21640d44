/*
 * Exercises ServerLoop and read_http_request over real loopback sockets: starting, moving and
 * stopping a listener, then parsing, size limits and deadlines. Loops are started on port 0 with a
 * handler that reads one request, turns the result or the error number into a short text and
 * writes that back as the reply body. The client side connects to the port the loop reports, sends
 * raw bytes, reads until the connection ends and compares the body. What the reader produced
 * inside the server is thus checked from outside.
 */
#include "common/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/http_client.h"
#include "support/loopback_client.h"
#include "support/waiting.h"

using namespace std::chrono_literals;
using quorvane::ServerLoop;

namespace {

namespace asio = boost::asio;

// Answers every request with a summary of what read_http_request produced.
ServerLoop::ConnectionHandler echo_handler(quorvane::RequestLimits limits = {}) {
  return [limits](asio::ip::tcp::socket socket, quorvane::ConnectionSlot) {
    // The coroutine goes on after this handler has returned, so it shares ownership of the socket.
    // The socket closes when the last owner goes, which is what ends the client's read_all.
    auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    asio::co_spawn(
        shared->get_executor(),
        [shared, limits]() -> asio::awaitable<void> {
          auto request = co_await quorvane::read_http_request(*shared, limits);
          std::string body;
          if (request) {
            body = request->method + " " + request->target + " [" + request->body + "]";
          } else {
            // Errors cross the connection as the number of their enum value; the tests build the
            // expected text with the same cast.
            body = "error " + std::to_string(static_cast<int>(request.error()));
          }
          co_await quorvane::write_all(*shared, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                    "\r\nConnection: close\r\n\r\n" + body);
        },
        asio::detached);
  };
}

int connect_to(uint16_t port) { return quorvane::testing::connect_loopback(port); }

void send_text(int fd, std::string_view text) { quorvane::testing::send_bytes(fd, text); }

// Waits for the server to close the connection, not just for a full reply. The limit bounds a
// broken test, and only the bytes come back, so running into it shows up as a wrong or empty body.
std::string read_all(int fd, std::chrono::milliseconds limit = 60s) {
  return quorvane::testing::read_until_closed(fd, limit).bytes;
}

// A reply without the blank line after its head gives "", so a connection that ended early fails
// the comparison. The 4 skips the blank line's own bytes.
std::string body_of(const std::string& reply) {
  const size_t split = reply.find("\r\n\r\n");
  return split == std::string::npos ? "" : reply.substr(split + 4);
}

TEST(ServerLoop, StartIsIdempotentOnTheSamePortAndRestartClosesTheOldListener) {
  for (const auto placement : {ServerLoop::Placement::SharedRuntime, ServerLoop::Placement::ConnectionLoops}) {
    SCOPED_TRACE(placement == ServerLoop::Placement::SharedRuntime ? "shared runtime" : "connection loops");
    ServerLoop loop;
    auto first = loop.start("127.0.0.1", 0, echo_handler(), placement);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, ServerLoop::StartOutcome::Started);
    EXPECT_TRUE(loop.running());
    // Port 0 lets the system choose, so the number really bound has to be asked for before the
    // same-port start below.
    const uint16_t port = loop.port();
    ASSERT_NE(port, 0);

    auto again = loop.start("127.0.0.1", port, echo_handler(), placement);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, ServerLoop::StartOutcome::AlreadyRunning);

    // Port 0 differs from the port in use, so this counts as a move: a new listener opens
    // elsewhere and the old one must be gone once start returns.
    auto moved = loop.start("127.0.0.1", 0, echo_handler(), placement);
    ASSERT_TRUE(moved);
    EXPECT_NE(loop.port(), port);
    EXPECT_FALSE(quorvane::tcp_port_answers("127.0.0.1", port, 300ms)) << "old listener still serving";
    const int fd = connect_to(loop.port());
    send_text(fd, "GET /moved HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body_of(read_all(fd)), "GET /moved []");
    ::close(fd);

    // Stop refuses new connections before it returns.
    loop.stop();
    EXPECT_FALSE(loop.running());
    EXPECT_FALSE(quorvane::tcp_port_answers("127.0.0.1", loop.port(), 300ms));
  }
}

TEST(ServerLoop, BindConflictIsTheOsErrorText) {
  // The holder stays in scope for the whole test, which keeps its port taken. 98 is the Linux
  // number for an address in use, so the expected text is tied to that platform.
  ServerLoop holder;
  ASSERT_TRUE(holder.start("127.0.0.1", 0, echo_handler()));
  ServerLoop second;
  auto taken = second.start("127.0.0.1", holder.port(), echo_handler());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Address already in use (os error 98)");
  EXPECT_FALSE(second.running());
}

TEST(ReadHttpRequest, HeadSplitOverManyWritesAndBodyByLength) {
  ServerLoop loop;
  ASSERT_TRUE(loop.start("127.0.0.1", 0, echo_handler()));
  const int fd = connect_to(loop.port());
  ASSERT_GE(fd, 0);
  const std::string request = "POST /team/sync HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  for (char c : request) {
    send_text(fd, std::string(1, c));
    ASSERT_TRUE(quorvane::testing::wait_until_peer_has_read(fd));  // each byte is a read of its own
  }
  // The client keeps its sending side open, so this reply can come only if the reader stops after
  // the 5 bytes that Content-Length announces.
  EXPECT_EQ(body_of(read_all(fd)), "POST /team/sync [hello]");
  ::close(fd);
}

TEST(ReadHttpRequest, ExpectContinueGetsItsInterimReply) {
  ServerLoop loop;
  ASSERT_TRUE(loop.start("127.0.0.1", 0, echo_handler()));
  const int fd = connect_to(loop.port());
  send_text(fd, "POST /v1/embeddings HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  // The body is held back until the interim reply is here. A reader that waited for the 2 body
  // bytes first would leave both sides waiting.
  const std::string interim = quorvane::testing::read_until_seen(fd, "\r\n\r\n");
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  send_text(fd, "{}");
  EXPECT_EQ(body_of(read_all(fd)), "POST /v1/embeddings [{}]");
  ::close(fd);
}

TEST(ReadHttpRequest, LimitsAndDeadline) {
  struct Case {
    const char* name;
    std::string bytes;
    quorvane::RequestError expected;
  };
  // The limits set below are 1024 bytes of head and 64 of body. The padded head has over 2000
  // bytes, and a body of 65 is one too many. The truncated body announces 10 bytes and sends 3
  // with the connection left open, so only the deadline can end it.
  const std::vector<Case> cases = {
      {"oversized head", "GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       quorvane::RequestError::HeadTooLarge},
      {"oversized body", "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'),
       quorvane::RequestError::BodyTooLarge},
      {"truncated body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", quorvane::RequestError::TimedOut},
      {"garbage", "\x01\x02 not http\r\n\r\n", quorvane::RequestError::Malformed},
  };
  for (const Case& c : cases) {
    // A late request never completes, so a short deadline ends it at any speed; the others get a long
    // one, so a slow step on a busy machine is never taken for lateness.
    quorvane::RequestLimits limits;
    limits.max_head_bytes = 1024;
    limits.max_body_bytes = 64;
    limits.deadline = c.expected == quorvane::RequestError::TimedOut ? 300ms : 60s;
    // The handler carries its limits from the start, so each case needs a loop of its own.
    ServerLoop loop;
    ASSERT_TRUE(loop.start("127.0.0.1", 0, echo_handler(limits)));
    const int fd = connect_to(loop.port());
    send_text(fd, c.bytes);
    EXPECT_EQ(body_of(read_all(fd)), "error " + std::to_string(static_cast<int>(c.expected))) << c.name;
    ::close(fd);
  }
}

TEST(ReadHttpRequest, TotalSizeCapAndTheHeadKeptWhenTheBodyFails) {
  const auto handler = [](quorvane::RequestLimits limits) {
    return [limits](asio::ip::tcp::socket socket, quorvane::ConnectionSlot) {
      auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      asio::co_spawn(
          shared->get_executor(),
          [shared, limits]() -> asio::awaitable<void> {
            std::optional<quorvane::IncomingRequest> head;
            auto request = co_await quorvane::read_http_request(*shared, limits, &head);
            std::string body = request ? "whole [" + request->body + "]" : "error " + std::to_string(static_cast<int>(request.error()));
            // The head is expected only when it was read in full and the body then failed, and its
            // own body is empty. A whole request leaves it unset: the first case expects no head
            // text.
            if (head) body += " head " + head->method + " " + head->target + " [" + head->body + "]";
            co_await quorvane::write_all(*shared, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                      "\r\nConnection: close\r\n\r\n" + body);
            // A refused request can leave bytes unread, and closing a TCP socket with unread input
            // may send a reset that destroys the reply on its way.
            co_await quorvane::close_after_reply(*shared, 500ms);
          },
          asio::detached);
    };
  };
  struct Case {
    const char* name;
    std::string bytes;
    // Ends the client's sending side after the bytes. The reader then sees the end of input and
    // reports Closed; with the side left open the same bytes run into TimedOut.
    bool half_close;
    std::string expected;
  };
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: ";  // 34 bytes, 38 with "NN\r\n"
  const auto error = [](quorvane::RequestError e) { return "error " + std::to_string(static_cast<int>(e)); };
  // The cap of 100 set below counts head and body together. With a two-digit length the head takes
  // 34 + 2 + 4 = 40 bytes, so a body of 60 makes exactly 100 and one of 61 makes 101. The padded
  // GET passes 100 before its head ends, so no head is reported.
  const std::vector<Case> cases = {
      {"fits exactly", head + "60\r\n\r\n" + std::string(60, 'a'), false, "whole [" + std::string(60, 'a') + "]"},
      {"one byte over", head + "61\r\n\r\n" + std::string(61, 'a'), false,
       error(quorvane::RequestError::BodyTooLarge) + " head POST /x []"},
      {"head alone over", "GET /x HTTP/1.1\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n", false,
       error(quorvane::RequestError::HeadTooLarge)},
      {"body cut short", head + "50\r\n\r\nabc", true, error(quorvane::RequestError::Closed) + " head POST /x []"},
      {"body late", head + "50\r\n\r\nabc", false, error(quorvane::RequestError::TimedOut) + " head POST /x []"},
      {"head cut short", "POST /x HTTP/1.1\r\nHost:", true, error(quorvane::RequestError::Closed)},
  };
  for (const Case& c : cases) {
    // Only the late case waits for the deadline (its head must come in before it); the others get a
    // long one, so a slow step on a busy machine (before the half-close, say) is never taken for lateness.
    quorvane::RequestLimits limits;
    limits.max_request_bytes = 100;
    // The deadline is picked from the expected text, so a further late case must start with the
    // TimedOut error to get the short one.
    limits.deadline = c.expected.starts_with(error(quorvane::RequestError::TimedOut)) ? 2s : 60s;
    ServerLoop loop;
    ASSERT_TRUE(loop.start("127.0.0.1", 0, handler(limits)));
    const int fd = connect_to(loop.port());
    send_text(fd, c.bytes);
    if (c.half_close) ::shutdown(fd, SHUT_WR);
    // The reply survives unread input: the server lingers instead of resetting the connection.
    EXPECT_EQ(body_of(read_all(fd)), c.expected) << c.name;
    ::close(fd);
  }
}

}  // namespace

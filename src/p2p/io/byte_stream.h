#pragma once
// The one byte-stream shape every layer speaks: a TCP socket, a WebSocket, a Noise channel, a Yamux or
// QUIC stream, a relayed circuit. Coroutines on Boost.Asio; a broken or reset stream throws
// StreamError out of the awaiting coroutine, and the end of the peer's data reads as 0 bytes.
//
// Everything of one swarm runs on a single-threaded executor (one io_context thread, or a strand), so
// the stack holds no locks; Signal is the wake-up between its coroutines.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string>

#include "p2p/base/bytes.h"

namespace p2p {

namespace asio = boost::asio;
template <typename T>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;

class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // At least one byte, or 0 at the end of the peer's data. Bytes given back with unread() come first.
  Task<size_t> read_some(std::span<uint8_t> into);
  // Gives bytes back to the front of the stream (what a negotiation read past its end).
  void unread(ByteView bytes);

  virtual Task<void> write(ByteView data) = 0;
  // Ends our direction; the peer reads the end of the stream, and may still write.
  virtual Task<void> close_write() = 0;
  // Abandons both directions at once; pending reads and writes fail.
  virtual void reset() = 0;

 protected:
  virtual Task<size_t> read_from_source(std::span<uint8_t> into) = 0;

 private:
  Bytes pushed_back_;
  size_t pushed_back_offset_ = 0;
};

// Reads exactly into.size() bytes; StreamError if the stream ends first.
Task<void> read_exact(ByteStream& stream, std::span<uint8_t> into);
// An unsigned-varint length prefix and that many bytes; StreamError past `max_length` or at a clean
// end before the prefix (with `ended` given, that end instead gives empty Bytes and sets *ended).
// The whole message must arrive within `timeout`, else the stream is reset. The buffer grows with the
// bytes that arrive (at most about twice them, from 512 bytes), never to the announced length up front.
inline constexpr std::chrono::seconds kMessageTimeout{10};
Task<Bytes> read_length_prefixed(ByteStream& stream, size_t max_length, bool* ended = nullptr,
                                 std::chrono::steady_clock::duration timeout = kMessageTimeout);
// Bytes held right now by length-prefixed reads waiting for the rest of their message, over the whole
// process: what peers that announce long messages and stall can make us hold.
size_t partial_message_bytes();
Task<void> write_length_prefixed(ByteStream& stream, ByteView message);

// A level-triggered wake-up for coroutines on one executor: waiters re-check their condition after
// every wake, so a notify() with nobody waiting is harmless, and any number may wait.
class Signal {
 public:
  explicit Signal(const Executor& executor);
  Task<void> wait();
  void notify();

 private:
  asio::steady_timer timer_;
};

}  // namespace p2p

/*
 * Adds push-back and length-prefixed messages on top of the source read and the write that each
 * stream supplies. The read helpers all go through read_some, so they see bytes returned by unread
 * before new ones from the source. A prefixed read runs under a Deadline that resets the stream,
 * and its buffer is counted in a process-wide atomic. Signal uses the cancellation of a timer as
 * its wake-up.
 */
#include "p2p/io/byte_stream.h"

#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "p2p/base/varint.h"
#include "p2p/io/deadline.h"

namespace p2p {
namespace {

std::atomic<size_t> partial_bytes{0};

// Keeps partial_bytes up to date with one buffer's capacity.
class HeldBuffer {
 public:
  // Also runs when a StreamError unwinds the read, so a failed message leaves the total.
  ~HeldBuffer() { partial_bytes -= counted_; }
  void track(const Bytes& buffer) {
    // The new capacity is added before the old one is taken off, so the unsigned total does not
    // dip below what other buffers hold.
    partial_bytes += buffer.capacity();
    partial_bytes -= counted_;
    counted_ = buffer.capacity();
  }

 private:
  size_t counted_ = 0;
};

constexpr size_t kFirstChunk = 512;

}  // namespace

size_t partial_message_bytes() { return partial_bytes.load(); }

Task<size_t> ByteStream::read_some(std::span<uint8_t> into) {
  // A call serves pushed-back bytes or the source, not both: with 3 bytes pushed back and room for
  // 10, it returns 3 without waiting for the peer.
  if (pushed_back_offset_ < pushed_back_.size()) {
    const size_t take = std::min(into.size(), pushed_back_.size() - pushed_back_offset_);
    std::memcpy(into.data(), pushed_back_.data() + pushed_back_offset_, take);
    pushed_back_offset_ += take;
    if (pushed_back_offset_ == pushed_back_.size()) {
      pushed_back_.clear();
      pushed_back_offset_ = 0;
    }
    co_return take;
  }
  co_return co_await read_from_source(into);
}

void ByteStream::unread(ByteView bytes) {
  if (bytes.empty()) return;
  // The returned bytes go in front of those not yet read again: with "cd" left, unread("ab") gives
  // "abcd".
  Bytes merged(bytes.begin(), bytes.end());
  merged.insert(merged.end(), pushed_back_.begin() + static_cast<std::ptrdiff_t>(pushed_back_offset_),
                pushed_back_.end());
  pushed_back_ = std::move(merged);
  pushed_back_offset_ = 0;
}

Task<void> read_exact(ByteStream& stream, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < into.size()) {
    const size_t n = co_await stream.read_some(into.subspan(done));
    if (n == 0) throw StreamError("stream ended in the middle of a message");
    done += n;
  }
}

Task<Bytes> read_length_prefixed(ByteStream& stream, size_t max_length, bool* ended,
                                 std::chrono::steady_clock::duration timeout) {
  // One time-out covers prefix and body together. The destructor cancels it on every way out,
  // including exceptions.
  Deadline deadline(co_await asio::this_coro::executor, timeout, [&stream] { stream.reset(); });
  uint8_t prefix[varint::kMaxBytes];
  size_t have = 0;
  uint64_t length = 0;
  while (true) {
    // Reading one byte at a time takes nothing beyond the prefix, so there is nothing to give
    // back.
    const size_t n = co_await stream.read_some(std::span<uint8_t>(prefix + have, 1));
    if (n == 0) {
      // Only an end before the first prefix byte is clean. The flag is written nowhere else, so
      // the caller must start it as false.
      if (have == 0 && ended != nullptr) {
        *ended = true;
        co_return Bytes{};
      }
      throw StreamError("stream ended before a message");
    }
    ++have;
    const varint::Decoded decoded = varint::decode(ByteView(prefix, have));
    if (decoded.status == varint::Status::Ok) {
      length = decoded.value;
      break;
    }
    if (decoded.status == varint::Status::Invalid) throw StreamError("invalid message length prefix");
  }
  // Checked before any buffer is reserved, and it also keeps the cast to size_t below from losing
  // bits.
  if (length > max_length) throw StreamError("message of " + std::to_string(length) + " bytes is over the limit");
  // Grown as the bytes come: a peer that announces a long message and stalls holds next to nothing.
  Bytes message;
  HeldBuffer held;
  while (message.size() < length) {
    const size_t done = message.size();
    // The buffer doubles as data arrives: with full reads, a 3000-byte message grows through 512,
    // 1024, 2048 and 3000.
    const size_t want = std::min(static_cast<size_t>(length) - done, std::max(kFirstChunk, done));
    if (done + want > message.capacity()) {
      message.reserve(done + want);  // exactly: at most twice what arrived
      held.track(message);
    }
    message.resize(done + want);
    const size_t n = co_await stream.read_some(std::span<uint8_t>(message).subspan(done, want));
    if (n == 0) throw StreamError("stream ended in the middle of a message");
    // Drops the unfilled tail of a short read but keeps the capacity for the next round.
    message.resize(done + n);
  }
  co_return message;
}

Task<void> write_length_prefixed(ByteStream& stream, ByteView message) {
  Bytes framed;
  framed.reserve(message.size() + varint::kMaxBytes);
  varint::encode(message.size(), framed);
  append(framed, message);
  co_await stream.write(framed);
}

Signal::Signal(const Executor& executor) : timer_(executor, std::chrono::steady_clock::time_point::max()) {}

// The timer never expires: notify() cancels every pending wait, and later waits park again.
Task<void> Signal::wait() {
  // Cancellation completes the wait with an error; redirected here, it does not throw out of the
  // coroutine.
  boost::system::error_code ignored;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void Signal::notify() { timer_.cancel(); }

}  // namespace p2p

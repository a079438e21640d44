/*
 * Runs a Yamux Session over a secured byte stream and presents its streams as Stream objects. The
 * read loop feeds received bytes to the Session and turns its events into wake-ups or new inbound
 * streams; the write loop sends whatever frames the Session has queued. Stream calls change
 * Session state directly and then flush() to wake the writer. No lock guards this shared state, so
 * all calls must be serialized with the executor that runs the two loops. A graceful close drains
 * the queue first, and each way of ending passes through shut_down().
 */
#include "p2p/yamux/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/noise/secure_stream.h"

namespace p2p::yamux {
namespace {
// A soft limit: it is checked before more is queued, so one further write can take the queue past
// it.
constexpr size_t kMaxQueuedOutput = 4 * 1024 * 1024;
constexpr size_t kReadBuffer = 256 * 1024;
constexpr auto kCloseGrace = std::chrono::seconds(5);  // to flush a go-away to a peer that reads slowly
}  // namespace

YamuxConnection::YamuxConnection(Executor executor, std::unique_ptr<ByteStream> secure, Session::Role role, Config config)
    : executor_(std::move(executor)),
      secure_(std::move(secure)),
      session_(role, config),
      output_ready_(executor_),
      output_drained_(executor_) {
  // A non-owning view of secure_, null when the stream is of another type; read_loop() then falls
  // back to its own buffer.
  noise_ = dynamic_cast<noise::SecureStream*>(secure_.get());
}

YamuxConnection::~YamuxConnection() = default;

// The object must already be owned by a shared_ptr. Each loop holds a reference, so the connection
// lives at least until both have ended.
void YamuxConnection::start(InboundStream inbound, Closed closed) {
  inbound_ = std::move(inbound);
  on_closed_ = std::move(closed);
  auto self = std::static_pointer_cast<YamuxConnection>(shared_from_this());
  asio::co_spawn(executor_, [self]() -> Task<void> { co_await self->read_loop(); }, asio::detached);
  asio::co_spawn(executor_, [self]() -> Task<void> { co_await self->write_loop(); }, asio::detached);
}

Task<void> YamuxConnection::read_loop() {
  Bytes buffer(noise_ != nullptr ? 0 : kReadBuffer);
  std::string reason = "connection closed by the peer";
  try {
    while (!closed_) {
      while (session_.output_size() > kMaxQueuedOutput && !closed_) co_await output_drained_.wait();
      // The wait above also ends when the connection shuts down, so the flag is checked again
      // before reading.
      if (closed_) break;
      ByteView received;
      if (noise_ != nullptr) {
        received = co_await noise_->read_message();
      } else {
        received = ByteView(buffer.data(), co_await secure_->read_some(buffer));
      }
      if (received.empty()) break;
      session_.receive(received);
      // Events go out before the failure check, so streams still learn of what arrived ahead of
      // the bad frame.
      dispatch_events();
      flush();
      if (session_.failed()) {
        // Let the writer deliver the go-away before the connection goes.
        begin_close(session_.error());
        // No shut_down() here: write_loop() does it after sending the queue, or the close deadline
        // does if that takes too long.
        co_return;
      }
    }
  } catch (const std::exception& error) {
    reason = error.what();
  }
  shut_down(closed_ ? close_reason_ : reason);
}

Task<void> YamuxConnection::write_loop() {
  Bytes output;  // swapped with the session's buffer, so both keep their capacity
  try {
    while (true) {
      // Frames queued during the write below collect in the session's buffer, while this one stays
      // untouched until the write completes.
      session_.take_output(output);
      if (output.empty()) {
        output_drained_.notify();
        // Checked only with an empty queue, so a go-away queued before closing is written before
        // the loop ends.
        if (closing_ || closed_) break;
        co_await output_ready_.wait();
        continue;
      }
      co_await secure_->write(output);
      output_drained_.notify();
    }
    if (closing_ && !closed_) co_await secure_->close_write();
  } catch (const std::exception& error) {
    // After a shutdown the write error is only a consequence, so the first reason is kept.
    if (!closed_) close_reason_ = error.what();
  }
  writer_done_ = true;
  // Either a graceful close finished flushing, or the socket failed under us.
  shut_down(close_reason_.empty() ? "connection closed" : close_reason_);
}

void YamuxConnection::dispatch_events() {
  for (const Session::Event& event : session_.take_events()) {
    switch (event.kind) {
      case Session::Event::Kind::StreamOpened: {
        // With nobody to take the stream, it is refused with a reset and its entry dropped.
        if (!inbound_) {
          session_.reset(event.stream);
          session_.release(event.stream);
          break;
        }
        auto self = std::static_pointer_cast<YamuxConnection>(shared_from_this());
        // The constructor registers the stream, so later events in this batch can find it. If the
        // callback lets go of it, the destructor resets and removes it.
        auto stream = std::make_shared<YamuxStream>(self, event.stream, executor_);
        session_.acknowledge(event.stream);
        inbound_(std::move(stream));
        break;
      }
      case Session::Event::Kind::Readable:
      case Session::Event::Kind::ReadClosed:
      case Session::Event::Kind::StreamReset:
      case Session::Event::Kind::Writable:
        if (auto it = streams_.find(event.stream); it != streams_.end()) {
          // Both signals fire for each of these events; the waiting loops recheck their own
          // condition, so an extra wake-up does no harm.
          it->second->readable_.notify();
          it->second->writable_.notify();
        }
        break;
      case Session::Event::Kind::PingAnswered:
      case Session::Event::Kind::GoAway:
        break;
    }
  }
}

// Does not wait for the peer: the stream is returned as soon as its opening frame is queued.
Task<std::shared_ptr<Stream>> YamuxConnection::open_stream() {
  if (closed_ || closing_) throw StreamError("connection is closed");
  const auto id = session_.open_stream();
  if (!id) throw StreamError(session_.remote_went_away() ? "the peer accepts no new streams" : "too many streams on this connection");
  auto self = std::static_pointer_cast<YamuxConnection>(shared_from_this());
  auto stream = std::make_shared<YamuxStream>(self, *id, executor_);
  flush();
  co_return stream;
}

void YamuxConnection::close() {
  if (closed_ || closing_) return;
  session_.go_away(GoAwayCode::Normal);
  begin_close("connection closed locally");
}

void YamuxConnection::begin_close(std::string reason) {
  if (closed_ || closing_) return;
  closing_ = true;
  close_reason_ = std::move(reason);
  // The connection owns the deadline, so a strong reference in its callback would keep the
  // connection alive through itself.
  std::weak_ptr<MuxedConnection> weak = shared_from_this();
  close_deadline_ = std::make_unique<Deadline>(executor_, kCloseGrace, [weak] {
    if (auto self = weak.lock()) static_cast<YamuxConnection&>(*self).shut_down("connection close timed out");
  });
  flush();
}

// Only the first call has an effect, so the closed callback runs at most once. Waiting reads and
// writes are woken after closed_ is set and find it when they resume.
void YamuxConnection::shut_down(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  if (close_reason_.empty()) close_reason_ = reason;
  if (close_deadline_) close_deadline_->cancel();
  secure_->reset();
  output_ready_.notify();
  output_drained_.notify();
  for (auto& [id, stream] : streams_) {
    stream->readable_.notify();
    stream->writable_.notify();
  }
  if (on_closed_) {
    // Moved out first, so the member is already empty if the callback calls back into this
    // connection.
    auto callback = std::move(on_closed_);
    on_closed_ = nullptr;
    callback(reason);
  }
  inbound_ = nullptr;
}

// Called by the stream's destructor. Releasing may queue a reset, which needs the flush.
void YamuxConnection::forget(uint32_t id) {
  streams_.erase(id);
  session_.release(id);
  if (!closed_) flush();
}

YamuxStream::YamuxStream(std::shared_ptr<YamuxConnection> connection, uint32_t id, const Executor& executor)
    : Stream(connection), id_(id), readable_(executor), writable_(executor) {
  // The map does not own the stream; the destructor removes the pointer. The stream in turn keeps
  // the connection alive.
  connection->streams_[id] = this;
}

YamuxStream::~YamuxStream() { owner().forget(id_); }

// Buffered bytes are handed out before any end is reported, so data that arrived ahead of the
// peer's FIN or reset is not lost.
Task<size_t> YamuxStream::read_from_source(std::span<uint8_t> into) {
  auto keep = connection_;  // the connection outlives this wait
  YamuxConnection& connection = owner();
  while (true) {
    const size_t n = connection.session_.read(id_, into);
    if (n > 0) {
      connection.flush();  // a window update may be due
      co_return n;
    }
    if (connection.session_.is_reset(id_)) throw StreamError("stream reset");
    if (connection.session_.read_closed(id_)) co_return 0;
    if (connection.closed_) throw StreamError("connection closed: " + connection.close_reason_);
    co_await readable_.wait();
  }
}

// Returns once all data is queued as frames, not when it has been sent. Two limits can hold it
// back: the shared output queue and the stream's send window. After each wait the checks run
// again, because the stream may have ended meanwhile.
Task<void> YamuxStream::write(ByteView data) {
  auto keep = connection_;
  YamuxConnection& connection = owner();
  size_t done = 0;
  while (done < data.size()) {
    if (connection.closed_) throw StreamError("connection closed: " + connection.close_reason_);
    if (connection.session_.is_reset(id_)) throw StreamError("stream reset");
    if (connection.session_.write_closed(id_)) throw StreamError("stream closed for writing");
    if (connection.session_.output_size() > kMaxQueuedOutput) {
      co_await connection.output_drained_.wait();
      continue;
    }
    const size_t taken = connection.session_.write(id_, data.subspan(done));
    done += taken;
    connection.flush();
    if (taken == 0) co_await writable_.wait();
  }
}

Task<void> YamuxStream::close_write() {
  owner().session_.close_write(id_);
  owner().flush();
  co_return;
}

void YamuxStream::reset() {
  // Session::reset() raises no event for a local reset, so the stream's own waiting reader and
  // writer are woken below.
  owner().session_.reset(id_);
  owner().flush();
  readable_.notify();
  writable_.notify();
}

}  // namespace p2p::yamux

/*
 * Drives one QUIC session over a shared UDP endpoint. Received datagrams, expired deadlines and
 * stream calls go into session_, and changed() then handles the resulting events and wakes
 * send_loop(), which writes out what the session has ready. run() registers the routes and starts
 * the two loops, so nothing is sent before it; start() installs the handlers, and streams the peer
 * opens earlier wait in a queue. Closing is a request to the session: shut_down() runs once
 * send_loop() finds the session finished, and it wakes the waiting coroutines.
 */
#include "p2p/transport/quic/quic_connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <memory>

namespace p2p::quic {
namespace {
// The full buffer holds 64 datagrams of kMaxDatagram bytes, and a new connection begins with room
// for four.
constexpr size_t kBatch = 64;
constexpr size_t kFirstBatchBytes = 4 * kMaxDatagram;
}  // namespace

QuicConnection::QuicConnection(std::shared_ptr<QuicEndpoint> endpoint, std::unique_ptr<Session> session, UdpEndpoint remote)
    : executor_(endpoint->executor()),
      endpoint_(std::move(endpoint)),
      session_(std::move(session)),
      remote_(std::move(remote)),
      output_ready_(executor_),
      handshake_progress_(executor_),
      streams_available_(executor_),
      timer_(executor_) {}

// shut_down() already removes the routes and reports the end. This covers a connection destroyed
// without it, so that connection_started() is still matched by one connection_ended().
QuicConnection::~QuicConnection() {
  for (const auto& id : routes_) endpoint_->remove_route(id);
  if (running_ && !closed_) endpoint_->connection_ended();
}

// Repeated calls do nothing; a second pair of loops would compete for the same session and timer.
void QuicConnection::run() {
  if (running_) return;
  running_ = true;
  endpoint_->connection_started();
  auto self = std::static_pointer_cast<QuicConnection>(shared_from_this());
  for (const auto& id : session_->connection_ids()) {
    routes_.push_back(id);
    endpoint_->add_route(id, self);
  }
  // Each loop's coroutine holds a shared pointer, so a running connection stays alive until both
  // loops return, even when nobody else refers to it.
  asio::co_spawn(executor_, [self]() -> Task<void> { co_await self->send_loop(); }, asio::detached);
  asio::co_spawn(executor_, [self]() -> Task<void> { co_await self->timer_loop(); }, asio::detached);
  changed();
}

Task<void> QuicConnection::handshake() {
  auto self = shared_from_this();
  while (!session_->established() && !closed_) co_await handshake_progress_.wait();
  // A session that never got established reports the handshake failure; one that did but has since
  // closed falls through to the next check.
  if (!session_->established()) throw StreamError(close_reason_.empty() ? "QUIC handshake failed" : close_reason_);
  if (closed_) throw StreamError(close_reason_);
}

void QuicConnection::abort(const std::string& reason) {
  if (closed_) return;
  // The first reason recorded wins: shut_down() replaces it only when it is empty.
  if (close_reason_.empty()) close_reason_ = reason;
  // This does not end the connection by itself. changed() wakes send_loop(), which sends what the
  // session still has to say and then shuts down.
  session_->close(Clock::now());
  changed();
}

void QuicConnection::on_datagram(ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote) {
  if (closed_) return;
  session_->receive(datagram, local, remote, Clock::now());
  // The socket hands over datagrams in batches, most of them for one connection: events and output
  // are dealt with once, after the batch.
  if (receive_flush_pending_) return;
  receive_flush_pending_ = true;
  asio::post(executor_, [self = std::static_pointer_cast<QuicConnection>(shared_from_this())] {
    // Cleared before changed(), so that a datagram arriving from then on posts a new flush.
    self->receive_flush_pending_ = false;
    self->changed();
  });
}

void QuicConnection::changed() {
  process_events();
  if (closed_) return;
  // The flag records work that arrives while send_loop() is busy or waiting for the socket, when a
  // notification alone could be missed.
  output_pending_ = true;
  output_ready_.notify();
}

void QuicConnection::process_events() {
  for (const Event& event : session_->take_events()) {
    switch (event.kind) {
      case Event::Kind::HandshakeCompleted:
        handshake_progress_.notify();
        break;
      case Event::Kind::StreamOpened:
        if (inbound_) {
          deliver_inbound(event.stream);
        } else {
          // No handler is installed yet; start() delivers these in order of arrival.
          waiting_inbound_.push_back(event.stream);
        }
        break;
      case Event::Kind::StreamChanged:
        // The stream object may already be gone, in which case there is no one to wake. The event
        // does not say which direction changed, so both waiters look again.
        if (auto it = streams_.find(event.stream); it != streams_.end()) {
          it->second->readable_.notify();
          it->second->writable_.notify();
        }
        break;
      case Event::Kind::StreamsAvailable:
        streams_available_.notify();
        break;
      case Event::Kind::ConnectionIdIssued:
        if (!closed_) {
          routes_.push_back(event.connection_id);
          endpoint_->add_route(event.connection_id, std::static_pointer_cast<QuicConnection>(shared_from_this()));
        }
        break;
      case Event::Kind::ConnectionIdRetired:
        endpoint_->remove_route(event.connection_id);
        std::erase(routes_, event.connection_id);
        break;
    }
  }
}

void QuicConnection::deliver_inbound(int64_t id) {
  auto self = std::static_pointer_cast<QuicConnection>(shared_from_this());
  inbound_(std::make_shared<QuicStream>(self, id, executor_));
}

Task<void> QuicConnection::send_loop() {
  auto self = shared_from_this();
  // Larger datagrams (a loopback path) come fewer to a batch, in the same memory. A connection starts
  // with room for a handshake's flights and gets the whole batch once it fills that: a short-lived one
  // then never takes a large block, which the allocator would give back to the system and take again
  // for the next connection. Left uninitialised: only the datagrams written touch it.
  const size_t slot = session_->datagram_limit();
  // With a slot of kMaxDatagram this gives 64 slots and a first room of 4. With a slot eight times
  // as large it gives 8, and the first room, 4 / 8 rounded down to 0, is raised to 1.
  const size_t slots = std::max<size_t>(1, kBatch * kMaxDatagram / slot);
  size_t room = std::clamp<size_t>(kFirstBatchBytes / slot, 1, slots);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(room * slot);
  std::vector<Datagram> batch;
  while (true) {
    // Cleared before the session is drained. If something changes during a suspension below, the
    // flag is set again and the loop goes round instead of going to sleep.
    output_pending_ = false;
    while (true) {
      batch.clear();
      // The session's burst allowance can be smaller than the buffer; at zero the batch stays
      // empty and the inner loop ends.
      const size_t limit = std::min(room, session_->burst());
      const auto now = Clock::now();
      while (batch.size() < limit) {
        Datagram datagram;
        datagram.data = buffer.get() + batch.size() * slot;
        datagram.length = session_->write_datagram(std::span<uint8_t>(datagram.data, slot), datagram.destination, now);
        if (datagram.length == 0) break;
        batch.push_back(datagram);
      }
      if (batch.empty()) break;
      size_t sent = endpoint_->send(batch);
      // The socket may take part of a batch. The datagrams point into buffer, so it must stay
      // untouched until the rest has gone out.
      while (sent < batch.size()) {
        co_await endpoint_->writable();
        sent += endpoint_->send(std::span<const Datagram>(batch).subspan(sent));
      }
      session_->sent(Clock::now());
      process_events();
      // A batch short of its limit means that the session had nothing more to write. A full one
      // may have left more, so the loop asks again.
      if (batch.size() < limit) break;
      if (batch.size() == room && room < slots) {  // sent: the old buffer holds nothing needed
        room = slots;
        buffer = std::make_unique_for_overwrite<uint8_t[]>(room * slot);
      }
    }
    // Tested after draining, so that the session's closing datagrams are handed to the endpoint
    // before the routes go away.
    if (session_->finished()) {
      shut_down(session_->end_reason());
      co_return;
    }
    // Wake the timer for an earlier deadline; a later one it takes up itself when it fires (moving a
    // timer costs system calls, and the deadline moves with nearly every packet).
    const auto expiry = session_->expiry();
    // Moving the expiry cancels the pending wait, and timer_loop() then picks up the new deadline.
    if (expiry < timer_.expiry()) timer_.expires_at(expiry);
    if (!output_pending_) co_await output_ready_.wait();
    if (closed_) co_return;
  }
}

Task<void> QuicConnection::timer_loop() {
  auto self = shared_from_this();
  while (!closed_) {
    const auto expiry = session_->expiry();
    if (timer_.expiry() != expiry) timer_.expires_at(expiry);
    boost::system::error_code error;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (closed_) co_return;
    if (error) continue;  // re-armed for another deadline
    const auto now = Clock::now();
    // The deadline may have moved later while the timer slept. The loop then arms it again without
    // telling the session.
    if (now < session_->expiry()) continue;
    session_->on_expiry(now);
    changed();
  }
}

// Runs its body once. closed_ is set before anything is woken, so each coroutine that resumes sees
// it and leaves its wait loop.
void QuicConnection::shut_down(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  if (close_reason_.empty()) close_reason_ = reason;
  for (const auto& id : routes_) endpoint_->remove_route(id);
  routes_.clear();
  endpoint_->connection_ended();
  boost::system::error_code ignored;
  timer_.cancel();
  output_ready_.notify();
  handshake_progress_.notify();
  streams_available_.notify();
  for (auto& [id, stream] : streams_) {
    stream->readable_.notify();
    stream->writable_.notify();
  }
  if (on_closed_) {
    // Moved out before the call, so the handler cannot run twice and what it captured is released
    // afterwards.
    auto callback = std::move(on_closed_);
    on_closed_ = nullptr;
    callback(close_reason_);
  }
  // Drops whatever the handler captured, which could otherwise keep objects alive through the
  // connection.
  inbound_ = nullptr;
}

void QuicConnection::start(InboundStream inbound, Closed closed) {
  inbound_ = std::move(inbound);
  on_closed_ = std::move(closed);
  // The connection may have ended before its owner attached. The owner is then told at once, and
  // queued streams are not delivered.
  if (closed_) {
    auto callback = std::move(on_closed_);
    on_closed_ = nullptr;
    if (callback) callback(close_reason_);
    return;
  }
  // inbound_ is tested on each round because shut_down() clears it.
  while (!waiting_inbound_.empty() && inbound_) {
    const int64_t id = waiting_inbound_.front();
    waiting_inbound_.pop_front();
    deliver_inbound(id);
  }
}

// Waits in a loop because another caller may take the newly granted stream first, and because
// closing the connection also wakes it.
Task<std::shared_ptr<Stream>> QuicConnection::open_stream() {
  auto self = std::static_pointer_cast<QuicConnection>(shared_from_this());
  while (true) {
    if (closed_) throw StreamError("connection is closed: " + close_reason_);
    if (auto id = session_->open_stream()) {
      auto stream = std::make_shared<QuicStream>(self, *id, executor_);
      co_return stream;
    }
    // The peer's stream limit: wait until it grants more.
    co_await streams_available_.wait();
  }
}

void QuicConnection::close() {
  if (closed_) return;
  session_->close(Clock::now());
  changed();
}

void QuicConnection::forget(int64_t id) {
  // Removed from the map first, so that no later event can reach the destroyed stream through its
  // plain pointer.
  streams_.erase(id);
  session_->release(id);
  if (!closed_) changed();
}

QuicStream::QuicStream(std::shared_ptr<QuicConnection> connection, int64_t id, const Executor& executor)
    : Stream(connection), id_(id), readable_(executor), writable_(executor) {
  // The map does not own the stream; the destructor takes the entry out again through forget().
  connection->streams_[id] = this;
}

QuicStream::~QuicStream() { owner().forget(id_); }

Task<size_t> QuicStream::read_from_source(std::span<uint8_t> into) {
  // Keeps the connection alive across suspensions, even if the stream object lets go of it.
  auto keep = connection_;
  QuicConnection& connection = owner();
  while (true) {
    // Reading comes before the status checks, so data that has already arrived is handed out
    // before an end, a reset or a closed connection is reported.
    const size_t n = connection.session_->read(id_, into);
    if (n > 0) {
      connection.changed();  // credit for the peer may be due
      co_return n;
    }
    const Session::StreamStatus status = connection.session_->status(id_);
    // Zero tells the caller that the peer finished its side in good order; the failures below
    // throw instead.
    if (status.read_ended) co_return 0;
    if (status.reset) {
      throw StreamError(connection.closed_ ? "connection closed: " + connection.close_reason_ : std::string("stream reset"));
    }
    if (connection.closed_) throw StreamError("connection closed: " + connection.close_reason_);
    co_await readable_.wait();
  }
}

// Returns once the session has taken all the bytes, not once the peer has them. `data` is a view
// and must stay valid until then.
Task<void> QuicStream::write(ByteView data) {
  auto keep = connection_;
  QuicConnection& connection = owner();
  size_t done = 0;
  while (done < data.size()) {
    if (connection.closed_) throw StreamError("connection closed: " + connection.close_reason_);
    const Session::StreamStatus status = connection.session_->status(id_);
    if (status.write_refused) throw StreamError("stream reset");
    if (status.write_closed) throw StreamError("stream closed for writing");
    // The session may take only part: of 10 bytes it might accept 4, after which the loop waits
    // and offers the remaining 6. The state is checked again before each try.
    const size_t taken = connection.session_->write(id_, data.subspan(done));
    done += taken;
    if (taken > 0) connection.changed();
    if (done < data.size()) co_await writable_.wait();
  }
}

Task<void> QuicStream::close_write() {
  owner().session_->close_write(id_);
  owner().changed();
  co_return;
}

void QuicStream::reset() {
  owner().session_->reset(id_);
  owner().changed();
  // Wakes this side's own reader and writer, so that they check the stream's status again rather
  // than wait for an event from the peer.
  readable_.notify();
  writable_.notify();
}

}  // namespace p2p::quic

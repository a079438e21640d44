/*
 * Answers the peer's pings and sends our own. `attach` registers the echo handler and stores the
 * swarm, so it has to come before any event; each established connection then gets its own
 * `ping_loop`, which reuses one stream from round to round until a ping fails. The loop ends by
 * itself once the swarm no longer knows the connection.
 */
#include "p2p/protocols/ping/ping.h"

#include <sodium.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/io/deadline.h"

namespace p2p::ping {

void PingBehaviour::attach(Swarm& swarm) {
  swarm_ = &swarm;
  // The handler captures nothing and `echo` is static, so serving a peer's pings does not depend
  // on this object.
  swarm.handle(std::string(kProtocol), [](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
    co_await echo(std::move(stream));
  });
}

void PingBehaviour::on_swarm_event(const SwarmEvent& event) {
  if (const auto* established = std::get_if<ConnectionEstablished>(&event)) {
    auto connection = swarm_->connection(established->connection);
    if (connection) asio::co_spawn(swarm_->executor(), ping_loop(*connection), asio::detached);
  }
}

Task<void> PingBehaviour::echo(std::shared_ptr<Stream> stream) {
  stream->ignore_for_keep_alive();
  std::array<uint8_t, kPayloadSize> payload{};
  while (true) {
    size_t have = 0;
    // A payload may arrive in pieces, say 20 bytes and then 12; nothing is echoed until all 32 are
    // in.
    while (have < payload.size()) {
      const size_t n = co_await stream->read_some(std::span<uint8_t>(payload).subspan(have));
      if (n == 0) {
        // An end between payloads is the normal close; inside one it is an error, which the
        // swarm's stream handling answers with a reset.
        if (have != 0) throw StreamError("ping ended inside a payload");
        co_await stream->close_write();
        co_return;
      }
      have += n;
    }
    co_await stream->write(payload);
  }
}

Task<void> PingBehaviour::ping_loop(ConnectionInfo connection) {
  // The loop is detached and suspends for long stretches, so it holds both the behaviour and the
  // swarm until it returns.
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  std::shared_ptr<Stream> stream;
  asio::steady_timer pause(swarm->executor());
  while (swarm->connection(connection.id)) {
    Event result{connection.peer, connection.id, std::nullopt, {}};
    try {
      if (!stream) {
        std::vector<std::string> protocols{std::string(kProtocol)};
        stream = co_await swarm->open_stream(connection.id, std::move(protocols));
        stream->ignore_for_keep_alive();
      }
      std::array<uint8_t, kPayloadSize> sent{};
      randombytes_buf(sent.data(), sent.size());
      std::array<uint8_t, kPayloadSize> echoed{};
      const auto started = std::chrono::steady_clock::now();
      {
        std::shared_ptr<Stream> current = stream;
        // The time-out works by resetting the stream, which makes the pending read fail;
        // `expired()` then tells a time-out from a failure of the stream itself. The callback has
        // its own reference to the stream.
        Deadline deadline(swarm->executor(), config_.timeout, [current] { current->reset(); });
        co_await stream->write(sent);
        try {
          co_await read_exact(*stream, echoed);
        } catch (const StreamError&) {
          if (deadline.expired()) throw StreamError("ping timed out");
          throw;
        }
      }
      if (echoed != sent) throw StreamError("ping answered with other bytes");
      result.rtt = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    } catch (const std::exception& error) {
      // A failed stream could still deliver a late echo, so it is given up and the next round
      // opens a new one.
      if (stream) stream->reset();
      stream.reset();
      result.error = error.what();
    }
    // A connection that closed during the ping gets no event.
    if (!swarm->connection(connection.id)) co_return;
    swarm->emit(std::string(name()), std::move(result));
    boost::system::error_code ignored;
    // The pause starts after the result, so pings never overlap: with the defaults, one that times
    // out after 20 s is followed by the next about 15 s later.
    pause.expires_after(config_.interval);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace p2p::ping

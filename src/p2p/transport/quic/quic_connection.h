#pragma once
// A QUIC connection as the swarm sees it: a MuxedConnection whose streams are QUIC's own
// bidirectional streams (libp2p needs no Noise or Yamux on top). One coroutine sends what the
// session has to send, one follows its timer; datagrams arrive from the endpoint.
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "p2p/io/deadline.h"
#include "p2p/swarm/muxed_connection.h"
#include "p2p/transport/quic/quic_endpoint.h"
#include "p2p/transport/quic/quic_session.h"

namespace p2p::quic {

class QuicStream;

class QuicConnection final : public MuxedConnection {
 public:
  QuicConnection(std::shared_ptr<QuicEndpoint> endpoint, std::unique_ptr<Session> session, UdpEndpoint remote);
  ~QuicConnection() override;

  // Starts the send and timer loops and routing (before the handshake).
  void run();
  // Waits for the handshake; StreamError with the reason when it fails.
  Task<void> handshake();
  // Drops the connection at once (an attempt given up): the peer is told with a close.
  void abort(const std::string& reason);
  void on_datagram(ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote);

  const Session& session() const { return *session_; }
  const UdpEndpoint& remote() const { return remote_; }
  QuicEndpoint& endpoint() { return *endpoint_; }

  // MuxedConnection
  void start(InboundStream inbound, Closed closed) override;
  Task<std::shared_ptr<Stream>> open_stream() override;
  void close() override;
  bool is_closed() const override { return closed_; }

 private:
  friend class QuicStream;
  void changed();  // after every call into the session: events, output, end
  void process_events();
  void deliver_inbound(int64_t id);
  Task<void> send_loop();
  Task<void> timer_loop();
  void shut_down(const std::string& reason);
  void forget(int64_t id);

  Executor executor_;
  std::shared_ptr<QuicEndpoint> endpoint_;
  std::unique_ptr<Session> session_;
  UdpEndpoint remote_;
  std::vector<std::string> routes_;
  InboundStream inbound_;
  Closed on_closed_;
  std::deque<int64_t> waiting_inbound_;  // opened by the peer before start()
  std::unordered_map<int64_t, QuicStream*> streams_;
  Signal output_ready_;
  Signal handshake_progress_;
  Signal streams_available_;
  asio::steady_timer timer_;
  bool output_pending_ = false;
  bool receive_flush_pending_ = false;
  bool running_ = false;
  bool closed_ = false;
  std::string close_reason_;
};

class QuicStream final : public Stream {
 public:
  QuicStream(std::shared_ptr<QuicConnection> connection, int64_t id, const Executor& executor);
  ~QuicStream() override;

  Task<void> write(ByteView data) override;
  Task<void> close_write() override;
  void reset() override;
  int64_t id() const { return id_; }

 protected:
  Task<size_t> read_from_source(std::span<uint8_t> into) override;

 private:
  friend class QuicConnection;
  QuicConnection& owner() { return static_cast<QuicConnection&>(*connection_); }
  int64_t id_;
  Signal readable_;
  Signal writable_;
};

}  // namespace p2p::quic

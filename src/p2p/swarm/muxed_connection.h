#pragma once
// What every transport hands the swarm: an authenticated connection that carries many streams
// (Yamux over Noise for TCP and WebSocket; QUIC carries its own), and the streams themselves.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"
#include "p2p/io/byte_stream.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

class MuxedConnection;

// One stream of a multiplexed connection. While it lives it keeps its connection from the idle
// time-out, unless it was told not to (a ping stream, say).
class Stream : public ByteStream {
 public:
  explicit Stream(std::shared_ptr<MuxedConnection> connection);
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const std::string& protocol() const { return protocol_; }
  void set_protocol(std::string protocol) { protocol_ = std::move(protocol); }
  MuxedConnection& connection() { return *connection_; }
  void ignore_for_keep_alive() { set_keep_alive(false); }
  // Whether this stream keeps its connection from the idle time-out (it does from the start).
  void set_keep_alive(bool keep);

 protected:
  std::shared_ptr<MuxedConnection> connection_;

 private:
  std::string protocol_;
  bool counts_for_keep_alive_ = true;
};

class MuxedConnection : public std::enable_shared_from_this<MuxedConnection> {
 public:
  using InboundStream = std::function<void(std::shared_ptr<Stream>)>;
  using Closed = std::function<void(const std::string& reason)>;

  virtual ~MuxedConnection() = default;

  // Starts serving: streams the peer opens go to `inbound`, and `closed` is called once when the
  // connection ends (by either side).
  virtual void start(InboundStream inbound, Closed closed) = 0;
  // A new outbound stream; StreamError when the connection cannot open one.
  virtual Task<std::shared_ptr<Stream>> open_stream() = 0;
  // Closes gracefully (the peer is told), then drops the connection.
  virtual void close() = 0;
  virtual bool is_closed() const = 0;

  // Streams that keep the connection busy, and a hook to hear when that number changes.
  size_t busy_streams() const { return busy_streams_; }
  void on_busy_changed(std::function<void(size_t)> hook) { busy_hook_ = std::move(hook); }

 private:
  friend class Stream;
  void add_busy(int delta);
  size_t busy_streams_ = 0;
  std::function<void(size_t)> busy_hook_;
};

// An authenticated, multiplexed connection as a transport returns it.
struct AuthenticatedConnection {
  PeerId peer;
  PublicKey public_key;
  std::shared_ptr<MuxedConnection> connection;
  Multiaddr local_address;
  Multiaddr remote_address;
};

}  // namespace p2p

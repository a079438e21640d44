#pragma once
// One QUIC v1 connection's protocol state: ngtcp2 with GnuTLS and the libp2p TLS handshake (TLS 1.3,
// ALPN "libp2p", a certificate from each side, both verified as p2p/tls does). No I/O and no clock of
// its own: datagrams go in through receive(), come out of write_datagram(), time is passed in, and
// what happened is read with take_events(). ngtcp2 and GnuTLS stay inside quic_session.cpp (and the
// Retry tokens of quic_retry.cpp): the ngtcp2 API before 1.0 changes between releases.
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"

namespace p2p::quic {

using Clock = std::chrono::steady_clock;
using UdpEndpoint = boost::asio::ip::udp::endpoint;

// Room for any datagram this stack sends on a path that leaves the machine (ngtcp2 stays at or below
// 1452 bytes of UDP payload there).
inline constexpr size_t kMaxDatagram = 1500;
// A loopback path never leaves the kernel and carries datagrams of up to 64 KiB whole, as it carries TCP
// segments of that size. Connections on it send and accept datagrams up to this size: each packet costs
// its protection, framing and acknowledgement once, so larger ones cut the cost per byte several times.
inline constexpr size_t kLoopbackDatagram = 16 * 1024;
// Our connection ids have this length, so short-header packets can be routed by their first bytes.
inline constexpr size_t kConnectionIdLength = 16;

struct Settings {
  std::chrono::milliseconds idle_timeout{10'000};     // no packet from the peer for this long ends it
  std::chrono::milliseconds keep_alive{5'000};        // we send a PING after this much quiet
  std::chrono::milliseconds handshake_timeout{10'000};
  uint64_t max_streams = 256;                         // bidirectional streams the peer may have open
  uint64_t stream_window = 256 * 1024;                // starting receive credit per stream
  uint64_t max_stream_window = 16 * 1024 * 1024;      // grown up to this while the reader keeps up
  uint64_t connection_window = 1024 * 1024;
  uint64_t max_connection_window = 24 * 1024 * 1024;
  size_t stream_send_buffer = 2 * 1024 * 1024;        // written but not yet acknowledged, per stream
  // Largest STREAM frame payload we send; 0 for as much as fits. Tests set it to play a peer that
  // sends data in tiny frames.
  size_t max_stream_frame = 0;
  // Handshakes from clients whose address is not proven that an accepting endpoint runs at once; past
  // them a new client is sent a Retry first (forged source addresses cannot answer one).
  size_t unproven_handshakes = 16;
};

// A client's Initial that came back with our Retry token: the connection id of its first Initial.
struct AddressProof {
  std::string original_id;
};

// Our certificate (with its own key) in the TLS library's credentials, shared by every connection of
// one identity; it checks every peer certificate.
class TlsConfig {
 public:
  static Expected<std::shared_ptr<const TlsConfig>> create(const Ed25519Keypair& identity);
  ~TlsConfig();
  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit TlsConfig(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What a listener needs to route a datagram before any connection owns it (views into the datagram).
struct PacketHeader {
  std::string_view destination_id;  // raw bytes
  std::string_view source_id;       // long headers only
  uint32_t version = 0;
  bool long_header = false;
  bool supported_version = false;
};
// Nothing when the datagram is not a QUIC packet at all.
std::optional<PacketHeader> peek_header(ByteView datagram);
// True when the datagram may open a connection (a well-formed Initial of QUIC v1, padded as required).
bool opens_connection(ByteView datagram);
// The Version Negotiation answer to a long-header packet of a version we do not speak.
Bytes version_negotiation(const PacketHeader& header);

struct Event {
  enum class Kind {
    HandshakeCompleted,
    StreamOpened,        // by the peer
    StreamChanged,       // data, its end, a reset, or room to write
    StreamsAvailable,    // we may open more streams
    ConnectionIdIssued,  // route packets with this destination id here
    ConnectionIdRetired,
  };
  Kind kind;
  int64_t stream = -1;
  std::string connection_id;
};

class Session {
 public:
  enum class Role { Client, Server };

  // A client connection; `expected` refuses a peer that proves another identity.
  static Expected<std::unique_ptr<Session>> connect(std::shared_ptr<const TlsConfig> tls, const Settings& settings,
                                                    const UdpEndpoint& local, const UdpEndpoint& remote,
                                                    std::optional<PeerId> expected, Clock::time_point now);
  // A server connection for the datagram that opens it (feed that datagram with receive() next);
  // `proof` when the datagram carried a valid Retry token.
  static Expected<std::unique_ptr<Session>> accept(std::shared_ptr<const TlsConfig> tls, const Settings& settings,
                                                   ByteView datagram, const UdpEndpoint& local,
                                                   const UdpEndpoint& remote, Clock::time_point now,
                                                   const AddressProof* proof = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Role role() const;
  // Destination ids that reach this connection from the start (more come as events).
  std::vector<std::string> connection_ids() const;

  void receive(ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote, Clock::time_point now);
  // The next datagram into `out` (datagram_limit() bytes at least) and where it goes; 0 when there is
  // nothing to send now. Call sent() after each batch.
  size_t write_datagram(std::span<uint8_t> out, UdpEndpoint& destination, Clock::time_point now);
  void sent(Clock::time_point now);
  // The largest datagram this connection sends (its path's, fixed at the start).
  size_t datagram_limit() const;
  // How many datagrams to send before calling sent() (the congestion controller's send quantum).
  size_t burst() const;
  // When on_expiry() is due (time_point::max() for never).
  Clock::time_point expiry() const;
  void on_expiry(Clock::time_point now);
  std::vector<Event> take_events();

  // Ends the connection: the next write_datagram() carries the close, and the session is finished.
  // A client waits with it until the server has confirmed the handshake (one probe timeout at most).
  void close(Clock::time_point now);
  // Closed, drained, timed out or failed: nothing more will happen on this connection.
  bool finished() const;
  const std::string& end_reason() const;
  bool established() const;
  const std::optional<PublicKey>& peer_key() const;

  // Streams (bidirectional only).
  std::optional<int64_t> open_stream();  // nothing while the peer's stream limit is reached
  size_t read(int64_t stream, std::span<uint8_t> into);
  size_t write(int64_t stream, ByteView data);  // bytes taken, up to the stream's send buffer
  void close_write(int64_t stream);
  void reset(int64_t stream);
  // The application dropped the stream: it is reset unless only the peer's end remains to arrive.
  void release(int64_t stream);

  struct StreamStatus {
    size_t readable = 0;        // bytes waiting to be read
    bool read_ended = false;    // the peer finished, and everything it sent has been read
    bool reset = false;         // the peer reset it, or the connection is gone
    bool write_closed = false;  // we finished (or reset) our side
    bool write_refused = false; // the peer asked us to stop sending
    size_t send_room = 0;       // bytes write() would take now
  };
  StreamStatus status(int64_t stream) const;
  // Received bytes the application has not read yet, all streams, and the memory that holds them.
  struct Unread {
    size_t bytes = 0;
    size_t held = 0;
    Unread& operator+=(const Unread& other) {
      bytes += other.bytes;
      held += other.held;
      return *this;
    }
  };
  Unread unread() const;

  struct Impl;

 private:
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace p2p::quic

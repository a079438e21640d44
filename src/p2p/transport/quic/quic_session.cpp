/*
 * Runs one QUIC connection on ngtcp2 with GnuTLS for the handshake, touching neither sockets nor
 * timers. The owner passes datagrams to receive(), calls on_expiry() when expiry() has come, and
 * after either one pulls packets from write_datagram(). While it reads, ngtcp2 calls back into
 * Session::Impl, which updates the stream table and queues events for take_events(). Written bytes
 * stay in blocks until acknowledged, and received bytes stay buffered until read() returns their
 * flow-control credit. An orderly close is first marked pending; write_datagram() then emits the
 * close packet and finishes the session.
 */
#include "p2p/transport/quic/quic_session.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "p2p/tls/certificate.h"
#include "p2p/tls/signed_key.h"
#include "p2p/transport/address_forms.h"

namespace p2p::quic {
namespace {

// TLS 1.3 only; AES-GCM first (hardware), ChaCha20 for peers without it.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:"
    "+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:%DISABLE_TLS13_COMPAT_MODE";
constexpr uint64_t kNoError = 0;
constexpr size_t kSendBlock = 64 * 1024;  // send buffers grow in blocks that never move
// Caps how many blocks one write offers to ngtcp2. What does not fit is offered on the next round.
constexpr size_t kMaxVectors = 16;

// ngtcp2 counts time in nanoseconds from an arbitrary origin. The times given to it pass through
// here so that they share the clock's epoch, and expiry() converts back on the same basis.
ngtcp2_tstamp timestamp(Clock::time_point when) {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

// ngtcp2 durations are nanoseconds as well: 30 ms becomes 30 * 1,000,000 = 30,000,000.
ngtcp2_duration duration(std::chrono::milliseconds value) {
  return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}

std::string id_text(const uint8_t* data, size_t length) { return std::string(reinterpret_cast<const char*>(data), length); }

// Borrows the endpoint's storage without copying it, so the endpoint must outlive the result. The
// const_cast is there because ngtcp2's address struct has a non-const pointer.
ngtcp2_addr address_of(const UdpEndpoint& endpoint) {
  ngtcp2_addr address{};
  address.addr = const_cast<sockaddr*>(endpoint.data());
  address.addrlen = static_cast<ngtcp2_socklen>(endpoint.size());
  return address;
}

// The largest datagram a connection to `remote` sends or accepts.
size_t path_datagram_limit(const UdpEndpoint& remote) {
  return unmapped(remote.address()).is_loopback() ? kLoopbackDatagram : kMaxDatagram;
}

// Both halves point into the arguments, so the path must not be kept longer than the two
// endpoints.
ngtcp2_path path_of(const UdpEndpoint& local, const UdpEndpoint& remote) {
  ngtcp2_path path{};
  path.local = address_of(local);
  path.remote = address_of(remote);
  return path;
}

// ngtcp2 passes log lines without a line end, hence the newline added after the formatted text.
void debug_log(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Throws rather than return with the buffer unfilled, because connection ids and reset tokens are
// made from these bytes.
void random_bytes(uint8_t* into, size_t length) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, into, length) != 0) throw std::runtime_error("random bytes unavailable");
}

// Owns one GnuTLS credentials handle. It can still be null when TlsConfig::create() stops early,
// so the destructor checks.
struct CertificateCredentials {
  gnutls_certificate_credentials_t handle = nullptr;
  ~CertificateCredentials() {
    if (handle != nullptr) gnutls_certificate_free_credentials(handle);
  }
};

// One of our certificates in the form GnuTLS presents it.
struct Presented {
  gnutls_pcert_st certificate{};
  gnutls_privkey_t key = nullptr;
  // True once the certificate import succeeded. The destructor releases the certificate on this
  // flag alone, since a struct that was never filled must not be passed to the deinit call.
  bool imported = false;
  ~Presented() {
    if (imported) gnutls_pcert_deinit(&certificate);
    if (key != nullptr) gnutls_privkey_deinit(key);
  }
};

// Declared ahead of their bodies because TlsConfig::create() installs them, while the bodies need
// Session::Impl, which is defined further down.
int verify_peer(gnutls_session_t session);
int client_certificate(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t* algorithms,
                       int algorithm_count, gnutls_pcert_st** certificates, unsigned* certificate_count,
                       gnutls_privkey_t* key);

}  // namespace

// Credentials, priorities and certificates shared by the sessions that hold the TlsConfig.
// Sessions use the raw handles, so each keeps a shared_ptr to the config for as long as it lives.
struct TlsConfig::Impl {
  // Servers choose among both certificates by what the client can check; GnuTLS does that itself. A
  // client with several certificates would send none unless the server named an issuer, so clients
  // choose in client_certificate().
  CertificateCredentials server;
  CertificateCredentials client;
  gnutls_priority_t priorities = nullptr;
  // These two are what client_certificate() picks from. The server credentials hold both
  // certificates separately, loaded from the same bytes in create().
  Presented edwards;
  Presented ecdsa;
  // Mutable because verify_peer() reaches it through the const TlsConfig that sessions share.
  mutable tls::CertificateVerifier peer_certificates;
  ~Impl() {
    if (priorities != nullptr) gnutls_priority_deinit(priorities);
  }
};

TlsConfig::TlsConfig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsConfig::~TlsConfig() = default;

// Carries a single status through a chain of GnuTLS calls: a negative rc skips the steps that
// follow and ends in one failure message. Whatever was allocated by then is released by the
// destructors of Impl and its members.
Expected<std::shared_ptr<const TlsConfig>> TlsConfig::create(const Ed25519Keypair& identity) {
  auto impl = std::make_unique<Impl>();
  int rc = gnutls_certificate_allocate_credentials(&impl->server.handle);
  if (rc >= 0) rc = gnutls_certificate_allocate_credentials(&impl->client.handle);
  // Ed25519 (cheaper to sign and to check) for peers that list it among their signature algorithms,
  // ECDSA P-256 for the others.
  for (const auto kind : {tls::CertificateKey::Ed25519, tls::CertificateKey::EcdsaP256}) {
    if (rc < 0) break;
    auto certified = tls::make_certificate(identity, kind);
    if (!certified) return failure(certified.error());
    const gnutls_datum_t certificate{certified->certificate.data(), static_cast<unsigned>(certified->certificate.size())};
    const gnutls_datum_t key{certified->private_key.data(), static_cast<unsigned>(certified->private_key.size())};
    // The server's credentials receive both certificates, one per pass of the loop. The client's
    // credentials are left without a certificate and get theirs through the retrieve function set
    // below.
    rc = gnutls_certificate_set_x509_key_mem2(impl->server.handle, &certificate, &key, GNUTLS_X509_FMT_DER, nullptr, 0);
    Presented& presented = kind == tls::CertificateKey::Ed25519 ? impl->edwards : impl->ecdsa;
    if (rc >= 0) rc = gnutls_pcert_import_x509_raw(&presented.certificate, &certificate, GNUTLS_X509_FMT_DER, 0);
    // Recorded before the key steps, so that a failure there still releases the certificate that
    // was imported.
    presented.imported = rc >= 0;
    if (rc >= 0) rc = gnutls_privkey_init(&presented.key);
    if (rc >= 0) rc = gnutls_privkey_import_x509_raw(presented.key, &key, GNUTLS_X509_FMT_DER, nullptr, 0);
    std::fill(certified->private_key.begin(), certified->private_key.end(), uint8_t{0});
  }
  // Parsed once here and then reused by start_tls() for each session.
  if (rc >= 0) rc = gnutls_priority_init2(&impl->priorities, kPriorities, nullptr, 0);
  if (rc < 0) return failure(std::string("TLS credentials: ") + gnutls_strerror(rc));
  // Both roles check the other side with verify_peer(), which takes the place of the usual check
  // against certificate authorities.
  gnutls_certificate_set_verify_function(impl->server.handle, verify_peer);
  gnutls_certificate_set_verify_function(impl->client.handle, verify_peer);
  gnutls_certificate_set_retrieve_function2(impl->client.handle, client_certificate);
  return std::shared_ptr<const TlsConfig>(new TlsConfig(std::move(impl)));
}

// Reads just enough of a packet to route it. A short header does not state how long its connection
// id is, so the parser has to be told kConnectionIdLength; this is why the ids made in connect()
// and accept() have exactly that length.
std::optional<PacketHeader> peek_header(ByteView datagram) {
  ngtcp2_version_cid header{};
  const int rc = ngtcp2_pkt_decode_version_cid(&header, datagram.data(), datagram.size(), kConnectionIdLength);
  // An unsupported version still leaves a usable header. It is returned with supported_version
  // false, so that the caller can answer with version_negotiation().
  if (rc != 0 && rc != NGTCP2_ERR_VERSION_NEGOTIATION) return std::nullopt;
  PacketHeader result;
  result.destination_id = std::string_view(reinterpret_cast<const char*>(header.dcid), header.dcidlen);
  // A short header has no source id; the pointer is then null and source_id keeps its default.
  if (header.scid != nullptr) result.source_id = std::string_view(reinterpret_cast<const char*>(header.scid), header.scidlen);
  result.version = header.version;
  // The top bit of the first byte tells the forms apart: 0xC3 & 0x80 is 0x80, a long header, while
  // 0x43 & 0x80 is 0, a short one.
  result.long_header = !datagram.empty() && (datagram[0] & 0x80) != 0;
  result.supported_version = rc == 0;
  return result;
}

// ngtcp2 also knows later QUIC versions, so the version is compared separately. accept() applies
// the same two tests.
bool opens_connection(ByteView datagram) {
  ngtcp2_pkt_hd header{};
  return ngtcp2_accept(&header, datagram.data(), datagram.size()) == 0 && header.version == NGTCP2_PROTO_VER_V1;
}

// Answers a client whose version is not spoken here. The ids are swapped, the client's source id
// becoming the destination, so that the client recognises the reply as its own. An empty result
// means that no packet could be written.
Bytes version_negotiation(const PacketHeader& header) {
  Bytes packet(kMaxDatagram);
  uint8_t unused = 0;
  // Fills the bits of the first byte that the format leaves unused.
  random_bytes(&unused, 1);
  const uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  const auto written = ngtcp2_pkt_write_version_negotiation(
      packet.data(), packet.size(), unused, reinterpret_cast<const uint8_t*>(header.source_id.data()),
      header.source_id.size(), reinterpret_cast<const uint8_t*>(header.destination_id.data()),
      header.destination_id.size(), versions, 1);
  if (written <= 0) return {};
  packet.resize(static_cast<size_t>(written));
  return packet;
}

// One stream's received bytes, in order (ngtcp2 reorders), appended into chunks that grow with what is
// waiting: a peer sending one-byte frames costs about the bytes it sent, not an allocation per frame.
// Memory stays within about twice what is waiting plus one chunk; a drained reader keeps its last
// chunk, so a stream read as it arrives allocates nothing per packet.
class ReceiveBuffer {
 public:
  static constexpr size_t kMinChunk = 1024;
  static constexpr size_t kMaxChunk = 64 * 1024;

  // Fills the last chunk before it adds another. With 1000 unread bytes in a 1024-byte chunk,
  // appending 100 puts 24 there; 1024 waiting plus 76 still to store is 1100, which rounds up to a
  // new chunk of 2048. A large backlog is split into chunks of about kMaxChunk.
  void append(const uint8_t* data, size_t length) {
    while (length > 0) {
      if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
        const size_t wanted = std::bit_ceil(std::max(size_ + length, kMinChunk));
        chunks_.emplace_back();
        chunks_.back().reserve(std::min(wanted, kMaxChunk));
        // Counts the real capacity, as reserve() may give more than was asked. read() subtracts
        // the same figure, which holds because the insert below stays within the capacity and so
        // does not reallocate.
        held_ += chunks_.back().capacity();
      }
      Bytes& back = chunks_.back();
      const size_t step = std::min(length, back.capacity() - back.size());
      back.insert(back.end(), data, data + step);
      data += step;
      length -= step;
      size_ += step;
    }
  }

  // Copies across chunk borders and returns fewer bytes than asked when the data runs out. While
  // size_ is above 0 the front chunk has unread bytes, because append() adds a chunk only to put
  // data into it at once.
  size_t read(std::span<uint8_t> into) {
    size_t done = 0;
    while (done < into.size() && size_ > 0) {
      Bytes& front = chunks_.front();
      const size_t step = std::min(into.size() - done, front.size() - offset_);
      std::memcpy(into.data() + done, front.data() + offset_, step);
      done += step;
      offset_ += step;
      size_ -= step;
      if (offset_ == front.size()) {
        offset_ = 0;
        if (chunks_.size() == 1) {
          front.clear();  // kept for what comes next
        } else {
          // A chunk's memory is given back only when its last byte has been read, so held() can be
          // well above size().
          held_ -= front.capacity();
          chunks_.pop_front();
        }
      }
    }
    return done;
  }

  // Unlike reading to the end, this also frees the last chunk.
  void clear() {
    chunks_.clear();
    offset_ = size_ = held_ = 0;
  }

  size_t size() const { return size_; }
  // Bytes allocated for the chunks.
  size_t held() const { return held_; }

 private:
  std::deque<Bytes> chunks_;
  size_t offset_ = 0;  // read from chunks_.front()
  size_t size_ = 0;
  size_t held_ = 0;
};

// All the state of a session. ngtcp2 and GnuTLS keep raw pointers to this object and to its
// conn_ref, so it must stay at one address; moving the unique_ptr that owns it is fine.
struct Session::Impl {
  // One bidirectional stream. The entry outlives ngtcp2's own stream when the application has not
  // released it yet, so that bytes already received can still be read.
  struct Stream {
    ReceiveBuffer received;
    // The peer's end of data has arrived, perhaps with bytes still waiting. status() reports the
    // end only after those are read.
    bool fin_received = false;
    // The incoming side ended without a FIN. It is set by the peer's reset, by our own reset() and
    // by a stream that closes before its FIN came.
    bool reset_received = false;
    // Sending: blocks that ngtcp2 may point into until they are acknowledged.
    std::deque<Bytes> blocks;
    size_t acked_in_front = 0;  // acknowledged bytes of blocks.front()
    // Unsent bytes begin at blocks[unsent_block], offset unsent_offset. Bytes before that point
    // are with ngtcp2 and wait for acknowledgement.
    size_t unsent_block = 0;    // where the bytes not yet given to ngtcp2 begin
    size_t unsent_offset = 0;
    size_t buffered = 0;        // given to write() and not yet acknowledged
    // The part of buffered that ngtcp2 has not taken yet, so it does not exceed buffered.
    size_t unsent = 0;
    // A FIN is wanted after the queued bytes. It counts as sent once ngtcp2 has taken it together
    // with the last of them.
    bool fin_queued = false;
    bool fin_sent = false;
    // No further write() is accepted, but bytes already queued and the FIN still go out.
    bool write_closed = false;
    // Nothing more is sent at all: the peer asked us to stop, we reset the stream, or ngtcp2 no
    // longer accepts data for it. Queued bytes are passed over too.
    bool write_refused = false;
    bool blocked = false;       // out of the peer's credit for this stream
    bool released = false;      // the application let go of it
    bool closed = false;        // ngtcp2 is done with it
  };

  std::shared_ptr<const TlsConfig> tls;
  Settings settings;
  Role role = Role::Client;
  // The GnuTLS session's user pointer refers to this, which lets TLS callbacks find their way back
  // to the Impl.
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  // The identity a client insists on. When empty, as it is for accepted sessions, whichever
  // identity the peer proves is taken.
  std::optional<PeerId> expected;
  // Set by verify_peer() after its checks have passed. on_handshake_completed() refuses a
  // handshake that left it empty.
  std::optional<PublicKey> peer_key;
  // A precise cause noted inside a callback, which can return no more than an error code.
  // on_read_error() prefers it to the library's general message.
  std::string verify_error;
  // Ids the owner must route to this session from the start. Later changes arrive as
  // ConnectionIdIssued and ConnectionIdRetired events.
  std::vector<std::string> initial_ids;
  // Pointers from find() remain valid while other streams are added, as std::map does not move its
  // nodes. Erasing the stream itself ends them.
  std::map<int64_t, Stream> streams;
  std::vector<int64_t> sending_order;  // streams with something to send, served round-robin
  size_t next_sender = 0;
  std::vector<Event> events;
  // What the close packet will say. It has to be set before fail(), because write_datagram() reads
  // it later.
  ngtcp2_connection_close_error close_error{};
  bool established = false;
  bool confirmed = false;       // the handshake is confirmed: the peer has our Finished
  // A close asked for before that waits for it (or for close_deadline): see Session::close().
  bool close_deferred = false;
  ngtcp2_tstamp close_deadline = 0;
  // The close packet still has to be written. Until write_datagram() does so, receive() ignores
  // input and expiry() asks for immediate attention.
  bool close_pending = false;
  bool finished = false;
  std::string end_reason;
  size_t datagram_limit = kMaxDatagram;

  // This body runs before the members are destroyed, so the TLS session is freed while the
  // credentials it refers to are still held by tls. Either pointer can be null if setup failed
  // part-way.
  ~Impl() {
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (session != nullptr) gnutls_deinit(session);
  }

  // Ends the session with no packet sent. The first reason is kept and later calls do nothing.
  // Each stream gets a StreamChanged event so that its user looks at status() again and finds it
  // over.
  void finish(std::string reason) {
    if (finished) return;
    finished = true;
    end_reason = std::move(reason);
    for (auto& [id, stream] : streams) events.push_back({Event::Kind::StreamChanged, id, {}});
  }

  // Ends the connection with `error` sent to the peer.
  void fail(std::string reason, bool send_close = true) {
    // The first cause wins: once a close is under way, a later error does not replace its reason.
    // With send_close the session is not finished yet; write_datagram() does that after it has
    // written the packet.
    if (finished || close_pending) return;
    end_reason = std::move(reason);
    if (send_close) {
      close_pending = true;
    } else {
      finish(end_reason);
    }
  }

  // Turns an error from reading a packet into the end of the session. Some cases finish silently,
  // because the protocol has nothing more to send, while others go through fail() and tell the
  // peer why.
  void on_read_error(int rc) {
    switch (rc) {
      // The peer has closed. A draining endpoint must not send, so the session finishes without a
      // reply. The peer's text is cut at 256 bytes; with no text, a non-zero code is shown
      // instead.
      case NGTCP2_ERR_DRAINING: {
        ngtcp2_connection_close_error error{};
        ngtcp2_conn_get_connection_close_error(conn, &error);
        std::string reason = "connection closed by the peer";
        if (error.reason != nullptr && error.reasonlen > 0) {
          reason += ": " + std::string(reinterpret_cast<const char*>(error.reason), std::min<size_t>(error.reasonlen, 256));
        } else if (error.error_code != 0) {
          reason += " (code " + std::to_string(error.error_code) + ")";
        }
        finish(reason);
        return;
      }
      case NGTCP2_ERR_CLOSING:
        finish(end_reason.empty() ? "connection closed" : end_reason);
        return;
      // ngtcp2 asks for the connection to be discarded without a word, so there is no close
      // packet.
      case NGTCP2_ERR_DROP_CONN:
      case NGTCP2_ERR_RETRY:
        finish("connection dropped");
        return;
      // The TLS alert is carried to the peer inside the transport error code.
      case NGTCP2_ERR_CRYPTO:
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&close_error, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
        fail(verify_error.empty() ? "TLS handshake failed (alert " + std::to_string(ngtcp2_conn_get_tls_alert(conn)) + ")"
                                  : "peer certificate refused: " + verify_error);
        return;
      default:
        // A callback that returns NGTCP2_ERR_CALLBACK_FAILURE, as on_handshake_completed() does,
        // is not a crypto error, so verify_error is consulted here as well.
        ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, rc, nullptr, 0);
        fail(verify_error.empty() ? std::string("QUIC error: ") + ngtcp2_strerror(rc)
                                  : "peer certificate refused: " + verify_error);
        return;
    }
  }

  Stream* find(int64_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : &it->second;
  }

  void changed(int64_t id) { events.push_back({Event::Kind::StreamChanged, id, {}}); }

  // A stream is listed once at most; a second entry would give it two turns per round.
  void want_to_send(int64_t id) {
    if (std::find(sending_order.begin(), sending_order.end(), id) == sending_order.end()) sending_order.push_back(id);
  }

  // A FIN with no data left also counts as output, otherwise a stream closed after its last byte
  // went out would never end for the peer.
  static bool has_output(const Stream& stream) {
    return !stream.write_refused && (stream.unsent > 0 || (stream.fin_queued && !stream.fin_sent));
  }

  // The stream to serve next, round-robin among those with something to send and credit to send it.
  Stream* next_to_send(int64_t& id) {
    for (size_t tried = 0; tried < sending_order.size(); ++tried) {
      if (next_sender >= sending_order.size()) next_sender = 0;
      const int64_t candidate = sending_order[next_sender];
      Stream* stream = find(candidate);
      if (stream == nullptr || !has_output(*stream)) {
        // Erasing moves the following entry into this position, so next_sender stays put and the
        // try is not counted. At tried == 0 the decrement wraps around and the loop's increment
        // brings it back to 0.
        sending_order.erase(sending_order.begin() + static_cast<std::ptrdiff_t>(next_sender));
        --tried;
        if (sending_order.empty()) break;
        continue;
      }
      // Moves on before the stream is served, so the next call starts with its neighbour. One
      // packet can thus carry frames of several streams.
      ++next_sender;
      // A stream without credit keeps its place in the list; on_extend_max_stream_data() clears
      // the flag and it is served again.
      if (stream->blocked) continue;
      id = candidate;
      return stream;
    }
    return nullptr;
  }

  // The unsent bytes of `stream`, `limit` of them at most when it is not 0.
  size_t unsent_vectors(const Stream& stream, ngtcp2_vec* vectors, size_t limit) const {
    // The vectors point into the blocks and copy nothing. With the position at 65,000 of a full
    // 65,536-byte block and a limit of 1200, the first vector covers 536 bytes and the second
    // takes up to 664 from the next block.
    size_t count = 0;
    size_t offset = stream.unsent_offset;
    size_t left = limit == 0 ? SIZE_MAX : limit;
    for (size_t block = stream.unsent_block; block < stream.blocks.size() && count < kMaxVectors && left > 0; ++block) {
      const Bytes& bytes = stream.blocks[block];
      if (offset < bytes.size()) {
        vectors[count].base = const_cast<uint8_t*>(bytes.data() + offset);
        vectors[count].len = std::min(bytes.size() - offset, left);
        left -= vectors[count].len;
        ++count;
      }
      offset = 0;
    }
    return count;
  }

  // Moves the unsent position past bytes that ngtcp2 has accepted. Nothing is freed, as ngtcp2 may
  // send them again from the same memory. The length must not exceed what is unsent.
  void consume_unsent(Stream& stream, size_t length) {
    stream.unsent -= length;
    while (length > 0) {
      const size_t left = stream.blocks[stream.unsent_block].size() - stream.unsent_offset;
      const size_t step = std::min(left, length);
      stream.unsent_offset += step;
      length -= step;
      // At the end of the last block the position stays there instead of moving past it, so bytes
      // that write() later adds to that block are found.
      if (stream.unsent_offset == stream.blocks[stream.unsent_block].size() && stream.unsent_block + 1 < stream.blocks.size()) {
        ++stream.unsent_block;
        stream.unsent_offset = 0;
      }
    }
  }

  // ngtcp2 reports acknowledged data in stream order, so memory is freed from the front. With two
  // blocks of 65,536 and 70,000 bytes acknowledged, the first is dropped and acked_in_front
  // becomes 4464 in the second.
  void acknowledged(Stream& stream, size_t length) {
    stream.buffered -= std::min(length, stream.buffered);
    while (length > 0 && !stream.blocks.empty()) {
      Bytes& front = stream.blocks.front();
      const size_t step = std::min(front.size() - stream.acked_in_front, length);
      stream.acked_in_front += step;
      length -= step;
      const bool last = stream.blocks.size() == 1;
      // A last block that still has room is kept for write() to fill, even when its content has
      // been acknowledged.
      if (stream.acked_in_front == front.size() && (!last || front.size() == front.capacity())) {
        stream.blocks.pop_front();
        stream.acked_in_front = 0;
        // Dropping the front shifts the block indexes down by one. If the position was in the
        // dropped block itself, no block is left and the offset starts afresh.
        if (stream.unsent_block > 0) {
          --stream.unsent_block;
        } else {
          stream.unsent_offset = 0;
        }
      } else if (step == 0) {
        // Reached when the last block is fully acknowledged but not full. Without this exit a
        // remaining length would keep the loop turning.
        break;
      }
    }
  }

  // ngtcp2 callbacks.
  static Impl& of(void* user_data) { return *static_cast<Impl*>(user_data); }

  static int on_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t length,
                                 void* user_data, void*) {
    Impl& self = of(user_data);
    Stream* stream = self.find(id);
    if (stream == nullptr || stream->released) {
      // Nobody reads it any more: take the bytes as read, so the peer can finish.
      ngtcp2_conn_extend_max_stream_offset(self.conn, id, length);
      ngtcp2_conn_extend_max_offset(self.conn, length);
      return 0;
    }
    // No credit is given back here. read() does that, so a slow reader holds the peer back instead
    // of letting the buffer grow past the window.
    stream->received.append(data, length);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream->fin_received = true;
    self.changed(id);
    return 0;
  }

  // Acknowledged bytes free room in the send buffer, hence the event: a writer that was refused
  // room can try again.
  static int on_acked_stream_data(ngtcp2_conn*, int64_t id, uint64_t, uint64_t length, void* user_data, void*) {
    Impl& self = of(user_data);
    if (Stream* stream = self.find(id)) {
      self.acknowledged(*stream, static_cast<size_t>(length));
      self.changed(id);
    }
    return 0;
  }

  static int on_stream_open(ngtcp2_conn* conn, int64_t id, void* user_data) {
    Impl& self = of(user_data);
    // Peers are granted no unidirectional streams in fill(). One that shows up is shut down and
    // gets no entry, so the other callbacks find nothing for its id.
    if (!ngtcp2_is_bidi_stream(id)) {
      ngtcp2_conn_shutdown_stream(conn, id, kNoError);
      return 0;
    }
    self.streams.emplace(id, Stream{});
    self.events.push_back({Event::Kind::StreamOpened, id, {}});
    return 0;
  }

  static int on_stream_close(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* user_data, void*) {
    Impl& self = of(user_data);
    auto it = self.streams.find(id);
    if (it == self.streams.end()) return 0;
    // The application let go earlier and the entry was only waiting for ngtcp2. Otherwise it stays
    // until release(), with its received bytes.
    if (it->second.released) {
      self.streams.erase(it);
      return 0;
    }
    Stream& stream = it->second;
    stream.closed = true;
    stream.write_closed = true;
    // A close before the peer's FIN means that its data is incomplete, so the reader must see a
    // reset rather than a clean end.
    if (!stream.fin_received) stream.reset_received = true;
    // ngtcp2 has finished with the stream and no longer points into the blocks, so they can go
    // even if not acknowledged.
    stream.blocks.clear();
    stream.buffered = stream.unsent = 0;
    self.changed(id);
    return 0;
  }

  static int on_stream_reset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* user_data, void*) {
    Impl& self = of(user_data);
    if (Stream* stream = self.find(id)) {
      // Bytes that arrived before the reset stay readable; status() shows the reset once they are
      // gone.
      stream->reset_received = true;
      self.changed(id);
    }
    return 0;
  }

  static int on_stream_stop_sending(ngtcp2_conn*, int64_t id, uint64_t, void* user_data, void*) {
    Impl& self = of(user_data);
    if (Stream* stream = self.find(id)) {
      // The stream is dropped from the sending order the next time next_to_send() meets it, as
      // has_output() is now false.
      stream->write_refused = true;
      self.changed(id);
    }
    return 0;
  }

  static int on_extend_max_stream_data(ngtcp2_conn*, int64_t id, uint64_t, void* user_data, void*) {
    Impl& self = of(user_data);
    if (Stream* stream = self.find(id)) {
      stream->blocked = false;
      self.changed(id);
    }
    return 0;
  }

  // The peer allows more streams, so an open_stream() that returned nothing may be tried again.
  // The id is -1 because no single stream is meant.
  static int on_extend_max_local_streams(ngtcp2_conn*, uint64_t, void* user_data) {
    of(user_data).events.push_back({Event::Kind::StreamsAvailable, -1, {}});
    return 0;
  }

  // The last gate before the session counts as established: both the application protocol and a
  // verified peer key must be there. Until then open_stream() returns nothing.
  static int on_handshake_completed(ngtcp2_conn*, void* user_data) {
    Impl& self = of(user_data);
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(self.session, &alpn) != 0 ||
        std::string_view(reinterpret_cast<const char*>(alpn.data), alpn.size) != tls::kAlpn) {
      self.verify_error = "the peer did not agree on the \"libp2p\" application protocol";
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    if (!self.peer_key) {
      self.verify_error = "the peer presented no certificate";
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    self.established = true;
    self.events.push_back({Event::Kind::HandshakeCompleted, -1, {}});
    return 0;
  }

  static int on_handshake_confirmed(ngtcp2_conn*, void* user_data) {
    Impl& self = of(user_data);
    self.confirmed = true;
    // A close that was waiting for the confirmation can go ahead.
    if (self.close_deferred) self.close_now();
    return 0;
  }

  // Only sets flags and the close error, so it can run inside an ngtcp2 callback. The packet
  // itself follows in write_datagram().
  void close_now() {
    close_deferred = false;
    ngtcp2_connection_close_error_set_application_error(&close_error, kNoError, nullptr, 0);
    fail("connection closed locally");
  }

  static void on_rand(uint8_t* into, size_t length, const ngtcp2_rand_ctx*) { random_bytes(into, length); }

  // Hands ngtcp2 a further id for this connection and tells the owner, who must route datagrams
  // bearing it here until the matching ConnectionIdRetired event.
  static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user_data) {
    random_bytes(cid->data, length);
    cid->datalen = length;
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    of(user_data).events.push_back({Event::Kind::ConnectionIdIssued, -1, id_text(cid->data, cid->datalen)});
    return 0;
  }

  static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    of(user_data).events.push_back({Event::Kind::ConnectionIdRetired, -1, id_text(cid->data, cid->datalen)});
    return 0;
  }

  static ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref) { return static_cast<Impl*>(ref->user_data)->conn; }

  // The cryptographic work goes to ngtcp2's ready-made GnuTLS helpers, and stream, id and
  // handshake events go to the handlers above. The roles differ in how the first packet is
  // processed, and only a client handles a Retry.
  static ngtcp2_callbacks callbacks(Role role) {
    ngtcp2_callbacks callbacks{};
    if (role == Role::Client) {
      callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
      callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
      callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = on_rand;
    callbacks.get_new_connection_id = on_new_connection_id;
    callbacks.remove_connection_id = on_remove_connection_id;
    callbacks.handshake_completed = on_handshake_completed;
    callbacks.handshake_confirmed = on_handshake_confirmed;
    callbacks.recv_stream_data = on_recv_stream_data;
    callbacks.acked_stream_data_offset = on_acked_stream_data;
    callbacks.stream_open = on_stream_open;
    callbacks.stream_close = on_stream_close;
    callbacks.stream_reset = on_stream_reset;
    callbacks.stream_stop_sending = on_stream_stop_sending;
    callbacks.extend_max_stream_data = on_extend_max_stream_data;
    callbacks.extend_max_local_streams_bidi = on_extend_max_local_streams;
    return callbacks;
  }

  // Prepares what ngtcp2 needs to create the connection, so it must run first. It also sets
  // datagram_limit, which the owner reads through datagram_limit().
  void fill(ngtcp2_settings& quic_settings, ngtcp2_transport_params& params, const UdpEndpoint& remote,
            Clock::time_point now) {
    ngtcp2_settings_default(&quic_settings);
    quic_settings.initial_ts = timestamp(now);
    if (std::getenv("QUORVANE_QUIC_DEBUG") != nullptr) quic_settings.log_printf = debug_log;
    quic_settings.handshake_timeout = duration(settings.handshake_timeout);
    // The windows in the transport parameters are the starting sizes; these two are the ceilings
    // up to which ngtcp2 may enlarge them.
    quic_settings.max_window = settings.max_connection_window;
    quic_settings.max_stream_window = settings.max_stream_window;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = settings.stream_window;
    params.initial_max_stream_data_bidi_remote = settings.stream_window;
    params.initial_max_stream_data_uni = 0;
    params.initial_max_data = settings.connection_window;
    params.initial_max_streams_bidi = settings.max_streams;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = duration(settings.idle_timeout);
    params.max_udp_payload_size = kMaxDatagram;
    datagram_limit = path_datagram_limit(remote);
    if (datagram_limit > kMaxDatagram) {
      // The loopback path's size is known, so nothing is probed: every packet is as large as its data.
      // (Active migration is refused: on another path these would be too large.)
      params.max_udp_payload_size = datagram_limit;
      params.disable_active_migration = 1;
      quic_settings.max_tx_udp_payload_size = datagram_limit;
      quic_settings.no_tx_udp_payload_size_shaping = 1;
      quic_settings.no_pmtud = 1;
    }
    // How many of its connection ids the peer may have in use with us at one time.
    params.active_connection_id_limit = 4;
  }

  // Creates the TLS session and ties it to conn, which must therefore exist already. On failure
  // the half-built session is left to the destructor.
  Expected<void> start_tls() {
    // A client offers one key share (X25519, the first group): the default adds a P-256 share, an
    // elliptic-curve key generation per handshake that a peer choosing X25519 never uses (one that
    // lacks X25519 asks again with a retry request).
    const unsigned flags = role == Role::Client ? (GNUTLS_CLIENT | GNUTLS_KEY_SHARE_TOP)
                                                : (GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET);
    int rc = gnutls_init(&session, flags);
    if (rc < 0) return failure(std::string("TLS session: ") + gnutls_strerror(rc));
    const auto& config = tls->impl();
    // Connects GnuTLS to ngtcp2, so that handshake messages and keys pass through QUIC instead of
    // TLS records.
    rc = role == Role::Client ? ngtcp2_crypto_gnutls_configure_client_session(session)
                              : ngtcp2_crypto_gnutls_configure_server_session(session);
    if (rc != 0) return failure("TLS session: QUIC setup failed");
    rc = gnutls_priority_set(session, config.priorities);
    if (rc >= 0) {
      rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, role == Role::Client ? config.client.handle : config.server.handle);
    }
    if (rc < 0) return failure(std::string("TLS session: ") + gnutls_strerror(rc));
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(tls::kAlpn.data())),
                        static_cast<unsigned>(tls::kAlpn.size())};
    // Mandatory means that the handshake fails when the two sides share no application protocol.
    gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    // Clients send no server name; servers require the client's certificate.
    if (role == Role::Server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    // Has to be filled before the handshake starts: the ngtcp2 helpers, verify_peer() and
    // client_certificate() receive just the GnuTLS session and get from it to the Impl through
    // this reference.
    conn_ref.get_conn = conn_of;
    conn_ref.user_data = this;
    gnutls_session_set_ptr(session, &conn_ref);
    ngtcp2_conn_set_tls_native_handle(conn, session);
    ngtcp2_conn_set_keep_alive_timeout(conn, duration(settings.keep_alive));
    return {};
  }
};

namespace {

// Decides during the handshake whether the peer is acceptable. Exactly one certificate is allowed,
// and the public key that the verifier returns from it determines the peer id. Returning 0
// accepts; otherwise the reason is left in verify_error for on_read_error().
int verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto& self = *static_cast<Session::Impl*>(ref->user_data);
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0) {
    self.verify_error = "the peer presented no certificate";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  if (count != 1) {
    self.verify_error = "the peer presented a chain of " + std::to_string(count) + " certificates";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  auto key = self.tls->impl().peer_certificates.verify(ByteView(chain[0].data, chain[0].size), std::chrono::system_clock::now());
  if (!key) {
    self.verify_error = key.error();
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  const PeerId proven = PeerId::from_public_key(*key);
  // A valid certificate is not enough when a particular peer was dialled: its id must match too.
  if (self.expected && proven != *self.expected) {
    self.verify_error = "peer id mismatch: expected " + self.expected->to_base58() + ", the peer is " + proven.to_base58();
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Stored only after the checks above, so a key found here belongs to an accepted peer.
  self.peer_key = *key;
  return 0;
}

// Gives the server an Ed25519 certificate if it lists that algorithm and the ECDSA one if not. A
// null list counts as empty and therefore selects ECDSA.
int client_certificate(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t* algorithms,
                       int algorithm_count, gnutls_pcert_st** certificates, unsigned* certificate_count,
                       gnutls_privkey_t* key) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  const auto& config = static_cast<Session::Impl*>(ref->user_data)->tls->impl();
  const std::span<const gnutls_pk_algorithm_t> accepted(algorithms, algorithms == nullptr ? 0 : static_cast<size_t>(algorithm_count));
  const bool edwards = std::find(accepted.begin(), accepted.end(), GNUTLS_PK_EDDSA_ED25519) != accepted.end();
  // GnuTLS keeps ownership with us: both live as long as the TlsConfig every session holds.
  Presented& chosen = const_cast<Presented&>(edwards ? config.edwards : config.ecdsa);
  *certificates = &chosen.certificate;
  *certificate_count = 1;
  *key = chosen.key;
  return 0;
}

}  // namespace

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

// Sets up a client session without sending anything; the first packet comes from write_datagram().
// The order is fixed: settings, then the connection, then TLS, which needs the connection.
Expected<std::unique_ptr<Session>> Session::connect(std::shared_ptr<const TlsConfig> tls, const Settings& settings,
                                                    const UdpEndpoint& local, const UdpEndpoint& remote,
                                                    std::optional<PeerId> expected, Clock::time_point now) {
  auto impl = std::make_unique<Impl>();
  impl->tls = std::move(tls);
  impl->settings = settings;
  impl->role = Role::Client;
  impl->expected = std::move(expected);
  ngtcp2_cid dcid{};
  ngtcp2_cid scid{};
  // The client has to name the server before it knows the server's own id, so a random one serves
  // until the server answers with its choice. The source id is ours and is what the server will
  // send to.
  dcid.datalen = kConnectionIdLength;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = kConnectionIdLength;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings quic_settings;
  ngtcp2_transport_params params;
  impl->fill(quic_settings, params, remote, now);
  const ngtcp2_path path = path_of(local, remote);
  const ngtcp2_callbacks callbacks = Impl::callbacks(Role::Client);
  const int rc = ngtcp2_conn_client_new(&impl->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &quic_settings,
                                        &params, nullptr, impl.get());
  if (rc != 0) return failure(std::string("QUIC connection: ") + ngtcp2_strerror(rc));
  if (auto started = impl->start_tls(); !started) return failure(started.error());
  // Only our own id is listed: the other one addresses the server and does not appear as the
  // destination of packets coming to us.
  impl->initial_ids.push_back(id_text(scid.data, scid.datalen));
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

// After our Retry: the first Initial's id goes into the transport parameters and the id the client
// now uses is the Retry's (the client checks both). The token is not handed to ngtcp2 as proof of the
// address: it would then write before this first datagram is read (0.12), and the usual limit of
// three times the bytes received is no hindrance to a handshake.
static void prove_address(ngtcp2_transport_params& params, const ngtcp2_pkt_hd& header, const AddressProof& proof) {
  ngtcp2_cid_init(&params.original_dcid, reinterpret_cast<const uint8_t*>(proof.original_id.data()),
                  proof.original_id.size());
  params.retry_scid = header.dcid;
  params.retry_scid_present = 1;
}

Expected<std::unique_ptr<Session>> Session::accept(std::shared_ptr<const TlsConfig> tls, const Settings& settings,
                                                   ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote,
                                                   Clock::time_point now, const AddressProof* proof) {
  // The datagram is only parsed here to create the session. Its content is processed when the
  // caller passes it to receive().
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0 || header.version != NGTCP2_PROTO_VER_V1) {
    return failure("not the first packet of a QUIC v1 connection");
  }
  auto impl = std::make_unique<Impl>();
  impl->tls = std::move(tls);
  impl->settings = settings;
  impl->role = Role::Server;
  ngtcp2_cid scid{};
  scid.datalen = kConnectionIdLength;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings quic_settings;
  ngtcp2_transport_params params;
  impl->fill(quic_settings, params, remote, now);
  params.original_dcid = header.dcid;
  // Must follow the assignment above, which it replaces: after a Retry the id in this packet is no
  // longer the one the client chose first.
  if (proof != nullptr) prove_address(params, header, *proof);
  params.stateless_reset_token_present = 1;
  random_bytes(params.stateless_reset_token, sizeof(params.stateless_reset_token));
  const ngtcp2_path path = path_of(local, remote);
  const ngtcp2_callbacks callbacks = Impl::callbacks(Role::Server);
  // The client's source id becomes the destination of our packets, and the random id is the one
  // the client is to use from now on.
  const int rc = ngtcp2_conn_server_new(&impl->conn, &header.scid, &scid, &path, header.version, &callbacks,
                                        &quic_settings, &params, nullptr, impl.get());
  if (rc != 0) return failure(std::string("QUIC connection: ") + ngtcp2_strerror(rc));
  if (auto started = impl->start_tls(); !started) return failure(started.error());
  impl->initial_ids.push_back(id_text(scid.data, scid.datalen));
  // The client goes on using the id it first chose until it has seen ours, so both must lead here.
  impl->initial_ids.push_back(id_text(header.dcid.data, header.dcid.datalen));
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Session::Role Session::role() const { return impl_->role; }
std::vector<std::string> Session::connection_ids() const { return impl_->initial_ids; }
bool Session::finished() const { return impl_->finished; }
const std::string& Session::end_reason() const { return impl_->end_reason; }
bool Session::established() const { return impl_->established; }
const std::optional<PublicKey>& Session::peer_key() const { return impl_->peer_key; }

// Hands over the queued events in order and leaves the queue empty.
std::vector<Event> Session::take_events() {
  std::vector<Event> events;
  events.swap(impl_->events);
  return events;
}

// Processes one datagram; its effects show up as events, stream data and new output. After a close
// has been decided, further input is ignored.
void Session::receive(ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote, Clock::time_point now) {
  Impl& self = *impl_;
  if (self.finished || self.close_pending) return;
  const ngtcp2_path path = path_of(local, remote);
  ngtcp2_pkt_info info{};
  const int rc = ngtcp2_conn_read_pkt(self.conn, &path, &info, datagram.data(), datagram.size(), timestamp(now));
  if (rc != 0) self.on_read_error(rc);
}

// Writes one datagram at most and returns its size, 0 meaning that there is nothing to send at
// present. The owner calls again until it gets 0.
size_t Session::write_datagram(std::span<uint8_t> out, UdpEndpoint& destination, Clock::time_point now) {
  Impl& self = *impl_;
  if (self.finished) return 0;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_tstamp ts = timestamp(now);
  auto deliver_to = [&](size_t written) {
    // ngtcp2 names the address this packet is meant for. It is copied out because the storage is
    // local to this call.
    std::memcpy(destination.data(), storage.path.remote.addr, storage.path.remote.addrlen);
    destination.resize(storage.path.remote.addrlen);
    return written;
  };

  if (self.close_pending) {
    self.close_pending = false;
    const std::string reason = self.end_reason;
    ngtcp2_ssize written = 0;
    // In the closing or draining period no new close packet is written, but the session is
    // finished all the same.
    if (!ngtcp2_conn_is_in_closing_period(self.conn) && !ngtcp2_conn_is_in_draining_period(self.conn)) {
      written = ngtcp2_conn_write_connection_close(self.conn, &storage.path, &info, out.data(), out.size(),
                                                   &self.close_error, ts);
    }
    self.finish(reason);
    return written > 0 ? deliver_to(static_cast<size_t>(written)) : 0;
  }

  bool packet_full = false;
  while (true) {
    int64_t id = -1;
    // Without connection-level credit no stream is offered. The call below still runs with id -1,
    // so acknowledgements and other control frames go out.
    Impl::Stream* stream = !packet_full && ngtcp2_conn_get_max_data_left(self.conn) > 0 ? self.next_to_send(id) : nullptr;
    ngtcp2_vec vectors[kMaxVectors];
    size_t count = 0;
    // Asks ngtcp2 to keep the packet open after this frame so that another stream can add to it. A
    // round without a stream uses no flag and thereby completes the packet.
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (stream != nullptr) {
      count = self.unsent_vectors(*stream, vectors, self.settings.max_stream_frame);
      size_t offered = 0;
      for (size_t i = 0; i < count; ++i) offered += vectors[i].len;
      // The FIN goes along only if this offer reaches the end of the queued bytes; the frame limit
      // or kMaxVectors may have cut it short.
      if (stream->fin_queued && offered == stream->unsent) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    } else {
      flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    }
    ngtcp2_ssize taken = -1;
    const ngtcp2_ssize written = ngtcp2_conn_writev_stream(self.conn, &storage.path, &info, out.data(), out.size(),
                                                           &taken, flags, id, vectors, count, ts);
    if (stream != nullptr && taken >= 0) {
      // This comes before written is examined, because data can have been taken although written
      // is the negative NGTCP2_ERR_WRITE_MORE.
      self.consume_unsent(*stream, static_cast<size_t>(taken));
      // The FIN went out only if the whole offer was accepted. With 3000 bytes offered and 1200
      // taken, 1800 remain and the FIN is offered again with them.
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->unsent == 0) {
        stream->fin_sent = true;
      } else if (taken == 0) {
        // No progress: the peer's credit for this stream is used up (wait for its MAX_STREAM_DATA), or
        // the packet has no room left for stream data (finish it).
        if (ngtcp2_conn_get_max_stream_data_left(self.conn, id) == 0) {
          stream->blocked = true;
        } else {
          packet_full = true;
        }
      }
    }
    if (written >= 0) return written > 0 ? deliver_to(static_cast<size_t>(written)) : 0;
    switch (written) {
      // The packet is unfinished and lies partly written in out, so the loop must come back with
      // the same buffer until ngtcp2 returns a length.
      case NGTCP2_ERR_WRITE_MORE:
        continue;
      case NGTCP2_ERR_STREAM_DATA_BLOCKED:
        if (stream != nullptr) stream->blocked = true;
        continue;
      case NGTCP2_ERR_STREAM_SHUT_WR:
      case NGTCP2_ERR_STREAM_NOT_FOUND:
        if (stream != nullptr) {
          // The stream can no longer be written. Marking it refused makes next_to_send() drop it,
          // otherwise the loop would pick it again.
          stream->write_refused = true;
          self.changed(id);
        }
        continue;
      default:
        ngtcp2_connection_close_error_set_transport_error_liberr(&self.close_error, static_cast<int>(written), nullptr, 0);
        self.fail(std::string("QUIC error: ") + ngtcp2_strerror(static_cast<int>(written)), false);
        return 0;
    }
  }
}

void Session::sent(Clock::time_point now) {
  // Handshake flights are a few datagrams, sent before any RTT sample: paced on the initial guess
  // (333 ms), the client's Finished would wait some 25 ms behind its Initial, and the server's
  // handshake with it. Pacing starts once the handshake is done.
  if (!impl_->finished && impl_->established) ngtcp2_conn_update_pkt_tx_time(impl_->conn, timestamp(now));
}

size_t Session::datagram_limit() const { return impl_->datagram_limit; }

size_t Session::burst() const {
  // How many datagrams may be sent in one go: a send quantum of 14,400 bytes with 1200-byte
  // packets gives 12. The result stays between 1 and 64, and the payload is at least 1 so that the
  // division is valid.
  if (impl_->finished) return 1;
  const size_t payload = std::max<size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(impl_->conn), 1);
  return std::clamp<size_t>(ngtcp2_conn_get_send_quantum(impl_->conn) / payload, 1, 64);
}

// When the owner must act next. The earliest possible time means at once, because a close packet
// is waiting in write_datagram(); the latest means that no timer is needed.
Clock::time_point Session::expiry() const {
  if (impl_->finished) return Clock::time_point::max();
  if (impl_->close_pending) return Clock::time_point::min();
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(impl_->conn);
  if (impl_->close_deferred) expiry = std::min(expiry, impl_->close_deadline);
  // Tested before the conversion: as signed nanoseconds this value would become -1, a moment in
  // the past.
  if (expiry == UINT64_MAX) return Clock::time_point::max();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(expiry)));
}

void Session::on_expiry(Clock::time_point now) {
  Impl& self = *impl_;
  // The server did not confirm in time, so the deferred close goes out anyway. It sets
  // close_pending, and the next line then returns.
  if (self.close_deferred && !self.finished && !self.close_pending && timestamp(now) >= self.close_deadline) self.close_now();
  if (self.finished || self.close_pending) return;
  const int rc = ngtcp2_conn_handle_expiry(self.conn, timestamp(now));
  if (rc == 0) return;
  // Both time-outs end the session without a packet, since the other side has not been answering.
  if (rc == NGTCP2_ERR_IDLE_CLOSE) {
    self.finish("idle time-out: the peer went silent");
  } else if (rc == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    self.finish("handshake timed out");
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&self.close_error, rc, nullptr, 0);
    self.fail(std::string("QUIC error: ") + ngtcp2_strerror(rc));
  }
}

void Session::close(Clock::time_point now) {
  Impl& self = *impl_;
  if (self.finished || self.close_pending || self.close_deferred) return;
  // A client whose handshake has just completed may not have sent its Finished yet (the pacer holds it
  // back for a moment): a close now would discard it, and the server would see a handshake abandoned
  // half-way, with our certificate never checked. The close waits until the server confirms the
  // handshake, or a probe timeout at most if it never does.
  if (self.role == Role::Client && self.established && !self.confirmed) {
    self.close_deferred = true;
    // Remembered so that expiry() reports this moment and on_expiry() can act on it.
    self.close_deadline = timestamp(now) + ngtcp2_conn_get_pto(self.conn);
    return;
  }
  self.close_now();
}

// Returns nothing before the handshake is done, after a close, or when the peer's stream limit is
// used up. In the last case a StreamsAvailable event tells when to try again.
std::optional<int64_t> Session::open_stream() {
  Impl& self = *impl_;
  if (self.finished || self.close_pending || !self.established) return std::nullopt;
  int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(self.conn, &id, nullptr) != 0) return std::nullopt;
  self.streams.emplace(id, Impl::Stream{});
  return id;
}

size_t Session::read(int64_t id, std::span<uint8_t> into) {
  Impl& self = *impl_;
  Impl::Stream* stream = self.find(id);
  if (stream == nullptr) return 0;
  const size_t done = stream->received.read(into);
  // Reading is what returns credit to the peer, for the stream and for the connection. A stream
  // that ngtcp2 has closed returns only the connection's share. After the session is finished,
  // buffered bytes can still be read but ngtcp2 is left alone.
  if (done > 0 && !self.finished) {
    if (!stream->closed) ngtcp2_conn_extend_max_stream_offset(self.conn, id, done);
    ngtcp2_conn_extend_max_offset(self.conn, done);
  }
  return done;
}

size_t Session::write(int64_t id, ByteView data) {
  Impl& self = *impl_;
  Impl::Stream* stream = self.find(id);
  if (stream == nullptr || self.finished || stream->write_closed || stream->write_refused) return 0;
  // Room is measured against bytes not yet acknowledged, not just those unsent. With a limit of
  // 262,144 and 262,000 buffered, a write of 1000 bytes takes 144 and returns that number.
  const size_t room = self.settings.stream_send_buffer > stream->buffered ? self.settings.stream_send_buffer - stream->buffered : 0;
  size_t left = std::min(room, data.size());
  const size_t taken = left;
  size_t offset = 0;
  while (left > 0) {
    if (stream->blocks.empty() || stream->blocks.back().size() == stream->blocks.back().capacity()) {
      stream->blocks.emplace_back();
      stream->blocks.back().reserve(kSendBlock);
      if (stream->blocks.size() == 1) {
        stream->unsent_block = 0;
        stream->unsent_offset = 0;
      } else if (stream->unsent == 0) {
        stream->unsent_block = stream->blocks.size() - 1;
        stream->unsent_offset = 0;
      }
    }
    Bytes& block = stream->blocks.back();
    const size_t step = std::min(left, block.capacity() - block.size());
    // Fits within the reserved capacity, so the block does not reallocate and pointers that ngtcp2
    // holds into it stay valid.
    block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                 data.begin() + static_cast<std::ptrdiff_t>(offset + step));
    offset += step;
    left -= step;
    stream->unsent += step;  // before the next block is added: it decides where the unsent bytes start
  }
  stream->buffered += taken;
  if (taken > 0) self.want_to_send(id);
  return taken;
}

// Ends our direction after the queued bytes; the peer can go on sending. A second call does
// nothing.
void Session::close_write(int64_t id) {
  Impl& self = *impl_;
  Impl::Stream* stream = self.find(id);
  if (stream == nullptr || stream->write_closed) return;
  stream->write_closed = true;
  stream->fin_queued = true;
  self.want_to_send(id);
}

// Abandons both directions and drops queued output. The entry remains, so the application still
// has to call release().
void Session::reset(int64_t id) {
  Impl& self = *impl_;
  Impl::Stream* stream = self.find(id);
  if (stream == nullptr) return;
  stream->write_closed = true;
  stream->write_refused = true;
  stream->reset_received = true;
  if (!self.finished && !stream->closed) ngtcp2_conn_shutdown_stream(self.conn, id, kNoError);
  self.changed(id);
}

void Session::release(int64_t id) {
  Impl& self = *impl_;
  auto it = self.streams.find(id);
  if (it == self.streams.end()) return;
  Impl::Stream& stream = it->second;
  // ngtcp2 will not call back for this stream again, so the entry can go now. Otherwise it must
  // wait for on_stream_close().
  if (stream.closed || self.finished) {
    self.streams.erase(it);
    return;
  }
  // If our side was ended properly, the queued bytes and the FIN are still delivered, and whatever
  // the peer sends is discarded on arrival. In the other cases the stream is shut down in both
  // directions.
  const bool only_their_end_left = stream.write_closed && !stream.write_refused && !stream.reset_received;
  if (!only_their_end_left) ngtcp2_conn_shutdown_stream(self.conn, id, kNoError);
  // Unread bytes count as read, so the connection's credit is not lost with them.
  if (const size_t unread = stream.received.size(); unread > 0) {
    ngtcp2_conn_extend_max_stream_offset(self.conn, id, unread);
    ngtcp2_conn_extend_max_offset(self.conn, unread);
  }
  // Follows the credit step, which needs the size. From here on on_recv_stream_data() drops new
  // bytes because the stream is marked released.
  stream.received.clear();
  stream.released = true;
}

// Adds up, over the streams, the bytes waiting and the memory held for them. Released streams add
// nothing, as their buffers were cleared.
Session::Unread Session::unread() const {
  Unread unread;
  for (const auto& [id, stream] : impl_->streams) unread += {stream.received.size(), stream.received.held()};
  return unread;
}

Session::StreamStatus Session::status(int64_t id) const {
  Impl& self = *impl_;
  StreamStatus status;
  Impl::Stream* stream = self.find(id);
  // An unknown or already released id is reported as over in both directions, so a caller with an
  // old id stops using it.
  if (stream == nullptr) {
    status.reset = true;
    status.write_closed = true;
    return status;
  }
  status.readable = stream->received.size();
  // With 10 bytes waiting and the FIN received, readable is 10 and this is false; it turns true
  // when those 10 have been read.
  status.read_ended = stream->fin_received && status.readable == 0;
  // Reported only when nothing is left to read and there was no clean end, so data that arrived
  // before a reset or the end of the connection is not lost to the reader.
  status.reset = (stream->reset_received && !status.read_ended && status.readable == 0) ||
                 (self.finished && !status.read_ended && status.readable == 0);
  status.write_closed = stream->write_closed;
  status.write_refused = stream->write_refused || self.finished;
  status.send_room = self.settings.stream_send_buffer > stream->buffered ? self.settings.stream_send_buffer - stream->buffered : 0;
  return status;
}

}  // namespace p2p::quic

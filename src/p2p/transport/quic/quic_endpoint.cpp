/*
 * Moves UDP datagrams between one socket and the connections that share it. A detached read loop
 * pulls batches, splits coalesced buffers and hands each datagram to the connection its
 * destination id names; an unmatched one may, while an acceptor is set, pass address validation
 * and become a new server connection. Outgoing datagrams are packed into batches, and the returned
 * count tells the caller what to offer again after writable(). An acceptor or a counted connection
 * holds the socket open, so connection_started() and connection_ended() must be paired. No lock
 * guards this state, so methods must not run concurrently.
 */
#include "p2p/transport/quic/quic_endpoint.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <set>

#include "p2p/transport/quic/quic_connection.h"

namespace p2p::quic {
namespace {

using boost::asio::ip::udp;

constexpr size_t kReadBatch = 32;
constexpr size_t kReadSlot = kLoopbackDatagram;  // the largest datagram we admit (larger ones are cut and dropped)
// With UDP GRO a slot takes a run of datagrams that arrived together (the kernel's limit is 64 KiB).
constexpr size_t kCoalescedSlot = 64 * 1024;
// With 32 buffers a batch, one wakeup handles at most 16 * 32 = 512 buffers before the loop awaits
// again.
constexpr size_t kReadRounds = 16;  // batches before other work gets a turn
constexpr size_t kMaxConnections = 8192;  // a backstop; the swarm caps pending and live connections lower
constexpr size_t kMinVersionProbe = 1200;  // answer unknown versions only for padded client packets

// Best effort: a refused option is ignored and the socket works on without it.
void set_option(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof(value));
}

// Asks the kernel to hand over runs of datagrams from one sender as one buffer (UDP GRO).
bool enable_coalescing(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;
}

// The size of each datagram in a coalesced buffer (UDP GRO), or 0 when it holds one datagram.
size_t segment_size_of(msghdr& message) {
  for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
    if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(control), sizeof(size));
      return size > 0 ? static_cast<size_t>(size) : 0;
    }
  }
  return 0;
}

UdpEndpoint endpoint_of(const sockaddr_storage& storage, socklen_t length) {
  UdpEndpoint endpoint;
  std::memcpy(endpoint.data(), &storage, std::min<size_t>(length, sizeof(sockaddr_storage)));
  endpoint.resize(length);
  return endpoint;
}

// The address a datagram was sent to, from its IP_PKTINFO / IPV6_PKTINFO; the bound one otherwise.
UdpEndpoint destination_of(msghdr& message, const UdpEndpoint& bound) {
  // Packet info carries an address but no port, so the result takes the port of the bound
  // endpoint. The structures are copied out with memcpy rather than read through a cast pointer.
  for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
    if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(control), sizeof(info));
      boost::asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &info.ipi_addr, 4);
      return UdpEndpoint(boost::asio::ip::address_v4(bytes), bound.port());
    }
    if (control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(control), sizeof(info));
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &info.ipi6_addr, 16);
      return UdpEndpoint(boost::asio::ip::address_v6(bytes), bound.port());
    }
  }
  return bound;
}

}  // namespace

QuicEndpoint::QuicEndpoint(Executor executor, udp::socket socket, std::shared_ptr<const TlsConfig> tls, Settings settings)
    : executor_(std::move(executor)), socket_(std::move(socket)), tls_(std::move(tls)), settings_(settings) {
  boost::system::error_code error;
  // Read back from the socket because binding to port 0 lets the system choose the real port.
  local_ = socket_.local_endpoint(error);
}

QuicEndpoint::~QuicEndpoint() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

Expected<std::shared_ptr<QuicEndpoint>> QuicEndpoint::bind(const Executor& executor, const UdpEndpoint& address,
                                                          std::shared_ptr<const TlsConfig> tls, Settings settings) {
  udp::socket socket(executor);
  boost::system::error_code error;
  socket.open(address.protocol(), error);
  // Must come before bind(). An IPv6 socket then carries no IPv4 traffic, which lets an IPv4
  // socket use the same port and is why connect() insists on matching families.
  if (!error && address.address().is_v6()) socket.set_option(boost::asio::ip::v6_only(true), error);
  if (!error) socket.bind(address, error);
  if (!error) socket.non_blocking(true, error);
  if (error) return failure("bind " + address.address().to_string() + ":" + std::to_string(address.port()) + " failed: " + error.message());
  const int fd = socket.native_handle();
  if (address.address().is_v4()) {
    set_option(fd, IPPROTO_IP, IP_PKTINFO, 1);
    // Forbids fragmentation on the way: a datagram too large for the known path fails in send(),
    // which skips it, instead of travelling in pieces.
    set_option(fd, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
  } else {
    set_option(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    set_option(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_DO);
  }
  // Room for bursts: a busy loop empties the queue in batches.
  set_option(fd, SOL_SOCKET, SO_RCVBUF, 4 * 1024 * 1024);
  set_option(fd, SOL_SOCKET, SO_SNDBUF, 4 * 1024 * 1024);
  auto endpoint = std::shared_ptr<QuicEndpoint>(new QuicEndpoint(executor, std::move(socket), std::move(tls), settings));
  // Has to be settled before the read loop starts, since the loop sizes its buffers once from this
  // flag.
  endpoint->coalescing_ = enable_coalescing(fd);
  endpoint->reading_ = true;
  // The coroutine holds a shared pointer, so the endpoint outlives its callers' references until
  // the loop ends, normally through release_if_unused().
  asio::co_spawn(executor, [endpoint]() -> Task<void> { co_await endpoint->read_loop(); }, asio::detached);
  return endpoint;
}

void QuicEndpoint::accept(Acceptor acceptor) { acceptor_ = std::move(acceptor); }

void QuicEndpoint::stop_accepting() {
  acceptor_ = nullptr;
  release_if_unused();
}

void QuicEndpoint::connection_started() { ++connections_; }

void QuicEndpoint::connection_ended() {
  // The guard keeps an unmatched call from wrapping the unsigned count to a huge value, which
  // would hold the socket open.
  if (connections_ > 0) --connections_;
  release_if_unused();
}

// Runs when accepting stops or a connection ends, so a freshly bound endpoint with neither stays
// open. Closing is final, and closed_ is set before the cancel so that the woken read loop sees it
// and leaves.
void QuicEndpoint::release_if_unused() {
  if (acceptor_ || connections_ > 0 || closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  socket_.close(ignored);
}

UdpEndpoint QuicEndpoint::local_towards(const UdpEndpoint& remote) const {
  if (!local_.address().is_unspecified()) return local_;
  // Ask the routing table which source address the system picks for `remote`.
  udp::socket probe(executor_);
  boost::system::error_code error;
  probe.open(remote.protocol(), error);
  // Connecting a UDP socket sends nothing; it makes the system pick a route and source address.
  // The probe has a port of its own, so the result joins its address to our port: bound to 4001
  // with the probe on 50000, the answer carries 4001. Failure falls back to the bound address.
  if (!error) probe.connect(remote, error);
  UdpEndpoint chosen = error ? local_ : probe.local_endpoint(error);
  if (error) return local_;
  return UdpEndpoint(chosen.address(), local_.port());
}

Expected<std::shared_ptr<QuicConnection>> QuicEndpoint::connect(const UdpEndpoint& remote, std::optional<PeerId> expected) {
  if (closed_) return failure("the QUIC socket is closed");
  if (remote.protocol() != local_.protocol()) return failure("no QUIC socket of the address family of " + remote.address().to_string());
  auto session = Session::connect(tls_, settings_, local_, remote, std::move(expected), Clock::now());
  if (!session) return failure(session.error());
  return std::make_shared<QuicConnection>(shared_from_this(), std::move(*session), remote);
}

void QuicEndpoint::add_route(const std::string& id, const std::shared_ptr<QuicConnection>& connection) {
  // Held weakly, so a route does not keep its connection alive; adding an id again replaces the
  // earlier entry.
  routes_[id] = connection;
}

void QuicEndpoint::remove_route(const std::string& id) { routes_.erase(id); }

namespace {

// One message of a sendmmsg call: a run of datagrams to one destination, all of one size but the last
// (smaller or equal), that the kernel cuts into datagrams of that size (UDP GSO), or one datagram alone.
// Runs stay under the kernel's limits (64 segments, 64 KiB a message).
constexpr size_t kMaxRun = 40;
constexpr size_t kMaxRunBytes = 60 * 1024;

// Counts the leading datagrams that fit in one message; the span must not be empty. Lengths 1200,
// 1200, 700, 1200 to one destination give 3, because the shorter one ends the run. Fifteen of 4000
// bytes make 60000, and a sixteenth would pass the 61440 limit, so the run is 15.
size_t run_length(std::span<const Datagram> datagrams) {
  const Datagram& first = datagrams.front();
  size_t count = 1;
  size_t bytes = first.length;
  while (count < datagrams.size() && count < kMaxRun) {
    const Datagram& next = datagrams[count];
    // A longer datagram cannot join, since the first one's length becomes the segment size for the
    // whole run.
    if (next.destination != first.destination || next.length > first.length || bytes + next.length > kMaxRunBytes) break;
    bytes += next.length;
    ++count;
    if (next.length < first.length) break;  // only the last one may be shorter
  }
  return count;
}

}  // namespace

size_t QuicEndpoint::send(std::span<const Datagram> datagrams) {
  // Reports everything as sent, so a caller does not wait for a closed socket to become writable.
  if (closed_) return datagrams.size();
  constexpr size_t kMessages = 64;
  std::array<mmsghdr, kMessages> messages{};
  std::array<size_t, kMessages> runs{};
  std::array<iovec, kMessages * kMaxRun> vectors{};
  struct SegmentControl {
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> bytes;
  };
  std::array<SegmentControl, kMessages> controls{};
  size_t done = 0;
  while (done < datagrams.size()) {
    size_t count = 0;
    size_t offered = 0;
    while (count < kMessages && done + offered < datagrams.size()) {
      const auto rest = datagrams.subspan(done + offered);
      const size_t run = segmentation_ ? run_length(rest) : 1;
      mmsghdr& message = messages[count];
      // Cleared on each pass, or a lone datagram could inherit the segmentation control of a run
      // that used this slot before.
      message = mmsghdr{};
      for (size_t i = 0; i < run; ++i) {
        // Each message owns a fixed stretch of 40 vectors, so message 2 starts at index 80 however
        // short the earlier runs are.
        vectors[count * kMaxRun + i].iov_base = rest[i].data;
        vectors[count * kMaxRun + i].iov_len = rest[i].length;
      }
      message.msg_hdr.msg_name = const_cast<sockaddr*>(rest[0].destination.data());
      message.msg_hdr.msg_namelen = static_cast<socklen_t>(rest[0].destination.size());
      message.msg_hdr.msg_iov = &vectors[count * kMaxRun];
      message.msg_hdr.msg_iovlen = run;
      if (run > 1) {
        message.msg_hdr.msg_control = controls[count].bytes.data();
        message.msg_hdr.msg_controllen = controls[count].bytes.size();
        cmsghdr* control = CMSG_FIRSTHDR(&message.msg_hdr);
        control->cmsg_level = SOL_UDP;
        control->cmsg_type = UDP_SEGMENT;
        control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto segment = static_cast<uint16_t>(rest[0].length);
        std::memcpy(CMSG_DATA(control), &segment, sizeof(segment));
      }
      runs[count] = run;
      offered += run;
      ++count;
    }
    const int sent = ::sendmmsg(socket_.native_handle(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
    // sendmmsg reports an error just when its first message fails; a later failure shows up as a
    // short count. The errno handling below therefore concerns runs[0] and nothing of this batch
    // has gone out.
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return done;
      if (errno == EINTR) continue;
      // Requiring a real run keeps an error on a lone datagram from switching segmentation off. As
      // done has not moved, the same datagrams are offered again one by one.
      if (runs[0] > 1 && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
        segmentation_ = false;  // this kernel or device cannot segment: one datagram a message from now on
        continue;
      }
      // A failed run gives up its first datagram alone; the next pass builds a new batch from the
      // one after it.
      ++done;  // this datagram cannot go (too big for the path, no route): the connection recovers
      continue;
    }
    // The kernel counts messages, the caller counts datagrams: with runs of 40, 40 and 3 and two
    // messages sent, done grows by 80 and the last three are rebuilt.
    for (int i = 0; i < sent; ++i) done += runs[static_cast<size_t>(i)];
  }
  return done;
}

Task<void> QuicEndpoint::writable() {
  boost::system::error_code ignored;
  // Also returns when the wait is cancelled or fails; the caller learns of a closed socket from
  // its next send().
  co_await socket_.async_wait(udp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ignored));
}

void QuicEndpoint::send_raw(const UdpEndpoint& destination, ByteView bytes) {
  // The result is dropped, so the packet is lost when the socket is full. The cast is there
  // because Datagram holds a mutable pointer; sending just reads the bytes.
  Datagram datagram{destination, bytes.size(), const_cast<uint8_t*>(bytes.data())};
  (void)send(std::span<const Datagram>(&datagram, 1));
}

Task<void> QuicEndpoint::read_loop() {
  auto self = shared_from_this();
  // Left uninitialised: pages are touched only as datagrams arrive.
  const size_t slot_size = coalescing_ ? kCoalescedSlot : kReadSlot;
  const auto slots = std::make_unique_for_overwrite<uint8_t[]>(kReadBatch * slot_size);
  std::array<mmsghdr, kReadBatch> messages{};
  std::array<iovec, kReadBatch> vectors{};
  std::array<sockaddr_storage, kReadBatch> names{};
  // Room for the larger packet info plus the GRO segment size. With less, the kernel would cut the
  // control data, and a run without its size would be taken for one datagram.
  constexpr size_t kControl = CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int));
  std::vector<uint8_t> controls(kReadBatch * kControl);
  while (!closed_) {
    boost::system::error_code error;
    co_await socket_.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (closed_ || error == asio::error::operation_aborted || error == asio::error::bad_descriptor) break;
    for (size_t round = 0; round < kReadRounds && !closed_; ++round) {
      // Rebuilt for each batch because the kernel overwrites the name length, control length and
      // flags with what it received.
      for (size_t i = 0; i < kReadBatch; ++i) {
        vectors[i].iov_base = slots.get() + i * slot_size;
        vectors[i].iov_len = slot_size;
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &names[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls.data() + i * kControl;
        messages[i].msg_hdr.msg_controllen = kControl;
      }
      const int received = ::recvmmsg(socket_.native_handle(), messages.data(), kReadBatch, MSG_DONTWAIT, nullptr);
      if (received <= 0) break;
      // Handling a datagram can run callbacks that close the endpoint, so closed_ is tested before
      // each one.
      for (size_t i = 0; i < static_cast<size_t>(received) && !closed_; ++i) {
        msghdr& header = messages[i].msg_hdr;
        if ((header.msg_flags & MSG_TRUNC) != 0 || messages[i].msg_len == 0) continue;
        const UdpEndpoint remote = endpoint_of(names[i], header.msg_namelen);
        const UdpEndpoint local = destination_of(header, local_);
        dispatch_run(ByteView(slots.get() + i * slot_size, messages[i].msg_len), segment_size_of(header), local, remote);
      }
      // A batch that is not full means the queue was drained, which saves a call that would find
      // nothing.
      if (static_cast<size_t>(received) < kReadBatch) break;
    }
  }
}

void QuicEndpoint::dispatch_run(ByteView run, size_t segment, const UdpEndpoint& local, const UdpEndpoint& remote) {
  // Covers the undivided buffer, including a segment size that spans all of it. A run whose
  // segments exceed kReadSlot is dropped whole. Otherwise 3000 bytes with segment 1200 become
  // 1200, 1200 and 600.
  if (segment == 0 || segment >= run.size() || segment > kReadSlot) {
    if (run.size() <= kReadSlot) dispatch(run, local, remote);
    return;
  }
  for (size_t offset = 0; offset < run.size() && !closed_; offset += segment) {
    dispatch(run.subspan(offset, std::min(segment, run.size() - offset)), local, remote);
  }
}

void QuicEndpoint::dispatch(ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote) {
  const auto header = peek_header(datagram);
  if (!header) return;
  if (auto route = routes_.find(header->destination_id); route != routes_.end()) {
    if (auto connection = route->second.lock()) {
      // Every connection's path keeps the bound address: a wildcard socket's datagrams then match it
      // whichever local address they came to.
      connection->on_datagram(datagram, local_, remote);
      return;
    }
    // The connection is gone but its route remained; the datagram goes on as if its id were
    // unknown.
    routes_.erase(route);
  }
  if (!acceptor_) return;
  if (header->long_header && !header->supported_version) {
    if (datagram.size() >= kMinVersionProbe) send_raw(remote, version_negotiation(*header));
    return;
  }
  if (!opens_connection(datagram) || connections_ >= kMaxConnections) return;
  std::optional<AddressProof> proof;
  if (!admit_initial(datagram, remote, proof)) return;
  auto session = Session::accept(tls_, settings_, datagram, local_, remote, Clock::now(), proof ? &*proof : nullptr);
  if (!session) return;
  auto connection = std::make_shared<QuicConnection>(shared_from_this(), std::move(*session), remote);
  if (!proof) unproven_.push_back(connection);
  // Started before the acceptor sees it, so the callback receives a connection whose loops and
  // routing are set up.
  connection->run();
  const Acceptor acceptor = acceptor_;  // the callback may stop accepting
  acceptor(connection, local);
  // The opening datagram is processed after the acceptor has had the connection, and skipped if
  // the callback closed it.
  if (!connection->is_closed()) connection->on_datagram(datagram, local_, remote);
}

Session::Unread QuicEndpoint::unread() const {
  // A connection has a route for each of its ids: count each once.
  std::set<const QuicConnection*> counted;
  Session::Unread unread;
  // Expired routes are passed over and left in the map.
  for (const auto& [id, weak] : routes_) {
    auto connection = weak.lock();
    if (connection && counted.insert(connection.get()).second) unread += connection->session().unread();
  }
  return unread;
}

bool QuicEndpoint::admit_initial(ByteView datagram, const UdpEndpoint& remote, std::optional<AddressProof>& proof) {
  const auto checked = retry_tokens_.check(datagram, remote, Clock::now());
  switch (checked.token) {
    case RetryTokens::Token::Valid:
      proof = checked.proof;
      return true;
    case RetryTokens::Token::Invalid:
      return false;  // forged, expired, or from another address than the one we answered
    case RetryTokens::Token::Absent:
      break;
  }
  // With a limit of 8, a newcomer is admitted while 7 are running and gets a Retry at 8; a limit
  // of 0 asks every client for proof. Clients with a valid token returned above and do not use up
  // these places.
  if (unproven_handshakes() < settings_.unproven_handshakes) return true;
  const Bytes retry = retry_tokens_.retry(datagram, remote, Clock::now());
  if (!retry.empty()) send_raw(remote, retry);
  return false;
}

size_t QuicEndpoint::unproven_handshakes() {
  // Pruning happens here, on demand, before a new entry can be added, so the list does not grow
  // past the configured limit.
  std::erase_if(unproven_, [](const std::weak_ptr<QuicConnection>& weak) {
    auto connection = weak.lock();
    return !connection || connection->is_closed() || connection->session().established() || connection->session().finished();
  });
  return unproven_.size();
}

}  // namespace p2p::quic

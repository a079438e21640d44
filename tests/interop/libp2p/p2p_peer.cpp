// A peer on our libp2p stack for interop tests and benchmarks, driven over standard input and
// reporting over standard output, one JSON object per line.
//
//   quorvane-p2p-peer [--protocol-version TEXT] [--ping-interval-ms N] [--idle-ms N] [--max-per-peer N]
//                     [--quiet 1]   (no connected/closed lines: a benchmark's listener sees thousands)
//
// Commands: {"cmd":"listen","address":…} {"cmd":"dial","address":…}
//   {"cmd":"echo","peer":…,"streams":N,"bytes":N,"id":N}   N concurrent echo round trips
//   {"cmd":"send","peer":…,"bytes":N,"id":N}               one stream of N bytes into the peer's sink
//   {"cmd":"handshakes","address":…,"count":N,"concurrency":N,"id":N}  connect and drop N times
//   {"cmd":"cipher","bytes":N,"id":N}                       ChaCha20-Poly1305 speed on one core
//   {"cmd":"vanish"}                                        exit at once, mid-whatever
// Events: listening, connected, closed, identify, ping, dial-error, incoming-error, handler-error, done.
// Protocols served: "/test/echo/1.0.0" (echoes until the end), "/test/sink/1.0.0" (counts bytes to
// the end, answers the count as 8 bytes big-endian).
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "p2p/noise/handshake.h"
#include "p2p/noise/transport_cipher.h"
#include "p2p/protocols/dcutr/dcutr.h"
#include "p2p/protocols/identify/identify.h"
#include "p2p/protocols/ping/ping.h"
#include "p2p/swarm/swarm.h"
#include "p2p/transport/dns/dns.h"
#include "p2p/transport/quic/quic_transport.h"
#include "p2p/transport/relay/relay_transport.h"
#include "p2p/transport/tcp/tcp_transport.h"
#include "p2p/transport/websocket/websocket_transport.h"

namespace {

using namespace p2p;
using Json = nlohmann::json;
namespace asio = boost::asio;

constexpr std::string_view kEcho = "/test/echo/1.0.0";
constexpr std::string_view kSink = "/test/sink/1.0.0";

void say(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

std::string text_of(const Multiaddr& address) { return address.to_string(); }

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(asio::io_context& io, SwarmConfig config, identify::Config identify_config, ping::Config ping_config, bool quiet)
      : io_(io), quiet_(quiet) {
    swarm_ = Swarm::create(io.get_executor(), Ed25519Keypair::generate(), config);
    auto [relay_transport, relay_client] = relay::make_relay_client();
    swarm_->add_transport(std::move(relay_transport));
    swarm_->add_transport(std::make_unique<WebSocketTransport>(swarm_->upgrader()));
    swarm_->add_transport(std::make_unique<DnsTransport>(swarm_->executor(), std::make_unique<TcpTransport>(swarm_->upgrader())));
    auto quic = QuicTransport::create(swarm_->executor(), swarm_->identity());
    if (!quic) throw std::runtime_error(quic.error());
    swarm_->add_transport(std::make_unique<DnsTransport>(swarm_->executor(), std::move(*quic)));
    swarm_->add_behaviour(std::make_shared<ping::PingBehaviour>(ping_config));
    swarm_->add_behaviour(relay_client);
    swarm_->add_behaviour(std::make_shared<dcutr::DcutrBehaviour>());
    swarm_->add_behaviour(std::make_shared<identify::IdentifyBehaviour>(identify_config));
    swarm_->handle(std::string(kEcho), [](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
      std::vector<uint8_t> buffer(65536);
      while (true) {
        const size_t n = co_await stream->read_some(buffer);
        if (n == 0) break;
        co_await stream->write(ByteView(buffer.data(), n));
      }
      co_await stream->close_write();
    });
    swarm_->handle(std::string(kSink), [](std::shared_ptr<Stream> stream, ConnectionInfo info) -> Task<void> {
      std::vector<uint8_t> buffer(256 * 1024);
      uint64_t total = 0;
      try {
        while (true) {
          const size_t n = co_await stream->read_some(buffer);
          if (n == 0) break;
          total += n;
        }
      } catch (const std::exception& error) {
        say({{"event", "handler-error"}, {"protocol", kSink}, {"peer", info.peer.to_base58()}, {"error", error.what()},
             {"bytes", total}});
        throw;
      }
      uint8_t count[8];
      for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(total >> (56 - 8 * i));
      co_await stream->write(ByteView(count, 8));
      co_await stream->close_write();
    });
    say({{"event", "started"}, {"peer", swarm_->local_peer_id().to_base58()}});
  }

  void start() { asio::co_spawn(io_, events(), asio::detached); }

  void command(const Json& command) {
    const std::string name = command.value("cmd", "");
    if (name == "listen") {
      auto address = Multiaddr::parse(command.value("address", ""));
      auto listening = address ? swarm_->listen(*address) : Expected<ListenerId>(failure(address.error()));
      if (!listening) say({{"event", "listen-error"}, {"error", listening.error()}});
    } else if (name == "dial") {
      auto address = Multiaddr::parse(command.value("address", ""));
      auto dialled = address ? swarm_->dial(*address) : Expected<ConnectionId>(failure(address.error()));
      if (!dialled) say({{"event", "dial-error"}, {"error", dialled.error()}});
    } else if (name == "echo") {
      asio::co_spawn(io_, echo(command), asio::detached);
    } else if (name == "send") {
      asio::co_spawn(io_, send(command), asio::detached);
    } else if (name == "handshakes") {
      asio::co_spawn(io_, handshakes(command), asio::detached);
    } else if (name == "cipher") {
      cipher_speed(command);
    } else if (name == "vanish") {
      ::_exit(0);
    }
  }

 private:
  std::optional<ConnectionId> connection_to(const std::string& peer) {
    auto id = PeerId::parse(peer);
    if (!id) return std::nullopt;
    auto ids = swarm_->connections_to(*id);
    if (ids.empty()) return std::nullopt;
    return ids.back();
  }

  Task<void> events() {
    auto self = shared_from_this();
    while (true) {
      SwarmEvent event = co_await swarm_->next_event();
      if (auto* listening = std::get_if<NewListenAddr>(&event)) {
        say({{"event", "listening"}, {"address", text_of(listening->address)}});
      } else if (auto* established = std::get_if<ConnectionEstablished>(&event)) {
        if (handshake_waiters_.contains(established->connection)) {
          handshake_waiters_[established->connection] = true;
          handshake_progress_->notify();
          swarm_->close_connection(established->connection);
          continue;
        }
        if (quiet_) continue;
        say({{"event", "connected"}, {"peer", established->peer.to_base58()}, {"connection", established->connection}, {"endpoint", established->endpoint.debug()}});
      } else if (auto* closed = std::get_if<ConnectionClosed>(&event)) {
        if (handshake_waiters_.erase(closed->connection) > 0 || quiet_) continue;
        say({{"event", "closed"}, {"peer", closed->peer.to_base58()}, {"connection", closed->connection}, {"cause", closed->cause}});
      } else if (auto* failed = std::get_if<OutgoingConnectionError>(&event)) {
        if (handshake_waiters_.contains(failed->connection)) {
          handshake_failed_ = failed->error;
          handshake_waiters_[failed->connection] = true;
          handshake_progress_->notify();
          continue;
        }
        say({{"event", "dial-error"}, {"error", failed->error}});
      } else if (auto* incoming = std::get_if<IncomingConnectionError>(&event)) {
        say({{"event", "incoming-error"}, {"error", incoming->error}});
      } else if (auto* behaviour = std::get_if<BehaviourEvent>(&event)) {
        if (auto* received = std::any_cast<identify::Received>(&behaviour->event)) {
          Json protocols = Json::array();
          for (const auto& protocol : received->info.protocols) protocols.push_back(protocol);
          Json addresses = Json::array();
          for (const auto& address : received->info.listen_addresses) addresses.push_back(address.to_string());
          say({{"event", "identify"}, {"peer", received->peer.to_base58()}, {"protocolVersion", received->info.protocol_version},
               {"agentVersion", received->info.agent_version}, {"protocols", protocols}, {"listenAddrs", addresses}});
        } else if (auto* punched = std::any_cast<dcutr::Event>(&behaviour->event)) {
          Json dialled = Json::array();
          for (const auto& address : punched->dialled) dialled.push_back(address.to_string());
          say({{"event", "dcutr"}, {"peer", punched->peer.to_base58()}, {"relayed", punched->relayed}, {"dialled", dialled}, {"error", punched->error}});
        } else if (auto* pinged = std::any_cast<ping::Event>(&behaviour->event)) {
          if (pinged->rtt) {
            say({{"event", "ping"}, {"peer", pinged->peer.to_base58()}, {"rtt_us", pinged->rtt->count()}});
          } else {
            say({{"event", "ping"}, {"peer", pinged->peer.to_base58()}, {"error", pinged->error}});
          }
        }
      }
    }
  }

  // The ceiling of one stream: ChaCha20-Poly1305 sealing in full Noise frames on this core.
  static void cipher_speed(const Json& command) {
    const uint64_t total = command.value("bytes", uint64_t{256} << 20);
    noise::TransportCipher cipher(std::array<uint8_t, 32>{7}, noise::TransportCipher::Direction::Seal);
    Bytes frame(noise::kMaxPlaintext, 0x42);
    Bytes sealed(noise::kMaxMessage);
    const auto started = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < total; done += frame.size()) (void)cipher.seal(frame, sealed.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say({{"event", "done"}, {"id", command.value("id", 0)}, {"ok", true}, {"seconds", seconds}, {"bytes", total}});
  }

  Task<void> echo(Json command) {
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    const auto connection = connection_to(command.value("peer", ""));
    if (!connection) {
      say({{"event", "done"}, {"id", id}, {"ok", false}, {"error", "not connected"}});
      co_return;
    }
    const int streams = command.value("streams", 1);
    const size_t bytes = command.value("bytes", size_t{1000});
    auto remaining = std::make_shared<int>(streams);
    auto failures = std::make_shared<std::vector<std::string>>();
    auto finished = std::make_shared<Signal>(swarm_->executor());
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < streams; ++i) {
      asio::co_spawn(io_, [=, swarm = swarm_]() -> Task<void> {
        try {
          std::vector<std::string> protocols{std::string(kEcho)};
          auto stream = co_await swarm->open_stream(*connection, std::move(protocols));
          Bytes sent(bytes);
          for (size_t k = 0; k < bytes; ++k) sent[k] = static_cast<uint8_t>(k * 31 + static_cast<size_t>(i));
          // Write and read at once, as a peer with small buffers may echo before we finish.
          auto writer_done = std::make_shared<bool>(false);
          asio::co_spawn(swarm->executor(), [stream, sent, writer_done]() -> Task<void> {
            try {
              co_await stream->write(sent);
              co_await stream->close_write();
            } catch (const std::exception&) {
            }
            *writer_done = true;
          }, asio::detached);
          Bytes received;
          std::vector<uint8_t> buffer(65536);
          while (true) {
            const size_t n = co_await stream->read_some(buffer);
            if (n == 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
          }
          if (received != sent) failures->push_back("stream " + std::to_string(i) + " came back different");
        } catch (const std::exception& error) {
          failures->push_back(error.what());
        }
        --*remaining;
        finished->notify();
      }, asio::detached);
    }
    while (*remaining > 0) co_await finished->wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say({{"event", "done"}, {"id", id}, {"ok", failures->empty()}, {"seconds", seconds},
         {"error", failures->empty() ? "" : failures->front()}, {"failures", failures->size()}});
  }

  Task<void> send(Json command) {
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    try {
      const auto connection = connection_to(command.value("peer", ""));
      if (!connection) throw StreamError("not connected");
      const uint64_t total = command.value("bytes", uint64_t{1});
      std::vector<std::string> protocols{std::string(kSink)};
      auto stream = co_await swarm_->open_stream(*connection, std::move(protocols));
      Bytes chunk(256 * 1024, 0x42);
      const auto started = std::chrono::steady_clock::now();
      uint64_t sent = 0;
      while (sent < total) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
        co_await stream->write(ByteView(chunk.data(), n));
        sent += n;
      }
      co_await stream->close_write();
      std::array<uint8_t, 8> count{};
      co_await read_exact(*stream, count);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      uint64_t acknowledged = 0;
      for (const uint8_t byte : count) acknowledged = (acknowledged << 8) | byte;
      say({{"event", "done"}, {"id", id}, {"ok", acknowledged == total}, {"seconds", seconds}, {"bytes", acknowledged}});
    } catch (const std::exception& error) {
      say({{"event", "done"}, {"id", id}, {"ok", false}, {"error", error.what()}});
    }
  }

  Task<void> handshakes(Json command) {
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    auto address = Multiaddr::parse(command.value("address", ""));
    const int count = command.value("count", 100);
    const int concurrency = std::max(1, command.value("concurrency", 8));
    handshake_progress_ = std::make_shared<Signal>(swarm_->executor());
    handshake_failed_.clear();
    int started = 0;
    int completed = 0;
    const auto began = std::chrono::steady_clock::now();
    while (completed < count && handshake_failed_.empty()) {
      while (started < count && started - completed < concurrency) {
        auto dialled = swarm_->dial(*address);
        if (!dialled) {
          handshake_failed_ = dialled.error();
          break;
        }
        handshake_waiters_[*dialled] = false;
        ++started;
      }
      co_await handshake_progress_->wait();
      for (auto it = handshake_waiters_.begin(); it != handshake_waiters_.end();) {
        if (it->second) {
          ++completed;
          it = handshake_waiters_.erase(it);
        } else {
          ++it;
        }
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    say({{"event", "done"}, {"id", id}, {"ok", handshake_failed_.empty()}, {"seconds", seconds}, {"count", completed},
         {"error", handshake_failed_}});
  }

  asio::io_context& io_;
  bool quiet_;
  std::shared_ptr<Swarm> swarm_;
  std::map<ConnectionId, bool> handshake_waiters_;
  std::shared_ptr<Signal> handshake_progress_;
  std::string handshake_failed_;
};

}  // namespace

int main(int argc, char** argv) {
  SwarmConfig config;
  identify::Config identify_config;
  ping::Config ping_config;
  bool quiet = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--protocol-version") identify_config.protocol_version = value;
    if (flag == "--ping-interval-ms") ping_config.interval = std::chrono::milliseconds(std::stoll(value));
    if (flag == "--idle-ms") config.idle_timeout = std::chrono::milliseconds(std::stoll(value));
    if (flag == "--max-per-peer") config.max_established_per_peer = std::stoul(value);
    if (flag == "--quiet") quiet = value == "1";
  }
  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  auto peer = std::make_shared<Peer>(io, config, identify_config, ping_config, quiet);
  peer->start();
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      Json command = Json::parse(line, nullptr, false);
      if (command.is_discarded()) continue;
      asio::post(io, [peer, command] { peer->command(command); });
    }
    asio::post(io, [&] { io.stop(); });
  });
  io.run();
  reader.join();
  return 0;
}

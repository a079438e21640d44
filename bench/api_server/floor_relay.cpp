// The least a relay can do for a streamed reply, as a reference for the gateway's time to first byte:
// one thread, blocking calls, one client at a time. It reads the request in one piece, passes it on
// (without its "Connection: close") over one connection to the engine that it keeps open, and copies
// the engine's bytes back until the end of the chunked reply. Nothing is checked, parsed or rewritten,
// so what it adds over going straight to the engine is the floor for any relay on this machine: one
// more process to wake and two more loopback writes.
//
//   gateway_floor_relay ENGINE_PORT    (prints PORT=<n>, serves until killed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void set_no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  set_no_delay(fd);
  return fd;
}

// The engine's reply so far ends with the last chunk of its body (the head is whole before it).
bool reply_complete(const std::string& reply) {
  const size_t head_end = reply.find("\r\n\r\n");
  return head_end != std::string::npos && reply.size() >= head_end + 4 + 7 && reply.ends_with("\r\n0\r\n\r\n");
}

// Relays one request and its streamed reply; answers the engine connection, -1 once it has closed.
int relay(int client, int upstream, uint16_t engine_port) {
  char buffer[16384];
  const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
  if (got <= 0) return upstream;
  std::string request(buffer, static_cast<size_t>(got));
  constexpr std::string_view kClose = "Connection: close\r\n";
  if (const size_t at = request.find(kClose); at != std::string::npos) request.erase(at, kClose.size());
  if (upstream < 0) upstream = connect_to(engine_port);
  if (upstream < 0) return upstream;
  ::send(upstream, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  for (;;) {
    const ssize_t part = ::recv(upstream, buffer, sizeof buffer, 0);
    if (part <= 0) {
      ::close(upstream);
      return -1;
    }
    ::send(client, buffer, static_cast<size_t>(part), MSG_NOSIGNAL);
    reply.append(buffer, static_cast<size_t>(part));
    if (reply_complete(reply)) return upstream;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gateway_floor_relay ENGINE_PORT\n");
    return 2;
  }
  const auto engine_port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("gateway_floor_relay");
    return 1;
  }
  std::printf("PORT=%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  int upstream = -1;
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    set_no_delay(client);
    upstream = relay(client, upstream, engine_port);
    ::close(client);
  }
}

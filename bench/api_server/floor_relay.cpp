// The least a relay can do for a streamed reply, as a reference for the gateway's time to first byte:
// one thread, blocking calls, one client at a time. It reads the request in one piece, sends it on a
// new connection to the engine (as the gateway must for a stream: llama-server ends the connection
// after every streamed reply) and copies the engine's bytes back until the engine closes. Nothing is
// checked, parsed or rewritten, so what it adds over going straight to the engine is the floor for
// any relay on this machine: one more process to wake, one more connection and two more loopback writes.
//
//   gateway_floor_relay ENGINE_PORT    (prints PORT=<n>, serves until killed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// Relays one request and its reply, up to the engine's close.
void relay(int client, uint16_t engine_port) {
  char buffer[16384];
  const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
  if (got <= 0) return;
  const int upstream = connect_to(engine_port);
  if (upstream < 0) return;
  ::send(upstream, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
  for (;;) {
    const ssize_t part = ::recv(upstream, buffer, sizeof buffer, 0);
    if (part <= 0) break;
    ::send(client, buffer, static_cast<size_t>(part), MSG_NOSIGNAL);
  }
  ::close(upstream);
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
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    set_no_delay(client);
    relay(client, engine_port);
    ::close(client);
  }
}

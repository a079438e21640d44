/*
 * Finds the address this machine would use towards a configured probe address by letting the
 * kernel choose the route, then reading the socket's own end. Parsing the setting comes first, so
 * a malformed one never opens a socket.
 */
#include "node/lan_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include "common/endpoints.h"

namespace quorvane::node {

// Plain socket calls, no I/O context: the hub's health route asks for the address on every request.
std::string get_local_lan_ip() {
  namespace asio = boost::asio;
  const std::string probe = endpoints::value(endpoints::kLanProbeAddress);
  // The last colon splits off the port, as an IPv6 host has colons of its own. "[::1]:80" loses
  // its brackets, parses, and is then refused as not IPv4.
  const size_t colon = probe.rfind(':');
  if (colon == std::string::npos) return "127.0.0.1";
  std::string host = probe.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  boost::system::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error || !address.is_v4()) return "127.0.0.1";  // the socket is bound to 0.0.0.0:0 (IPv4)
  unsigned long port_number = 0;
  try {
    // Throws when no number follows the colon or it does not fit; the range check below keeps the
    // cast to 16 bits from wrapping 65536 to 0.
    port_number = std::stoul(probe.substr(colon + 1));
  } catch (...) {
    return "127.0.0.1";
  }
  if (port_number > 65535) return "127.0.0.1";

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port_number));
  target.sin_addr.s_addr = htonl(address.to_v4().to_uint());
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  // The order matters: connect makes the kernel pick the source address, which getsockname then
  // reads. Without a route connect fails, and the socket is still closed before the fallback is
  // returned.
  const bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0;
  ::close(fd);
  if (!found) return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return "127.0.0.1";
  return text;
}

}  // namespace quorvane::node

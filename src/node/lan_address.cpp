#include "node/lan_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/endpoints.h"

namespace quorvane::node {

std::string get_local_lan_ip() {
  namespace asio = boost::asio;
  using asio::ip::udp;
  const std::string probe = endpoints::value(endpoints::kLanProbeAddress);
  const size_t colon = probe.rfind(':');
  if (colon == std::string::npos) return "127.0.0.1";
  std::string host = probe.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  boost::system::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return "127.0.0.1";
  unsigned long port_number = 0;
  try {
    port_number = std::stoul(probe.substr(colon + 1));
  } catch (...) {
    return "127.0.0.1";
  }
  if (port_number > 65535) return "127.0.0.1";

  asio::io_context io;
  udp::socket socket(io);
  socket.open(udp::v4(), error);
  if (!error) socket.bind(udp::endpoint(udp::v4(), 0), error);
  if (!error) socket.connect(udp::endpoint(address, static_cast<unsigned short>(port_number)), error);
  if (error) return "127.0.0.1";
  const auto local = socket.local_endpoint(error);
  if (error) return "127.0.0.1";
  return local.address().to_string();
}

}  // namespace quorvane::node

#pragma once
// Multiaddresses in text ("/ip4/127.0.0.1/tcp/4001/p2p/12D3KooW…") and binary form (varint protocol
// code, then the value: fixed-size, or varint length and bytes). Values are checked on both roads.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/peer_id.h"

namespace p2p {

namespace protocol_code {
inline constexpr uint32_t kIp4 = 4;
inline constexpr uint32_t kTcp = 6;
inline constexpr uint32_t kDccp = 33;
inline constexpr uint32_t kIp6 = 41;
inline constexpr uint32_t kIp6Zone = 42;
inline constexpr uint32_t kDns = 53;
inline constexpr uint32_t kDns4 = 54;
inline constexpr uint32_t kDns6 = 55;
inline constexpr uint32_t kDnsaddr = 56;
inline constexpr uint32_t kSctp = 132;
inline constexpr uint32_t kUdp = 273;
inline constexpr uint32_t kP2pWebrtcDirect = 276;
inline constexpr uint32_t kP2pCircuit = 290;
inline constexpr uint32_t kP2p = 421;
inline constexpr uint32_t kTls = 448;
inline constexpr uint32_t kSni = 449;
inline constexpr uint32_t kNoise = 454;
inline constexpr uint32_t kQuic = 460;
inline constexpr uint32_t kQuicV1 = 461;
inline constexpr uint32_t kWebtransport = 465;
inline constexpr uint32_t kCerthash = 466;
inline constexpr uint32_t kWs = 477;
inline constexpr uint32_t kWss = 478;
inline constexpr uint32_t kHttp = 480;
inline constexpr uint32_t kWebrtc = 281;
}  // namespace protocol_code

struct Component {
  uint32_t code = 0;
  Bytes value;  // binary value; empty for protocols without one
  friend bool operator==(const Component&, const Component&) = default;
};

class Multiaddr {
 public:
  Multiaddr() = default;
  static Expected<Multiaddr> parse(std::string_view text);
  static Expected<Multiaddr> from_bytes(ByteView bytes);

  std::string to_string() const;
  Bytes to_bytes() const;

  const std::vector<Component>& components() const { return components_; }
  bool empty() const { return components_.empty(); }
  Multiaddr& push(Component component);
  Multiaddr with(uint32_t code, Bytes value = {}) const;
  Multiaddr with_peer_id(const PeerId& peer) const;
  // The peer id of a trailing /p2p/ component.
  std::optional<PeerId> peer_id() const;
  Multiaddr without_peer_id() const;
  bool has(uint32_t code) const;
  // Component `index` from the end (0 = last); nullptr when there are fewer.
  const Component* from_end(size_t index) const;

  friend bool operator==(const Multiaddr&, const Multiaddr&) = default;

 private:
  std::vector<Component> components_;
};

// Value helpers for transports.
std::optional<std::string> ip_text(const Component& component);  // ip4 / ip6 value as text
std::optional<uint16_t> port_of(const Component& component);      // tcp / udp value
// An ip4 / ip6 address reachable across the internet: not loopback, private, link-local, shared,
// documentation, benchmarking, multicast or reserved space. False for anything else.
bool is_public_ip(const Component& component);
Component ip4_component(const std::array<uint8_t, 4>& address);
Component ip6_component(const std::array<uint8_t, 16>& address);
Component port_component(uint32_t code, uint16_t port);
Component text_component(uint32_t code, std::string_view text);  // dns*, sni, ip6zone
std::string_view protocol_name(uint32_t code);

}  // namespace p2p

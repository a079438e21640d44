#pragma once
// The circuit relay messages: HopMessage (our requests to a relay) and StopMessage (a relay's
// announcement of a circuit to us), length-prefixed protobufs. No I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"

namespace p2p::relay {

inline constexpr std::string_view kHopProtocol = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kStopProtocol = "/libp2p/circuit/relay/0.2.0/stop";
inline constexpr size_t kMaxMessage = 4096;

enum class Status : uint32_t {
  Ok = 100,
  ReservationRefused = 200,
  ResourceLimitExceeded = 201,
  PermissionDenied = 202,
  ConnectionFailed = 203,
  NoReservation = 204,
  MalformedMessage = 400,
  UnexpectedMessage = 401,
};
std::string status_text(uint32_t status);

struct Limit {
  std::optional<uint32_t> duration_seconds;  // the circuit's lifetime
  std::optional<uint64_t> data_bytes;        // bytes allowed in each direction
};

struct PeerInfo {
  Bytes id;  // peer id multihash
  std::vector<Bytes> addresses;
};

// One shape for both messages: they differ only in their type values and field numbers.
struct Message {
  enum class Kind { Hop, Stop };
  // Hop: RESERVE 0, CONNECT 1, STATUS 2. Stop: CONNECT 0, STATUS 1.
  std::optional<uint32_t> type;
  std::optional<PeerInfo> peer;
  std::optional<Limit> limit;
  std::optional<uint32_t> status;
};

inline constexpr uint32_t kHopConnect = 1;
inline constexpr uint32_t kHopStatus = 2;
inline constexpr uint32_t kStopConnect = 0;
inline constexpr uint32_t kStopStatus = 1;

Bytes encode(Message::Kind kind, const Message& message);
Expected<Message> decode(Message::Kind kind, ByteView bytes);

}  // namespace p2p::relay

/*
 * Translates relay messages to and from protobuf bytes for two kinds of message that share one
 * struct but number their fields differently. encode() and decode() both get the field numbers
 * from numbers(), so the two ends must agree on the kind. Decoding hands the nested peer and limit
 * to helpers and passes over fields with an unknown number or an unexpected wire type. Broken wire
 * data, a peer without an id or a missing type fails the whole message.
 */
#include "p2p/transport/relay/message.h"

#include "p2p/base/protobuf.h"

namespace p2p::relay {
namespace {

struct Numbers {
  uint32_t type, peer, limit, status;
};
// The kind is not on the wire, so a wrong one can go unnoticed: a status written as field 4 for
// the other kind meets the limit's number when read as Hop, has the wrong wire type and is
// skipped.
Numbers numbers(Message::Kind kind) {
  return kind == Message::Kind::Hop ? Numbers{1, 2, 4, 5} : Numbers{1, 2, 3, 4};
}

// Bounds what one message can make us store; the 65th address and later ones are dropped without
// an error.
constexpr size_t kMaxAddresses = 64;

// A repeated id replaces the earlier one, while addresses accumulate up to the cap.
Expected<PeerInfo> decode_peer(ByteView bytes) {
  PeerInfo peer;
  protobuf::Reader reader(bytes);
  protobuf::Field field;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure(more.error());
    if (!*more) break;
    if (field.type != protobuf::WireType::LengthDelimited) continue;
    if (field.number == 1) peer.id.assign(field.bytes.begin(), field.bytes.end());
    if (field.number == 2 && peer.addresses.size() < kMaxAddresses) peer.addresses.emplace_back(field.bytes.begin(), field.bytes.end());
  }
  if (peer.id.empty()) return failure("peer without an id");
  return peer;
}

Expected<Limit> decode_limit(ByteView bytes) {
  Limit limit;
  protobuf::Reader reader(bytes);
  protobuf::Field field;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure(more.error());
    if (!*more) break;
    if (field.type != protobuf::WireType::Varint) continue;
    // Clamped rather than just cast: 4294967296 becomes 4294967295, where a plain cast would give
    // 0.
    if (field.number == 1) limit.duration_seconds = static_cast<uint32_t>(std::min<uint64_t>(field.integer, UINT32_MAX));
    if (field.number == 2) limit.data_bytes = field.integer;
  }
  return limit;
}

}  // namespace

std::string status_text(uint32_t status) {
  switch (static_cast<Status>(status)) {
    case Status::Ok: return "OK";
    case Status::ReservationRefused: return "RESERVATION_REFUSED";
    case Status::ResourceLimitExceeded: return "RESOURCE_LIMIT_EXCEEDED";
    case Status::PermissionDenied: return "PERMISSION_DENIED";
    case Status::ConnectionFailed: return "CONNECTION_FAILED";
    case Status::NoReservation: return "NO_RESERVATION";
    case Status::MalformedMessage: return "MALFORMED_MESSAGE";
    case Status::UnexpectedMessage: return "UNEXPECTED_MESSAGE";
  }
  // Reached for values outside the cases above, since the number may come straight from the peer.
  return "status " + std::to_string(status);
}

// Writes whichever fields are set, a set zero included, and checks nothing: a message without a
// type encodes here but decode() refuses it.
Bytes encode(Message::Kind kind, const Message& message) {
  const Numbers n = numbers(kind);
  protobuf::Writer writer;
  if (message.type) writer.varint_field(n.type, *message.type);
  if (message.peer) {
    // Built in its own writer first, because the length of a nested message precedes its bytes.
    protobuf::Writer peer;
    peer.bytes_field(1, message.peer->id);
    for (const Bytes& address : message.peer->addresses) peer.bytes_field(2, address);
    writer.bytes_field(n.peer, peer.bytes());
  }
  if (message.limit) {
    protobuf::Writer limit;
    if (message.limit->duration_seconds) limit.varint_field(1, *message.limit->duration_seconds);
    if (message.limit->data_bytes) limit.varint_field(2, *message.limit->data_bytes);
    writer.bytes_field(n.limit, limit.bytes());
  }
  if (message.status) writer.varint_field(n.status, *message.status);
  return writer.take();
}

Expected<Message> decode(Message::Kind kind, ByteView bytes) {
  const Numbers n = numbers(kind);
  Message message;
  protobuf::Reader reader(bytes);
  protobuf::Field field;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure("malformed relay message: " + more.error());
    if (!*more) break;
    if (field.number == n.type && field.type == protobuf::WireType::Varint) {
      // Without the clamp 4294967297 would wrap to 1 and pass for another type.
      message.type = static_cast<uint32_t>(std::min<uint64_t>(field.integer, UINT32_MAX));
    } else if (field.number == n.status && field.type == protobuf::WireType::Varint) {
      message.status = static_cast<uint32_t>(std::min<uint64_t>(field.integer, UINT32_MAX));
    } else if (field.number == n.peer && field.type == protobuf::WireType::LengthDelimited) {
      auto peer = decode_peer(field.bytes);
      if (!peer) return failure("malformed relay message: " + peer.error());
      // A repeated peer replaces the earlier one whole; the two are not merged.
      message.peer = std::move(*peer);
    } else if (field.number == n.limit && field.type == protobuf::WireType::LengthDelimited) {
      auto limit = decode_limit(field.bytes);
      if (!limit) return failure("malformed relay message: " + limit.error());
      message.limit = *limit;
    }
  }
  // Type is the one field required here; callers must check that peer, limit and status are
  // present before using them.
  if (!message.type) return failure("malformed relay message: no type");
  return message;
}

}  // namespace p2p::relay

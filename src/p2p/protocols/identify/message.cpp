/*
 * Converts `Info` to and from its protobuf form. `encode` writes the fields in number order, and
 * `decode` walks the input once, filling an `Info` as fields turn up in whatever order. Only
 * broken wire format or a bad public key fails the decoding; unreadable addresses, unknown fields
 * and surplus list entries are passed over.
 */
#include "p2p/protocols/identify/message.h"

#include "p2p/base/protobuf.h"

namespace p2p::identify {

namespace {

// These numbers are the wire format that both functions share, so changing one breaks the exchange
// with other peers.
enum Field : uint32_t {
  kPublicKey = 1,
  kListenAddrs = 2,
  kProtocols = 3,
  kObservedAddr = 4,
  kProtocolVersion = 5,
  kAgentVersion = 6,
};

}  // namespace

Bytes encode(const Info& info) {
  protobuf::Writer writer;
  if (info.public_key) writer.bytes_field(kPublicKey, info.public_key->to_protobuf());
  for (const auto& address : info.listen_addresses) writer.bytes_field(kListenAddrs, address.to_bytes());
  for (const auto& protocol : info.protocols) writer.string_field(kProtocols, protocol);
  if (info.observed_address) writer.bytes_field(kObservedAddr, info.observed_address->to_bytes());
  writer.string_field(kProtocolVersion, info.protocol_version);
  writer.string_field(kAgentVersion, info.agent_version);
  return writer.take();
}

Expected<Info> decode(ByteView message) {
  Info info;
  protobuf::Reader reader(message);
  protobuf::Field field;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure("malformed identify message: " + more.error());
    if (!*more) break;
    // Every field known here is length-delimited, so another wire type is skipped, even under a
    // known number.
    if (field.type != protobuf::WireType::LengthDelimited) continue;
    switch (field.number) {
      case kPublicKey: {
        auto key = PublicKey::from_protobuf(field.bytes);
        if (!key) return failure("identify message with a bad public key: " + key.error());
        info.public_key = std::move(*key);
        break;
      }
      case kListenAddrs:
        // The limit counts addresses kept, not entries seen, so an unreadable one takes no slot.
        if (info.listen_addresses.size() < kMaxListEntries) {
          if (auto address = Multiaddr::from_bytes(field.bytes)) info.listen_addresses.push_back(std::move(*address));
        }
        break;
      case kProtocols:
        if (info.protocols.size() < kMaxListEntries) info.protocols.emplace_back(as_text(field.bytes));
        break;
      case kObservedAddr:
        // If the field repeats, the last readable address wins.
        if (auto address = Multiaddr::from_bytes(field.bytes)) info.observed_address = std::move(*address);
        break;
      case kProtocolVersion:
        info.protocol_version = std::string(as_text(field.bytes));
        break;
      case kAgentVersion:
        info.agent_version = std::string(as_text(field.bytes));
        break;
      default:
        break;
    }
  }
  return info;
}

}  // namespace p2p::identify

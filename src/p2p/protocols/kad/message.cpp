/*
 * Translates DHT messages between KadMessage and their protobuf bytes. decode_message walks the
 * fields and hands nested records and peers to decode_record and decode_peer, each with a Reader
 * over its own bytes; encode_message does the reverse, building nested parts in their own Writer.
 * Broken protobuf at any level fails the whole message, while unusable peers and addresses are
 * dropped singly and field numbers not handled here are skipped.
 */
#include "p2p/protocols/kad/message.h"

#include "p2p/base/protobuf.h"

namespace p2p::kad {

namespace {

using protobuf::Field;
using protobuf::Reader;
using protobuf::WireType;
using protobuf::Writer;

enum MessageField : uint32_t { kType = 1, kKey = 2, kRecord = 3, kCloserPeers = 8, kProviderPeers = 9 };
enum PeerField : uint32_t { kPeerId = 1, kAddrs = 2, kConnection = 3 };
enum RecordField : uint32_t { kRecordKey = 1, kRecordValue = 2, kTimeReceived = 5 };

// Steps to the next field: true when there is one, false at the end of the input, and a failure
// that names the part being read.
Expected<bool> next(Reader& reader, Field& field, const char* what) {
  auto more = reader.next(field);
  if (!more) return failure(std::string("malformed ") + what + ": " + more.error());
  return *more;
}

// A peer entry; nothing when it is unusable (bad id, or no address and a bad one).
Expected<std::optional<KadPeer>> decode_peer(ByteView bytes, const DecodeLimits& limits) {
  KadPeer peer;
  bool good_id = false;
  Reader reader(bytes);
  Field field;
  while (true) {
    auto more = next(reader, field, "peer entry");
    if (!more) return failure(more.error());
    if (!*more) break;
    if (field.number == kPeerId && field.type == WireType::LengthDelimited) {
      auto id = PeerId::from_bytes(field.bytes);
      // If the id is repeated, the last one decides: a bad one after a good one makes the entry
      // unusable.
      good_id = static_cast<bool>(id);
      if (id) peer.id = std::move(*id);
    } else if (field.number == kAddrs && field.type == WireType::LengthDelimited) {
      // Addresses beyond the limit are skipped but reading goes on, so broken bytes after them
      // still fail the message.
      if (peer.addresses.size() >= limits.max_addresses_per_peer) continue;
      if (auto address = Multiaddr::from_bytes(field.bytes)) peer.addresses.push_back(std::move(*address));
    } else if (field.number == kConnection && field.type == WireType::Varint) {
      // Values above 3 have no ConnectionType and are taken as NotConnected instead of being cast.
      peer.connection = field.integer <= 3 ? static_cast<ConnectionType>(field.integer) : ConnectionType::NotConnected;
    }
  }
  // An empty optional tells the caller to drop this peer and go on, unlike a failure. A peer with
  // a good id is kept even when it has no addresses.
  if (!good_id) return std::optional<KadPeer>{};
  return std::optional<KadPeer>{std::move(peer)};
}

Expected<Record> decode_record(ByteView bytes) {
  Record record;
  Reader reader(bytes);
  Field field;
  while (true) {
    auto more = next(reader, field, "record");
    if (!more) return failure(more.error());
    if (!*more) break;
    // A field of another wire type is skipped here, whereas decode_message rejects its known
    // fields when their type is wrong.
    if (field.type != WireType::LengthDelimited) continue;
    if (field.number == kRecordKey) record.key.assign(field.bytes.begin(), field.bytes.end());
    if (field.number == kRecordValue) record.value.assign(field.bytes.begin(), field.bytes.end());
    if (field.number == kTimeReceived) record.time_received = std::string(as_text(field.bytes));
  }
  return record;
}

// The entry is built in its own Writer first, because a nested message is written with its length
// in front.
void encode_peer(Writer& writer, uint32_t number, const KadPeer& peer) {
  Writer entry;
  entry.bytes_field(kPeerId, peer.id.bytes());
  for (const auto& address : peer.addresses) entry.bytes_field(kAddrs, address.to_bytes());
  entry.varint_field(kConnection, static_cast<uint64_t>(peer.connection));
  writer.bytes_field(number, entry.bytes());
}

}  // namespace

Expected<KadMessage> decode_message(ByteView bytes, const DecodeLimits& limits) {
  KadMessage message;
  Reader reader(bytes);
  Field field;
  while (true) {
    auto more = next(reader, field, "DHT message");
    if (!more) return failure(more.error());
    if (!*more) break;
    switch (field.number) {
      case kType:
        if (field.type != WireType::Varint) return failure("wrong wire type for the message type");
        // The range is checked before the cast, as MessageType ends at 5. A message without this
        // field keeps the default, PutValue.
        if (field.integer > 5) return failure("unknown DHT message type " + std::to_string(field.integer));
        message.type = static_cast<MessageType>(field.integer);
        break;
      case kKey:
        if (field.type != WireType::LengthDelimited) return failure("wrong wire type for the key");
        message.key.assign(field.bytes.begin(), field.bytes.end());
        break;
      case kRecord: {
        if (field.type != WireType::LengthDelimited) return failure("wrong wire type for the record");
        auto record = decode_record(field.bytes);
        if (!record) return failure(record.error());
        // A repeated record replaces the earlier one whole; the two are not merged.
        message.record = std::move(*record);
        break;
      }
      case kCloserPeers:
      case kProviderPeers: {
        if (field.type != WireType::LengthDelimited) return failure("wrong wire type for a peer entry");
        auto& peers = field.number == kCloserPeers ? message.closer_peers : message.provider_peers;
        auto peer = decode_peer(field.bytes, limits);
        if (!peer) return failure(peer.error());
        // Peers over the limit are decoded and then discarded, so a malformed one still fails the
        // message. The closer and provider lists are limited separately.
        if (*peer && peers.size() < limits.max_peers) peers.push_back(std::move(**peer));
        break;
      }
      default:
        break;
    }
  }
  return message;
}

Bytes encode_message(const KadMessage& message) {
  Writer writer;
  writer.varint_field(kType, static_cast<uint64_t>(message.type));
  // An empty key is left out, and decoding gives an empty key back.
  if (!message.key.empty()) writer.bytes_field(kKey, message.key);
  if (message.record) {
    Writer record;
    record.bytes_field(kRecordKey, message.record->key);
    record.bytes_field(kRecordValue, message.record->value);
    if (!message.record->time_received.empty()) record.string_field(kTimeReceived, message.record->time_received);
    writer.bytes_field(kRecord, record.bytes());
  }
  for (const auto& peer : message.closer_peers) encode_peer(writer, kCloserPeers, peer);
  for (const auto& peer : message.provider_peers) encode_peer(writer, kProviderPeers, peer);
  return writer.take();
}

}  // namespace p2p::kad

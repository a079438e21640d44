/*
 * Opens and seals signed envelopes around peer records, with both directions building the signed
 * data in signed_bytes so that signer and verifier agree byte for byte. Opening works from the
 * outside in: it gathers the envelope's fields, checks the payload type and the signature, and
 * only then decodes the payload and matches its peer against the key. The sequence number is
 * handed over as read; nothing here compares it with an earlier record.
 */
#include "p2p/crypto/peer_record.h"

#include "p2p/base/protobuf.h"
#include "p2p/base/varint.h"

namespace p2p {

namespace {

constexpr std::string_view kDomain = "libp2p-peer-record";
const Bytes kPayloadType = {0x03, 0x01};

// Each part follows its own varint length, so bytes cannot shift from one part to the next and
// leave the signed data the same. The result starts with 0x12 (18) and the domain, then 0x02 0x03
// 0x01, then the payload's length and the payload.
Bytes signed_bytes(ByteView payload_type, ByteView payload) {
  Bytes out;
  for (ByteView part : {as_bytes(kDomain), payload_type, payload}) {
    varint::encode(part.size(), out);
    append(out, part);
  }
  return out;
}

}  // namespace

Expected<PeerRecord> open_signed_peer_record(ByteView envelope, size_t max_addresses) {
  std::optional<PublicKey> key;
  ByteView payload_type;
  ByteView payload;
  ByteView signature;
  protobuf::Reader reader(envelope);
  protobuf::Field field;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure("malformed signed envelope: " + more.error());
    if (!*more) break;
    // Other wire types and unknown field numbers are passed over; when a field is repeated, the
    // last one counts.
    if (field.type != protobuf::WireType::LengthDelimited) continue;
    if (field.number == 1) {
      auto parsed = PublicKey::from_protobuf(field.bytes);
      if (!parsed) return failure("signed envelope with a bad key: " + parsed.error());
      key = std::move(*parsed);
    } else if (field.number == 2) {
      payload_type = field.bytes;
    } else if (field.number == 3) {
      payload = field.bytes;
    } else if (field.number == 5) {
      signature = field.bytes;
    }
  }
  if (!key) return failure("signed envelope without a key");
  // The four-iterator form compares lengths too, so an absent payload type, left as an empty view,
  // is refused.
  if (!std::equal(payload_type.begin(), payload_type.end(), kPayloadType.begin(), kPayloadType.end())) {
    return failure("signed envelope does not hold a peer record");
  }
  if (!key->verify(signed_bytes(payload_type, payload), signature)) return failure("signed envelope with a bad signature");

  PeerRecord record;
  protobuf::Reader inner(payload);
  bool has_peer = false;
  while (true) {
    auto more = inner.next(field);
    if (!more) return failure("malformed peer record: " + more.error());
    if (!*more) break;
    if (field.number == 1 && field.type == protobuf::WireType::LengthDelimited) {
      auto peer = PeerId::from_bytes(field.bytes);
      if (!peer) return failure("peer record with a bad peer id");
      record.peer = std::move(*peer);
      has_peer = true;
    } else if (field.number == 2 && field.type == protobuf::WireType::Varint) {
      record.seq = field.integer;
    } else if (field.number == 3 && field.type == protobuf::WireType::LengthDelimited) {
      // A full list skips further entries without failing the record; with a limit of 0 no address
      // is kept.
      if (record.addresses.size() >= max_addresses) continue;
      protobuf::Reader address_reader(field.bytes);
      protobuf::Field address_field;
      while (true) {
        auto more_address = address_reader.next(address_field);
        // A malformed entry ends only its own loop: addresses already taken from it stay, and the
        // next entry is still read.
        if (!more_address || !*more_address) break;
        if (address_field.number != 1 || address_field.type != protobuf::WireType::LengthDelimited) continue;
        if (auto address = Multiaddr::from_bytes(address_field.bytes)) record.addresses.push_back(std::move(*address));
      }
    }
  }
  if (!has_peer) return failure("peer record without a peer id");
  // A good signature shows only that the key's holder made the envelope. This ties that key to the
  // peer the record names.
  if (PeerId::from_public_key(*key) != record.peer) return failure("peer record signed by another peer's key");
  return record;
}

Bytes seal_peer_record(const PeerRecord& record, const Ed25519Keypair& key) {
  protobuf::Writer payload;
  payload.bytes_field(1, record.peer.bytes());
  payload.varint_field(2, record.seq);
  for (const auto& address : record.addresses) {
    protobuf::Writer info;
    info.bytes_field(1, address.to_bytes());
    payload.bytes_field(3, info.bytes());
  }
  // The signature covers the same serialized payload that goes into field 3, so the opener
  // verifies the bytes it received without encoding the record again.
  const auto signature = key.sign(signed_bytes(kPayloadType, payload.bytes()));
  protobuf::Writer envelope;
  envelope.bytes_field(1, key.public_key().to_protobuf());
  envelope.bytes_field(2, kPayloadType);
  envelope.bytes_field(3, payload.bytes());
  envelope.bytes_field(5, ByteView(signature.data(), signature.size()));
  return envelope.take();
}

}  // namespace p2p

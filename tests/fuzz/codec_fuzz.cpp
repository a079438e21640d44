// Varints, the protobuf reader, keys, peer ids and multibase text on arbitrary bytes: never a crash,
// and whatever decodes encodes to a canonical form that decodes to the same value. Inputs may be
// non-canonical (a repeated field, fields out of order) and still decode; only the value must survive.
#include <cstdlib>

#include "p2p/base/multibase.h"
#include "p2p/base/protobuf.h"
#include "p2p/base/varint.h"
#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"
#include "p2p/protocols/identify/message.h"

using namespace p2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  const varint::Decoded decoded = varint::decode(input);
  if (decoded.status == varint::Status::Ok) {
    Bytes again;
    varint::encode(decoded.value, again);
    if (again != Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(decoded.length))) std::abort();
  }
  protobuf::Reader reader(input);
  protobuf::Field field;
  for (int i = 0; i < 1000; ++i) {
    auto more = reader.next(field);
    if (!more || !*more) break;
  }
  if (auto key = PublicKey::from_protobuf(input)) {
    if (PublicKey::from_protobuf(key->to_protobuf())->data() != key->data()) std::abort();
  }
  if (auto pair = Ed25519Keypair::from_protobuf(input)) {
    const Bytes canonical = pair->to_protobuf();
    auto again = Ed25519Keypair::from_protobuf(canonical);
    if (!again || again->to_protobuf() != canonical || again->public_key().data() != pair->public_key().data()) std::abort();
  }
  if (auto peer = PeerId::from_bytes(input)) {
    if (*PeerId::parse(peer->to_base58()) != *peer || *PeerId::parse(peer->to_cid()) != *peer) std::abort();
  }
  (void)PeerId::parse(as_text(input));
  (void)multibase::decode(as_text(input));
  if (auto info = identify::decode(input)) (void)identify::encode(*info);
  return 0;
}

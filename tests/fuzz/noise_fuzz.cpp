// The Noise handshake reading arbitrary messages at each of its steps, and the frame decoder and
// transport cipher on arbitrary bytes.
#include <memory>

#include "p2p/noise/handshake.h"
#include "p2p/noise/transport_cipher.h"

using namespace p2p;
using namespace p2p::noise;

namespace {
std::shared_ptr<const Credentials> credentials() {
  static const auto shared = std::make_shared<Credentials>(Ed25519Keypair::generate());
  return shared;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  {
    // Responder: the input as message 1, then as message 3.
    Handshake responder(Handshake::Role::Responder, credentials(), {"/yamux/1.0.0"});
    if (responder.read_message(input.first(split))) {
      if (responder.write_message()) (void)responder.read_message(input.subspan(split));
    }
  }
  {
    // Initiator: the input as message 2.
    Handshake initiator(Handshake::Role::Initiator, credentials(), {"/yamux/1.0.0"});
    if (initiator.write_message() && initiator.read_message(input)) (void)initiator.write_message();
  }
  FrameDecoder decoder;
  decoder.feed(input);
  TransportCipher receiver(std::array<uint8_t, 32>{1, 2, 3}, TransportCipher::Direction::Open);
  while (auto frame = decoder.next()) (void)receiver.open_in_place(*frame);
  return 0;
}

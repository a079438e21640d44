// multistream-select negotiations fed arbitrary bytes in arbitrary pieces, as listener and dialer.
#include "p2p/multistream/negotiation.h"

using namespace p2p;
using namespace p2p::multistream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size, from 1 to 17: a byte of 40 gives 1 + 40 % 17 = 7. It must
  // not be zero, or the loop would not advance.
  const size_t piece = 1 + data[0] % 17;
  const ByteView input(data + 1, size - 1);
  auto listener = Negotiation::listener([](std::string_view p) { return p == "/noise" || p == "/yamux/1.0.0"; });
  auto dialer = Negotiation::dialer({"/yamux/1.0.0", "/mplex/6.7.0"});
  for (size_t offset = 0; offset < input.size(); offset += piece) {
    // The last piece is cut to what remains: 10 bytes in sevens give 7, then 3.
    const ByteView chunk = input.subspan(offset, std::min(piece, input.size() - offset));
    listener.receive(chunk);
    dialer.receive(chunk);
    (void)listener.take_output();
    (void)dialer.take_output();
  }
  (void)listener.take_leftover();
  (void)parse_message(input);
  return 0;
}

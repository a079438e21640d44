// Multiaddresses from arbitrary bytes and text: never a crash, and both forms round-trip.
#include <cstdlib>

#include "p2p/multiaddr/multiaddr.h"

using namespace p2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  if (auto address = Multiaddr::from_bytes(input)) {
    if (address->to_bytes() != Bytes(input.begin(), input.end())) std::abort();
    auto reparsed = Multiaddr::parse(address->to_string());
    if (reparsed && *reparsed != *address) std::abort();
  }
  if (auto address = Multiaddr::parse(as_text(input))) {
    auto decoded = Multiaddr::from_bytes(address->to_bytes());
    if (!decoded || *decoded != *address) std::abort();
  }
  return 0;
}

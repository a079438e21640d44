// A Yamux session fed arbitrary frames in arbitrary pieces, with the local side reading, writing and
// closing in between, on both roles: never a crash, never a buffer past its window.
#include <cstdlib>

#include "p2p/yamux/session.h"

using namespace p2p;
using namespace p2p::yamux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  Config config;
  config.max_streams = 8;
  config.max_stream_window = 1024 * 1024;
  for (const auto role : {Session::Role::Server, Session::Role::Client}) {
    Session session(role, config);
    const ByteView input(data + 2, size - 2);
    std::vector<uint32_t> known;
    std::array<uint8_t, 4096> buffer{};
    for (size_t offset = 0; offset < input.size() && !session.failed(); offset += piece) {
      session.receive(input.subspan(offset, std::min(piece, input.size() - offset)));
      for (const auto& event : session.take_events()) {
        if (event.kind == Session::Event::Kind::StreamOpened) known.push_back(event.stream);
      }
      if (data[1] & 1) (void)session.open_stream();
      for (const uint32_t id : known) {
        if (session.readable(id) > config.max_stream_window) std::abort();
        (void)session.read(id, buffer);
        if (data[1] & 2) (void)session.write(id, ByteView(buffer.data(), 100));
        if (data[1] & 4) session.close_write(id);
      }
      if ((data[1] & 8) && !known.empty()) {
        session.release(known.back());
        known.pop_back();
      }
      (void)session.take_output();
    }
  }
  return 0;
}

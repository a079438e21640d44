// The Yamux session state machine, two of them wired back to back in memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/yamux/session.h"

namespace p2p::yamux {
namespace {

using Kind = Session::Event::Kind;

// Joins a client and a server session in memory and keeps the events each one has raised. The
// lists grow over every pump and are never cleared, so has() tells whether an event was seen since
// the test began, not whether the latest pump raised it.
struct Pair {
  Session client{Session::Role::Client, Config{}};
  Session server{Session::Role::Server, Config{}};
  std::vector<Session::Event> client_events;
  std::vector<Session::Event> server_events;

  // Delivers pending output both ways until quiet.
  void pump() {
    // Both outputs are taken before either side receives, so an answer produced in one round
    // travels in the next. Events are collected only in rounds that moved bytes. The cap of 100
    // rounds ends the loop even if the two sessions keep answering each other.
    for (int round = 0; round < 100; ++round) {
      Bytes to_server = client.take_output();
      Bytes to_client = server.take_output();
      if (to_server.empty() && to_client.empty()) return;
      server.receive(to_server);
      client.receive(to_client);
      for (auto& e : server.take_events()) server_events.push_back(e);
      for (auto& e : client.take_events()) client_events.push_back(e);
    }
  }
  static bool has(const std::vector<Session::Event>& events, Kind kind, uint32_t stream) {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind && e.stream == stream; });
  }
};

// Builds one raw frame with version 0. The length is a separate argument and not taken from the
// body, because window updates, pings and go-aways carry a value there, and because a test can
// then announce bytes it does not send.
Bytes frame(FrameType type, uint16_t flags, uint32_t id, uint32_t length, const Bytes& body = {}) {
  Bytes out;
  encode_header(Header{0, type, flags, id, length}, out);
  append(out, body);
  return out;
}

TEST(YamuxSession, StreamCarriesDataBothWaysAndCloses) {
  Pair pair;
  const uint32_t id = *pair.client.open_stream();
  EXPECT_EQ(id, 1u);
  // The write is accepted before anything has been pumped, so a new stream can be written to
  // without waiting for the server's answer.
  EXPECT_EQ(pair.client.write(id, as_bytes("hello")), 5u);
  pair.pump();
  ASSERT_TRUE(Pair::has(pair.server_events, Kind::StreamOpened, id));
  std::array<uint8_t, 16> buffer{};
  EXPECT_EQ(pair.server.read(id, buffer), 5u);
  EXPECT_EQ(as_text(ByteView(buffer.data(), 5)), "hello");
  pair.server.write(id, as_bytes("back"));
  pair.server.close_write(id);
  pair.pump();
  EXPECT_EQ(pair.client.read(id, buffer), 4u);
  // The server's FIN ends only its own direction. The client still has to close its half below
  // before the server sees read_closed.
  EXPECT_TRUE(pair.client.read_closed(id));
  pair.client.close_write(id);
  pair.pump();
  EXPECT_TRUE(pair.server.read_closed(id));
  // Both halves are finished here, so release forgets the stream on each side at once, without
  // another pump.
  pair.client.release(id);
  pair.server.release(id);
  EXPECT_EQ(pair.client.live_streams(), 0u);
  EXPECT_EQ(pair.server.live_streams(), 0u);
  EXPECT_EQ(*pair.server.open_stream(), 2u);  // the server's ids are even
}

TEST(YamuxSession, FlowControlHoldsTheWriterUntilTheReaderConsumes) {
  Pair pair;
  const uint32_t id = *pair.client.open_stream();
  const Bytes big(kInitialWindow + 1000, 0x5a);
  // A write may be partial: it returns the count it accepted, and the caller keeps the remainder.
  // Here 1000 bytes are left over, and the last line of the test sends them with subspan.
  EXPECT_EQ(pair.client.write(id, big), kInitialWindow);  // the rest waits for window
  EXPECT_EQ(pair.client.send_window(id), 0u);
  pair.pump();
  EXPECT_EQ(pair.server.readable(id), kInitialWindow);
  Bytes sink(kInitialWindow);
  // Reading is what frees the window. The update reaches the client in the pump that follows,
  // which raises Writable.
  EXPECT_EQ(pair.server.read(id, sink), kInitialWindow);
  pair.pump();
  EXPECT_TRUE(Pair::has(pair.client_events, Kind::Writable, id));
  EXPECT_GE(pair.client.send_window(id), kInitialWindow);  // a reader that keeps up earns a bigger window
  EXPECT_EQ(pair.client.write(id, ByteView(big).subspan(kInitialWindow)), 1000u);
}

TEST(YamuxSession, PingIsAnsweredAndGoAwayStopsNewStreams) {
  Pair pair;
  pair.client.ping(77);
  pair.pump();
  ASSERT_FALSE(pair.client_events.empty());
  // Nothing else has run on this pair, so the answer is the client's latest event, and it carries
  // the value 77 that was sent.
  EXPECT_EQ(pair.client_events.back().kind, Kind::PingAnswered);
  EXPECT_EQ(pair.client_events.back().value, 77u);
  pair.server.go_away(GoAwayCode::Normal);
  // The client learns of the go-away only from the delivered frame, so this pump must come before
  // open_stream is tried.
  pair.pump();
  EXPECT_TRUE(pair.client.remote_went_away());
  EXPECT_FALSE(pair.client.open_stream());
}

TEST(YamuxSession, ProtocolViolationsBreakTheSessionWithAGoAway) {
  struct Case {
    const char* what;
    Bytes input;
  };
  // Each input goes to a fresh server session. The first two cases patch the encoded header, whose
  // byte 0 is the version and byte 1 the type, since the enum has no name for a wrong type.
  const std::vector<Case> cases = {
      {"bad version", [] { Bytes b = frame(FrameType::Ping, flag::kSyn, 0, 1); b[0] = 1; return b; }()},
      {"unknown type", [] { Bytes b = frame(FrameType::Ping, flag::kSyn, 0, 1); b[1] = 9; return b; }()},
      {"past the window", [] {
         // The stream is opened first, so the data frame that follows is judged by its size and
         // not dropped as belonging to an unknown stream.
         Bytes b = frame(FrameType::WindowUpdate, flag::kSyn, 1, 0);
         append(b, frame(FrameType::Data, 0, 1, kInitialWindow + 1, Bytes(kInitialWindow + 1, 1)));
         return b;
       }()},
      {"stream opened twice", [] {
         Bytes b = frame(FrameType::WindowUpdate, flag::kSyn, 1, 0);
         append(b, frame(FrameType::WindowUpdate, flag::kSyn, 1, 0));
         return b;
       }()},
      {"wrong parity", frame(FrameType::WindowUpdate, flag::kSyn, 2, 0)},
      {"data on stream 0", frame(FrameType::Data, 0, 0, 1, Bytes{1})},
      {"ping on a stream", frame(FrameType::Ping, flag::kSyn, 3, 0)},
      {"window overflow", [] {
         // The increment comes on top of the initial window, and the sum no longer fits in 32
         // bits.
         Bytes b = frame(FrameType::WindowUpdate, flag::kSyn, 1, 0xffffffff);
         return b;
       }()},
      {"frame larger than any window", frame(FrameType::Data, 0, 1, 0x7fffffff)},
  };
  for (const auto& c : cases) {
    Session server(Session::Role::Server, Config{});
    server.receive(c.input);
    EXPECT_TRUE(server.failed()) << c.what;
    const Bytes output = server.take_output();
    // This has to be an ASSERT: with a shorter output the subtraction below would point before the
    // buffer. Other replies may come first, but a go-away has no body, so its header is the last
    // kHeaderSize bytes.
    ASSERT_GE(output.size(), kHeaderSize) << c.what;
    const Header last = decode_header(output.data() + output.size() - kHeaderSize);
    EXPECT_EQ(last.type, FrameType::GoAway) << c.what;
    EXPECT_EQ(last.length, static_cast<uint32_t>(GoAwayCode::ProtocolError)) << c.what;
  }
}

TEST(YamuxSession, FramesForUnknownStreamsAreDroppedAndTheSessionGoesOn) {
  Session server(Session::Role::Server, Config{});
  // The three body bytes must be skipped although stream 41 is unknown, or the next header would
  // be read from the wrong place. The valid SYN for stream 1 at the end shows that parsing stayed
  // aligned.
  Bytes input = frame(FrameType::Data, 0, 41, 3, Bytes{1, 2, 3});
  append(input, frame(FrameType::WindowUpdate, 0, 43, 100));
  append(input, frame(FrameType::Data, flag::kRst, 45, 0));
  append(input, frame(FrameType::WindowUpdate, flag::kSyn, 1, 0));
  server.receive(input);
  EXPECT_FALSE(server.failed());
  const auto events = server.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::StreamOpened);
}

TEST(YamuxSession, StreamsBeyondTheCapAreResetOneByOne) {
  Config config;
  config.max_streams = 3;
  Session server(Session::Role::Server, config);
  // Opens streams 1, 3, 5, 7, 9 and 11. With a cap of 3 the first three stay live, and 7, 9 and 11
  // each get a reset while the session goes on.
  for (uint32_t id = 1; id <= 11; id += 2) server.receive(frame(FrameType::WindowUpdate, flag::kSyn, id, 0));
  EXPECT_FALSE(server.failed());
  EXPECT_EQ(server.live_streams(), 3u);
  const Bytes output = server.take_output();
  size_t resets = 0;
  // Stepping by the header size works because this server has written no data, so its output is
  // made of frames without bodies.
  for (size_t offset = 0; offset + kHeaderSize <= output.size(); offset += kHeaderSize) {
    if (decode_header(output.data() + offset).flags & flag::kRst) ++resets;
  }
  EXPECT_EQ(resets, 3u);
}

TEST(YamuxSession, ReleasedStreamWaitsForThePeersFinAndDropsItsData) {
  Pair pair;
  const uint32_t id = *pair.client.open_stream();
  pair.pump();
  // With its own half finished, the released stream waits only for the client's FIN.
  pair.server.close_write(id);  // the server answered and is done
  pair.server.release(id);
  pair.client.write(id, as_bytes("late data"));
  pair.pump();
  EXPECT_EQ(pair.server.live_streams(), 1u);  // kept until the client finishes
  EXPECT_FALSE(Pair::has(pair.client_events, Kind::StreamReset, id));
  pair.client.close_write(id);
  pair.pump();
  EXPECT_EQ(pair.server.live_streams(), 0u);
}

TEST(YamuxSession, FrameSplitAcrossReadsIsReassembled) {
  // Two data frames (the second with FIN) cut into pieces of every size: the bytes come out whole and
  // in order, and the FIN counts only once its frame's body is in.
  Bytes body(300);
  // The pattern repeats only after 256 bytes because 13 is odd, so a lost or swapped piece shows
  // up in the comparison. For example, index 20 gives 260, stored as 4.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13);
  Bytes input = frame(FrameType::WindowUpdate, flag::kSyn, 1, 0);
  append(input, frame(FrameType::Data, 0, 1, 200, Bytes(body.begin(), body.begin() + 200)));
  append(input, frame(FrameType::Data, flag::kFin, 1, 100, Bytes(body.begin() + 200, body.end())));
  // The sizes 11, 12 and 13 fall just short of, on and just past a 12-byte header. A piece of 211
  // ends 187 bytes into the first data body, after the two headers before it.
  for (const size_t piece : {size_t{1}, size_t{5}, size_t{11}, size_t{12}, size_t{13}, size_t{64}, size_t{211}, input.size()}) {
    Session server(Session::Role::Server, Config{});
    Bytes received;
    for (size_t offset = 0; offset < input.size(); offset += piece) {
      const size_t end = std::min(input.size(), offset + piece);
      server.receive(ByteView(input).subspan(offset, end - offset));
      // Stream 1 does not exist until its SYN header is complete, hence the guard. The check runs
      // before the reads below, so read_closed reports the FIN even while bytes are still waiting
      // to be read.
      if (server.live_streams() > 0) EXPECT_EQ(server.read_closed(1), end == input.size()) << piece << " at " << offset;
      Bytes chunk(7);  // read in small bites, between pieces
      while (const size_t n = server.read(1, chunk)) received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_FALSE(server.failed()) << piece;
    EXPECT_EQ(received, body) << piece;
  }
}

TEST(YamuxSession, StreamResetWhileItsFrameArrivesDropsTheRestOnly) {
  Session server(Session::Role::Server, Config{});
  Bytes input = frame(FrameType::WindowUpdate, flag::kSyn, 1, 0);
  append(input, frame(FrameType::WindowUpdate, flag::kSyn, 3, 0));
  append(input, frame(FrameType::Data, 0, 1, 100, Bytes(100, 1)));
  // Cutting 60 bytes off the end leaves 40 of the 100 body bytes in the first delivery.
  const size_t cut = input.size() - 60;
  server.receive(ByteView(input).first(cut));
  EXPECT_EQ(server.readable(1), 40u);
  // The session still has to count off the 60 outstanding bytes after the reset. Otherwise they
  // would be taken for a header, and the frame for stream 3 would be lost.
  server.reset(1);
  Bytes rest(input.begin() + static_cast<std::ptrdiff_t>(cut), input.end());
  append(rest, frame(FrameType::Data, 0, 3, 3, Bytes{4, 5, 6}));
  server.receive(rest);
  EXPECT_FALSE(server.failed());
  EXPECT_EQ(server.readable(1), 0u);
  EXPECT_EQ(server.readable(3), 3u);
}

TEST(YamuxSession, WindowIsCheckedFromTheHeaderAlone) {
  // A frame past the window breaks the session as soon as its header arrives, before its body.
  Session server(Session::Role::Server, Config{});
  Bytes input = frame(FrameType::WindowUpdate, flag::kSyn, 1, 0);
  // encode_header appends, so the SYN frame stays in front. No body follows, although the length
  // announces one byte more than the window.
  encode_header(Header{0, FrameType::Data, 0, 1, kInitialWindow + 1}, input);
  server.receive(input);
  EXPECT_TRUE(server.failed());
  EXPECT_EQ(server.error(), "yamux peer sent past the window of stream 1");
}

}  // namespace
}  // namespace p2p::yamux

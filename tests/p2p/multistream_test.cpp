// multistream-select negotiations in memory: agreement, fallback, pipelining and refusals.
#include <gtest/gtest.h>

#include "p2p/multistream/negotiation.h"

namespace p2p::multistream {
namespace {

using State = Negotiation::State;

// Captures the list by copy, so the predicate outlives the argument it was built from. Names must
// match whole.
Negotiation::Supported only(std::vector<std::string> protocols) {
  return [protocols](std::string_view p) { return std::find(protocols.begin(), protocols.end(), p) != protocols.end(); };
}

// Takes both outputs before delivering either, so one round is one crossing of messages. It stops
// when both sides are silent, and the limit of 20 keeps a pair that never falls silent from
// hanging the test. Nothing is reported, so the caller must check the states.
void exchange(Negotiation& dialer, Negotiation& listener) {
  for (int i = 0; i < 20; ++i) {
    const Bytes to_listener = dialer.take_output();
    const Bytes to_dialer = listener.take_output();
    if (to_listener.empty() && to_dialer.empty()) return;
    if (!to_listener.empty()) listener.receive(to_listener);
    if (!to_dialer.empty()) dialer.receive(to_dialer);
  }
}

TEST(Multistream, MessagesAreLengthPrefixedLines) {
  Bytes out;
  encode_message("/multistream/1.0.0", out);
  // 18 characters and the newline make 19, the value of the prefix, which itself takes one byte.
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out[0], 19);
  EXPECT_EQ(out.back(), '\n');
  const auto parsed = parse_message(out);
  EXPECT_EQ(parsed.status, ParseStatus::Ok);
  EXPECT_EQ(parsed.text, "/multistream/1.0.0");
  // Ten bytes hold the prefix and 9 of the 19 it announces: unfinished input, not an error.
  EXPECT_EQ(parse_message(ByteView(out).first(10)).status, ParseStatus::NeedMore);
}

TEST(Multistream, RefusesMalformedMessages) {
  // 81 10 is 1 + 16 * 128 = 2049, and that length alone is enough to refuse it, with no body
  // present.
  const std::vector<Bytes> bad = {
      {0x00},                          // empty
      {0x03, 'a', 'b', 'c'},           // no newline
      {0x03, 'a', '\n', '\n'},         // newline inside
      {0x81, 0x10},                    // longer than allowed
  };
  for (const auto& input : bad) EXPECT_EQ(parse_message(input).status, ParseStatus::Invalid);
}

TEST(Multistream, DialerFallsBackToItsNextProposal) {
  auto dialer = Negotiation::dialer({"/mplex/6.7.0", "/yamux/1.0.0"});
  auto listener = Negotiation::listener(only({"/yamux/1.0.0"}));
  exchange(dialer, listener);
  EXPECT_EQ(dialer.state(), State::Done);
  EXPECT_EQ(listener.state(), State::Done);
  EXPECT_EQ(dialer.protocol(), "/yamux/1.0.0");
  EXPECT_EQ(listener.protocol(), "/yamux/1.0.0");
}

TEST(Multistream, NoCommonProtocolFailsTheDialer) {
  auto dialer = Negotiation::dialer({"/a", "/b"});
  auto listener = Negotiation::listener(only({"/c"}));
  exchange(dialer, listener);
  EXPECT_EQ(dialer.state(), State::Failed);
  EXPECT_EQ(dialer.error(), "protocol negotiation failed: no protocol in common");
}

TEST(Multistream, ListenerTakesPipelinedProposalAndKeepsTheDataAfterIt) {
  Bytes wire;
  encode_message("/multistream/1.0.0", wire);
  encode_message("/ipfs/ping/1.0.0", wire);
  const std::string payload = "0123456789";
  // The payload goes in raw, without a length prefix, and must come back untouched from
  // take_leftover().
  append(wire, as_bytes(payload));
  auto listener = Negotiation::listener(only({"/ipfs/ping/1.0.0"}));
  listener.receive(wire);
  EXPECT_EQ(listener.state(), State::Done);
  EXPECT_EQ(as_text(listener.take_leftover()), payload);
  // The listener answers with its own header and echoes the accepted name, so the reply equals the
  // request without its payload.
  Bytes expected;
  encode_message("/multistream/1.0.0", expected);
  encode_message("/ipfs/ping/1.0.0", expected);
  EXPECT_EQ(listener.take_output(), expected);
}

TEST(Multistream, ListenerGivesUpOnEndlessProposalsAndForeignHeaders) {
  auto listener = Negotiation::listener(only({"/x"}));
  Bytes wire;
  encode_message("/multistream/1.0.0", wire);
  // The <= makes kMaxRejections + 1 proposals, one past the limit.
  for (size_t i = 0; i <= kMaxRejections; ++i) encode_message("/nope/" + std::to_string(i), wire);
  listener.receive(wire);
  EXPECT_EQ(listener.state(), State::Failed);

  auto other = Negotiation::listener(only({"/x"}));
  Bytes foreign;
  encode_message("/multistream/2.0.0", foreign);
  other.receive(foreign);
  EXPECT_EQ(other.state(), State::Failed);

  auto garbage = Negotiation::listener(only({"/x"}));
  // G is 0x47, read as a length of 71. The 71st byte after it is a carriage return and not a
  // newline, so the message is malformed.
  std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
  while (request.size() < 200) request += "X-Padding: yes\r\n";  // past the length its first byte claims
  garbage.receive(as_bytes(request));
  EXPECT_EQ(garbage.state(), State::Failed);
}

}  // namespace
}  // namespace p2p::multistream

/*
 * Runs multistream-select as a state machine fed with raw bytes. receive() buffers input, cuts it
 * into complete messages with parse_message() and passes them to handle(), which checks the header
 * first and then treats a message as an answer (dialer) or a proposal (listener). Replies collect
 * in output_ until take_output() fetches them, also after the state has become Done or Failed.
 * Input behind the agreement stays in input_ for take_leftover().
 */
#include "p2p/multistream/negotiation.h"

#include <utility>

#include "p2p/base/varint.h"

namespace p2p::multistream {

void encode_message(std::string_view text, Bytes& out) {
  // The length counts the newline: "na" goes out as 03 'n' 'a' '\n'.
  varint::encode(text.size() + 1, out);
  append(out, as_bytes(text));
  out.push_back('\n');
}

ParsedMessage parse_message(ByteView input) {
  const varint::Decoded length = varint::decode(input);
  if (length.status == varint::Status::NeedMore) return {ParseStatus::NeedMore, {}, 0};
  // The bound is checked before the body has arrived, so an oversized length fails at once instead
  // of being buffered for, and the sum below cannot overflow.
  if (length.status == varint::Status::Invalid || length.value == 0 || length.value > kMaxMessageLength) {
    return {ParseStatus::Invalid, {}, 0};
  }
  const size_t total = length.length + static_cast<size_t>(length.value);
  if (input.size() < total) return {ParseStatus::NeedMore, {}, 0};
  const ByteView body = input.subspan(length.length, static_cast<size_t>(length.value));
  if (body.back() != '\n') return {ParseStatus::Invalid, {}, 0};
  std::string text(as_text(body.first(body.size() - 1)));
  if (text.find('\n') != std::string::npos) return {ParseStatus::Invalid, {}, 0};
  return {ParseStatus::Ok, std::move(text), total};
}

Negotiation Negotiation::dialer(std::vector<std::string> proposals) {
  Negotiation negotiation;
  negotiation.is_dialer_ = true;
  negotiation.proposals_ = std::move(proposals);
  encode_message(kProtocolId, negotiation.output_);
  if (negotiation.proposals_.empty()) {
    negotiation.fail("no protocol to propose");
  } else {
    encode_message(negotiation.proposals_.front(), negotiation.output_);
  }
  return negotiation;
}

Negotiation Negotiation::listener(Supported supported) {
  // The listener answers the header once it has seen the dialer's: some dialers (js-libp2p over
  // WebSocket) lose bytes that arrive before they start reading.
  Negotiation negotiation;
  negotiation.supported_ = std::move(supported);
  return negotiation;
}

void Negotiation::receive(ByteView data) {
  append(input_, data);
  size_t offset = 0;
  // Stops at the agreement even if more bytes are buffered, because those are no longer
  // multistream messages.
  while (state_ == State::Negotiating) {
    ParsedMessage message = parse_message(ByteView(input_).subspan(offset));
    if (message.status == ParseStatus::NeedMore) break;
    if (message.status == ParseStatus::Invalid) {
      fail("malformed multistream message");
      break;
    }
    offset += message.consumed;
    handle(message.text);
  }
  // Consumed messages are dropped in one go; a partial message stays at the front for the next
  // call.
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
  if (state_ == State::Failed) input_.clear();
}

void Negotiation::handle(const std::string& message) {
  if (!header_seen_) {
    if (message != kProtocolId) return fail("peer does not speak " + std::string(kProtocolId));
    header_seen_ = true;
    if (!is_dialer_) encode_message(kProtocolId, output_);
    return;
  }
  if (is_dialer_) {
    const std::string& proposed = proposals_[next_proposal_];
    if (message == proposed) {
      protocol_ = proposed;
      state_ = State::Done;
      return;
    }
    if (message != "na") return fail("unexpected multistream answer '" + message.substr(0, 64) + "'");
    // Proposals go out one at a time after the first, each waiting for the "na" to the one before
    // it.
    if (++next_proposal_ == proposals_.size()) return fail("protocol negotiation failed: no protocol in common");
    encode_message(proposals_[next_proposal_], output_);
    return;
  }
  if (!message.empty() && message != "ls" && supported_ && supported_(message)) {
    encode_message(message, output_);
    protocol_ = message;
    state_ = State::Done;
    return;
  }
  // "ls" is answered like an unsupported protocol and counts too. With a limit of 32, the 33rd
  // rejection fails without an answer.
  if (++rejections_ > kMaxRejections) return fail("too many protocol proposals");
  encode_message("na", output_);
}

void Negotiation::fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
}

Bytes Negotiation::take_output() { return std::exchange(output_, {}); }

Bytes Negotiation::take_leftover() { return std::exchange(input_, {}); }

}  // namespace p2p::multistream

/*
 * Drives the Negotiation state machine over a ByteStream. One shared loop writes pending output,
 * checks the state, then reads and feeds more bytes until the machine is done or has failed. The
 * entry points that wait for an agreement differ in the machine they hand to it.
 */
#include "p2p/multistream/select.h"

#include <array>

namespace p2p::multistream {
namespace {

Task<std::string> run(ByteStream& stream, Negotiation negotiation) {
  std::array<uint8_t, 2048> buffer{};
  while (true) {
    Bytes output = negotiation.take_output();
    // Written before the state is looked at: the listener's agreement is produced in the same step
    // that makes it Done.
    if (!output.empty()) co_await stream.write(output);
    if (negotiation.state() == Negotiation::State::Done) {
      stream.unread(negotiation.take_leftover());
      co_return negotiation.protocol();
    }
    if (negotiation.state() == Negotiation::State::Failed) throw StreamError(negotiation.error());
    const size_t n = co_await stream.read_some(buffer);
    if (n == 0) throw StreamError("stream ended during protocol negotiation");
    negotiation.receive(ByteView(buffer.data(), n));
  }
}

}  // namespace

Task<std::string> select_outbound(ByteStream& stream, std::vector<std::string> proposals) {
  co_return co_await run(stream, Negotiation::dialer(std::move(proposals)));
}

Bytes lazy_proposal(const std::string& protocol) {
  return Negotiation::dialer({protocol}).take_output();
}

// Starts a second dialer in the state the first had after sending, so the loop begins by reading.
Task<void> confirm_lazy_outbound(ByteStream& stream, const std::string& protocol) {
  Negotiation negotiation = Negotiation::dialer({protocol});
  (void)negotiation.take_output();  // already sent, as lazy_proposal
  (void)co_await run(stream, std::move(negotiation));
}

Task<std::string> select_inbound(ByteStream& stream, Negotiation::Supported supported) {
  co_return co_await run(stream, Negotiation::listener(std::move(supported)));
}

}  // namespace p2p::multistream

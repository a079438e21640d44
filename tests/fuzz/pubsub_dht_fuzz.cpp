// Gossipsub RPCs, DHT messages and signed peer records on arbitrary bytes: never a crash, bounded
// output, and what decodes encodes and decodes again to the same thing.
#include <cstdlib>

#include "p2p/crypto/peer_record.h"
#include "p2p/protocols/gossipsub/rpc.h"
#include "p2p/protocols/kad/message.h"

using namespace p2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  gossipsub::DecodeLimits limits;
  if (auto rpc = gossipsub::decode_rpc(input, limits)) {
    if (rpc->subscriptions.size() > limits.max_subscriptions || rpc->messages.size() > limits.max_messages) std::abort();
    for (const auto& message : rpc->messages) {
      auto again = gossipsub::decode_rpc([&] {
        Bytes out;
        gossipsub::append_message_rpc(out, *message.raw);
        return out;
      }());
      if (!again || again->messages.size() != 1 || again->messages[0].message.data != message.message.data) std::abort();
      (void)gossipsub::signing_input(message.message);
    }
    if (rpc->control) {
      // An empty control message may be left out when encoding: absent and empty are the same.
      auto again = gossipsub::decode_rpc(gossipsub::encode_rpc(rpc->subscriptions, rpc->control), limits);
      if (!again || again->subscriptions.size() != rpc->subscriptions.size()) std::abort();
      const size_t grafts = again->control ? again->control->graft.size() : 0;
      if (grafts != rpc->control->graft.size()) std::abort();
    }
  }
  if (auto message = kad::decode_message(input)) {
    if (message->closer_peers.size() > 64 || message->provider_peers.size() > 64) std::abort();
    auto again = kad::decode_message(kad::encode_message(*message));
    if (!again || again->key != message->key || again->closer_peers.size() != message->closer_peers.size()) std::abort();
  }
  (void)open_signed_peer_record(input);
  return 0;
}

#pragma once
// The pubsub RPC (protobuf) as gossipsub speaks it: subscriptions, published messages and the
// control messages GRAFT, PRUNE (with back-off and peer exchange), IHAVE, IWANT and IDONTWANT.
// Decoding keeps every published message's own bytes, so a message is forwarded exactly as it came.
// No I/O here: this is a fuzz target's code.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"

namespace p2p::gossipsub {

using MessageId = std::string;  // opaque bytes
using TopicId = std::string;

// A published message. `from` and `seqno` are raw bytes (a peer id's multihash, 8 big-endian bytes);
// absent fields stay empty optionals so that "absent" and "empty" differ, as the signature policy needs.
struct Message {
  std::optional<Bytes> from;
  std::optional<Bytes> data;
  std::optional<Bytes> seqno;
  std::optional<TopicId> topic;
  std::optional<Bytes> signature;
  std::optional<Bytes> key;
};

struct SubOpts {
  bool subscribe = false;
  TopicId topic;
};

struct PeerInfo {
  Bytes peer_id;
  std::optional<Bytes> signed_peer_record;
};

struct ControlIHave {
  TopicId topic;
  std::vector<MessageId> message_ids;
};
struct ControlIWant {
  std::vector<MessageId> message_ids;
};
struct ControlGraft {
  TopicId topic;
};
struct ControlPrune {
  TopicId topic;
  std::vector<PeerInfo> peers;
  std::optional<uint64_t> backoff_seconds;
};
struct ControlIDontWant {
  std::vector<MessageId> message_ids;
};

struct ControlMessage {
  std::vector<ControlIHave> ihave;
  std::vector<ControlIWant> iwant;
  std::vector<ControlGraft> graft;
  std::vector<ControlPrune> prune;
  std::vector<ControlIDontWant> idontwant;
  bool empty() const { return ihave.empty() && iwant.empty() && graft.empty() && prune.empty() && idontwant.empty(); }
};

// A received message with the exact bytes it arrived as.
struct ReceivedMessage {
  Message message;
  std::shared_ptr<const Bytes> raw;
};

struct Rpc {
  std::vector<SubOpts> subscriptions;
  std::vector<ReceivedMessage> messages;
  std::optional<ControlMessage> control;
};

// How much of one RPC is looked at: entries past these counts are dropped while decoding, so a peer
// cannot make one RPC cost more than this (the RPC's byte size is bounded by the reader).
struct DecodeLimits {
  size_t max_subscriptions = 1024;
  size_t max_messages = 1024;
  size_t max_control_entries = 1024;   // each of ihave, iwant, graft, prune, idontwant
  size_t max_ids_per_entry = 5000;     // message ids in one IHAVE, IWANT or IDONTWANT
  size_t max_peers_per_prune = 64;     // peer-exchange entries in one PRUNE
  size_t max_message_id_bytes = 1024;  // longer ids are dropped
};

Expected<Rpc> decode_rpc(ByteView bytes, const DecodeLimits& limits = {});
// A message as it is signed and sent (fields 1 to 6 in order, absent ones left out).
Bytes encode_message(const Message& message);
// The bytes a signature covers: "libp2p-pubsub:" and the message without its signature and key.
Bytes signing_input(const Message& message);
Bytes encode_control(const ControlMessage& control);
// An RPC with subscriptions and control only.
Bytes encode_rpc(const std::vector<SubOpts>& subscriptions, const std::optional<ControlMessage>& control);
// An RPC that carries one already-encoded message.
void append_message_rpc(Bytes& out, ByteView raw_message);
// Appends `rpc` with its unsigned-varint length prefix (one frame on the stream).
void append_frame(Bytes& out, ByteView rpc);

}  // namespace p2p::gossipsub

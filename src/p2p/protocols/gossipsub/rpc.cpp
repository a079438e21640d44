/*
 * Translates gossipsub RPCs between protobuf wire bytes and the structs the router works on.
 * Decoding goes down level by level: decode_rpc walks the outer fields and passes publish entries
 * to decode_message and control entries to decode_control, with each_field driving every level. A
 * malformed field at any recognised level fails the whole RPC, while well-formed entries beyond a
 * DecodeLimits cap are silently dropped. Encoding runs the other way, building each nested message
 * in its own Writer before embedding it in its parent. The append functions add to a buffer the
 * caller owns, and no state is kept between calls.
 */
#include "p2p/protocols/gossipsub/rpc.h"

#include "p2p/base/protobuf.h"
#include "p2p/base/varint.h"

namespace p2p::gossipsub {

namespace {

using protobuf::Field;
using protobuf::Reader;
using protobuf::WireType;
using protobuf::Writer;

// Field numbers.
enum RpcField : uint32_t { kSubscriptions = 1, kPublish = 2, kControl = 3 };
// These enums are unscoped and share one namespace, so enumerator names must differ across them,
// hence kTopicId, kTopic and kPruneTopic. The values are the wire format, and changing one breaks
// exchange with other peers.
enum SubOptsField : uint32_t { kSubscribe = 1, kTopicId = 2 };
// decode_message range-checks from kFrom to kKey, so these numbers have to stay contiguous;
// decode_control relies on the same for the control numbers.
enum MessageField : uint32_t { kFrom = 1, kData = 2, kSeqno = 3, kTopic = 4, kSignature = 5, kKey = 6 };
enum ControlField : uint32_t { kIHave = 1, kIWant = 2, kGraft = 3, kPrune = 4, kIDontWant = 5 };
enum PruneField : uint32_t { kPruneTopic = 1, kPrunePeers = 2, kPruneBackoff = 3 };
enum PeerInfoField : uint32_t { kPeerId = 1, kSignedPeerRecord = 2 };

// Makes an owning copy, so decoded structs do not depend on the input buffer staying alive.
Bytes bytes_of(ByteView view) { return Bytes(view.begin(), view.end()); }

// Reads every field of `input` with `take`, failing on a malformed message or a field of the wrong
// wire type where a known field is expected.
template <typename Take>
Expected<void> each_field(ByteView input, const char* what, Take take) {
  Reader reader(input);
  Field field;
  while (true) {
    // The result has three outcomes: an error, false at the end of the input, and true when
    // `field` has been filled.
    auto more = reader.next(field);
    if (!more) return failure(std::string("malformed ") + what + ": " + more.error());
    if (!*more) return {};
    auto taken = take(field);
    // Stops at the first refusal. Fields taken earlier have already been written to the caller's
    // output, so callers return the error rather than the partial result.
    if (!taken) return taken;
  }
}

Expected<void> expect_bytes(const Field& field, const char* what) {
  if (field.type != WireType::LengthDelimited) return failure(std::string("wrong wire type for ") + what);
  return {};
}

// Shared by the three id-carrying entries. IHAVE has its topic in field 1 and ids in field 2, so
// it passes `topic`. IWANT and IDONTWANT have ids in field 1 and pass null, which lets field 1
// fall through to the id branch.
Expected<void> read_ids(ByteView input, const DecodeLimits& limits, uint32_t ids_field, const char* what,
                        std::vector<MessageId>& ids, TopicId* topic) {
  return each_field(input, what, [&](const Field& field) -> Expected<void> {
    if (topic != nullptr && field.number == 1) {
      if (auto ok = expect_bytes(field, "a topic"); !ok) return ok;
      *topic = std::string(as_text(field.bytes));
    } else if (field.number == ids_field) {
      if (auto ok = expect_bytes(field, "a message id"); !ok) return ok;
      // An overlong id is skipped without using up a slot. With a cap of 2 and ids a, overlong, b,
      // c, the result is a and b. The cap counts per entry, not per RPC.
      if (ids.size() < limits.max_ids_per_entry && field.bytes.size() <= limits.max_message_id_bytes) {
        ids.emplace_back(as_text(field.bytes));
      }
    }
    return {};
  });
}

// Fields that do not appear stay unset, which differs from present but empty. If a field is
// repeated, the last value wins.
Expected<Message> decode_message(ByteView input) {
  Message message;
  auto read = each_field(input, "message", [&](const Field& field) -> Expected<void> {
    // Unknown numbers are passed over before the wire type check, so an extension field of another
    // type does not fail the message.
    if (field.number < kFrom || field.number > kKey) return {};
    if (auto ok = expect_bytes(field, "a message field"); !ok) return ok;
    switch (field.number) {
      case kFrom: message.from = bytes_of(field.bytes); break;
      case kData: message.data = bytes_of(field.bytes); break;
      case kSeqno: message.seqno = bytes_of(field.bytes); break;
      case kTopic: message.topic = std::string(as_text(field.bytes)); break;
      case kSignature: message.signature = bytes_of(field.bytes); break;
      case kKey: message.key = bytes_of(field.bytes); break;
      default: break;
    }
    return {};
  });
  if (!read) return failure(read.error());
  return message;
}

// Each entry is parsed completely before its cap is checked, so a malformed entry fails the decode
// even when the list is already full.
Expected<ControlMessage> decode_control(ByteView input, const DecodeLimits& limits) {
  ControlMessage control;
  auto read = each_field(input, "control message", [&](const Field& field) -> Expected<void> {
    if (field.number < kIHave || field.number > kIDontWant) return {};
    if (auto ok = expect_bytes(field, "a control entry"); !ok) return ok;
    switch (field.number) {
      case kIHave: {
        ControlIHave ihave;
        if (auto ok = read_ids(field.bytes, limits, 2, "IHAVE", ihave.message_ids, &ihave.topic); !ok) return ok;
        if (control.ihave.size() < limits.max_control_entries) control.ihave.push_back(std::move(ihave));
        break;
      }
      case kIWant: {
        ControlIWant iwant;
        if (auto ok = read_ids(field.bytes, limits, 1, "IWANT", iwant.message_ids, nullptr); !ok) return ok;
        if (control.iwant.size() < limits.max_control_entries) control.iwant.push_back(std::move(iwant));
        break;
      }
      case kGraft: {
        ControlGraft graft;
        auto ok = each_field(field.bytes, "GRAFT", [&](const Field& inner) -> Expected<void> {
          if (inner.number != 1) return {};
          if (auto typed = expect_bytes(inner, "a topic"); !typed) return typed;
          graft.topic = std::string(as_text(inner.bytes));
          return {};
        });
        if (!ok) return ok;
        if (control.graft.size() < limits.max_control_entries) control.graft.push_back(std::move(graft));
        break;
      }
      case kPrune: {
        ControlPrune prune;
        auto ok = each_field(field.bytes, "PRUNE", [&](const Field& inner) -> Expected<void> {
          if (inner.number == kPruneTopic) {
            if (auto typed = expect_bytes(inner, "a topic"); !typed) return typed;
            prune.topic = std::string(as_text(inner.bytes));
          } else if (inner.number == kPrunePeers) {
            if (auto typed = expect_bytes(inner, "peer exchange"); !typed) return typed;
            PeerInfo info;
            auto peer = each_field(inner.bytes, "peer info", [&](const Field& part) -> Expected<void> {
              if (part.number != kPeerId && part.number != kSignedPeerRecord) return {};
              if (auto typed = expect_bytes(part, "a peer info field"); !typed) return typed;
              if (part.number == kPeerId) {
                info.peer_id = bytes_of(part.bytes);
              } else {
                info.signed_peer_record = bytes_of(part.bytes);
              }
              return {};
            });
            if (!peer) return peer;
            if (prune.peers.size() < limits.max_peers_per_prune) prune.peers.push_back(std::move(info));
          } else if (inner.number == kPruneBackoff) {
            if (inner.type != WireType::Varint) return failure("wrong wire type for a back-off");
            // Kept as received, with no range check here. A missing back-off leaves the optional
            // unset, so consumers can tell it from an explicit 0.
            prune.backoff_seconds = inner.integer;
          }
          return {};
        });
        if (!ok) return ok;
        if (control.prune.size() < limits.max_control_entries) control.prune.push_back(std::move(prune));
        break;
      }
      case kIDontWant: {
        ControlIDontWant idontwant;
        if (auto ok = read_ids(field.bytes, limits, 1, "IDONTWANT", idontwant.message_ids, nullptr); !ok) return ok;
        if (control.idontwant.size() < limits.max_control_entries) control.idontwant.push_back(std::move(idontwant));
        break;
      }
      default:
        break;
    }
    return {};
  });
  if (!read) return failure(read.error());
  return control;
}

void write_ids(Writer& writer, uint32_t number, const std::vector<MessageId>& ids) {
  for (const auto& id : ids) writer.string_field(number, id);
}

}  // namespace

Expected<Rpc> decode_rpc(ByteView bytes, const DecodeLimits& limits) {
  Rpc rpc;
  auto read = each_field(bytes, "RPC", [&](const Field& field) -> Expected<void> {
    if (field.number < kSubscriptions || field.number > kControl) return {};
    if (auto ok = expect_bytes(field, "an RPC entry"); !ok) return ok;
    if (field.number == kSubscriptions) {
      SubOpts options;
      auto ok = each_field(field.bytes, "subscription", [&](const Field& inner) -> Expected<void> {
        if (inner.number == kSubscribe) {
          if (inner.type != WireType::Varint) return failure("wrong wire type for subscribe");
          // Any nonzero varint counts as subscribe.
          options.subscribe = inner.integer != 0;
        } else if (inner.number == kTopicId) {
          if (auto typed = expect_bytes(inner, "a topic"); !typed) return typed;
          options.topic = std::string(as_text(inner.bytes));
        }
        return {};
      });
      if (!ok) return ok;
      if (rpc.subscriptions.size() < limits.max_subscriptions) rpc.subscriptions.push_back(std::move(options));
    } else if (field.number == kPublish) {
      auto message = decode_message(field.bytes);
      if (!message) return failure(message.error());
      if (rpc.messages.size() < limits.max_messages) {
        // Keeps the exact received bytes beside the decoded form, in a shared buffer that can be
        // passed around without copying. Re-encoding the decoded message would lose unknown fields
        // and could change the field order.
        rpc.messages.push_back(ReceivedMessage{std::move(*message), std::make_shared<const Bytes>(bytes_of(field.bytes))});
      }
    } else {
      auto control = decode_control(field.bytes, limits);
      if (!control) return failure(control.error());
      if (!rpc.control) {
        rpc.control = std::move(*control);
      } else {
        // Several control fields merge, as protobuf merges a repeated embedded message.
        auto merge = [](auto& into, auto& from, size_t cap) {
          for (auto& entry : from) {
            // The cap applies to the merged list, not to each control field. With a cap of 5, 4
            // entries held and 3 arriving, one is added and two are dropped.
            if (into.size() >= cap) break;
            into.push_back(std::move(entry));
          }
        };
        merge(rpc.control->ihave, control->ihave, limits.max_control_entries);
        merge(rpc.control->iwant, control->iwant, limits.max_control_entries);
        merge(rpc.control->graft, control->graft, limits.max_control_entries);
        merge(rpc.control->prune, control->prune, limits.max_control_entries);
        merge(rpc.control->idontwant, control->idontwant, limits.max_control_entries);
      }
    }
    return {};
  });
  if (!read) return failure(read.error());
  return rpc;
}

// Writes the set fields in ascending number order. signing_input builds on these bytes, so
// changing the order would make signatures disagree with those of other peers.
Bytes encode_message(const Message& message) {
  Writer writer;
  if (message.from) writer.bytes_field(kFrom, *message.from);
  if (message.data) writer.bytes_field(kData, *message.data);
  if (message.seqno) writer.bytes_field(kSeqno, *message.seqno);
  if (message.topic) writer.string_field(kTopic, *message.topic);
  if (message.signature) writer.bytes_field(kSignature, *message.signature);
  if (message.key) writer.bytes_field(kKey, *message.key);
  return writer.take();
}

// Works on a copy with signature and key removed, since a signature cannot cover itself. What
// remains is source, data, sequence number and topic, behind the fixed libp2p prefix. Signing and
// verifying must both use these exact bytes.
Bytes signing_input(const Message& message) {
  Message unsigned_message = message;
  unsigned_message.signature.reset();
  unsigned_message.key.reset();
  Bytes input = to_bytes("libp2p-pubsub:");
  append(input, encode_message(unsigned_message));
  return input;
}

// Applies no limits, so the caller has to keep the result within the size a peer accepts.
Bytes encode_control(const ControlMessage& control) {
  Writer writer;
  for (const auto& ihave : control.ihave) {
    Writer entry;
    entry.string_field(1, ihave.topic);
    write_ids(entry, 2, ihave.message_ids);
    writer.bytes_field(kIHave, entry.bytes());
  }
  for (const auto& iwant : control.iwant) {
    Writer entry;
    write_ids(entry, 1, iwant.message_ids);
    writer.bytes_field(kIWant, entry.bytes());
  }
  for (const auto& graft : control.graft) {
    Writer entry;
    entry.string_field(1, graft.topic);
    writer.bytes_field(kGraft, entry.bytes());
  }
  for (const auto& prune : control.prune) {
    Writer entry;
    entry.string_field(kPruneTopic, prune.topic);
    for (const auto& peer : prune.peers) {
      Writer info;
      info.bytes_field(kPeerId, peer.peer_id);
      if (peer.signed_peer_record) info.bytes_field(kSignedPeerRecord, *peer.signed_peer_record);
      entry.bytes_field(kPrunePeers, info.bytes());
    }
    // Tests presence, not value, so a back-off of 0 is still handed to the writer.
    if (prune.backoff_seconds) entry.varint_field(kPruneBackoff, *prune.backoff_seconds);
    writer.bytes_field(kPrune, entry.bytes());
  }
  for (const auto& idontwant : control.idontwant) {
    Writer entry;
    write_ids(entry, 1, idontwant.message_ids);
    writer.bytes_field(kIDontWant, entry.bytes());
  }
  return writer.take();
}

// Carries subscriptions and control only; published messages are added through append_message_rpc.
// An empty control message is left out, so without subscriptions either the result has no fields.
Bytes encode_rpc(const std::vector<SubOpts>& subscriptions, const std::optional<ControlMessage>& control) {
  Writer writer;
  for (const auto& options : subscriptions) {
    Writer entry;
    entry.varint_field(kSubscribe, options.subscribe ? 1 : 0);
    entry.string_field(kTopicId, options.topic);
    writer.bytes_field(kSubscriptions, entry.bytes());
  }
  if (control && !control->empty()) writer.bytes_field(kControl, encode_control(*control));
  return writer.take();
}

// Writes the publish field by hand around already encoded bytes, avoiding a Writer's intermediate
// buffer. The tag is (2 << 3) | 2 = 0x12, one byte. A 300-byte message becomes 0x12, the length as
// 0xAC 0x02, then the data: 303 bytes. Publish is repeated, so further calls on the same buffer
// add messages to the same RPC.
void append_message_rpc(Bytes& out, ByteView raw_message) {
  out.push_back(static_cast<uint8_t>((kPublish << 3) | 2));
  varint::encode(raw_message.size(), out);
  append(out, raw_message);
}

// The prefix counts the RPC bytes but not itself, so an RPC of 303 bytes gets 0xAF 0x02 and takes
// 305 in total. `rpc` must not point into `out`, because growing `out` may move its storage.
void append_frame(Bytes& out, ByteView rpc) {
  varint::encode(rpc.size(), out);
  append(out, rpc);
}

}  // namespace p2p::gossipsub

/*
 * Holds the gossip protocol's state and decisions without doing any I/O or reading a clock:
 * callers pass in decoded RPCs and the time, and collect results through the take functions.
 * handle_rpc() applies subscriptions, then messages, then control entries, while heartbeat()
 * repairs meshes, gossips and expires old state. Output is appended as framed bytes to the peer's
 * outbox and the peer is marked dirty, so the caller knows whom to serve. A peer must be added
 * before its RPCs count. mesh_ has an entry for exactly the topics we subscribe to, even when that
 * mesh is empty, and several handlers use this as the test for membership.
 */
#include "p2p/protocols/gossipsub/router.h"

#include <algorithm>

#include "p2p/base/varint.h"
#include "p2p/crypto/peer_record.h"

namespace p2p::gossipsub {

namespace {

template <typename T>
void shuffle(std::vector<T>& items, std::mt19937_64& random) {
  std::shuffle(items.begin(), items.end(), random);
}

// Big-endian, highest byte first: 0x0102 becomes six zero bytes, then 01 and 02.
Bytes seqno_bytes(uint64_t value) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (56 - 8 * i));
  return out;
}

}  // namespace

PeerKind kind_of_protocol(std::string_view protocol) {
  if (protocol == kProtocolV12) return PeerKind::V12;
  if (protocol == kProtocolV11) return PeerKind::V11;
  if (protocol == kProtocolV10) return PeerKind::V10;
  return PeerKind::NotSupported;
}

// Source bytes followed by the sequence number. Messages that carry neither all get the same empty
// id, so a policy without sources needs a different id function.
MessageId default_message_id(const Message& message) {
  MessageId id;
  if (message.from) id.append(as_text(*message.from));
  if (message.seqno) id.append(as_text(*message.seqno));
  return id;
}

// The later members read config_, not the parameter, which has been moved from by then; config_
// must therefore be declared before them. One seed starts both the random generator and the
// sequence numbers.
Router::Router(Config config, PeerId local, std::optional<Ed25519Keypair> signer, uint64_t seed)
    : config_(std::move(config)),
      local_(std::move(local)),
      signer_(std::move(signer)),
      random_(seed),
      next_seqno_(seed),
      cache_(config_.history_length, config_.history_gossip, config_.max_cached_messages, config_.max_cached_bytes),
      seen_(config_.seen_ttl, config_.max_seen_ids),
      score_(config_.score) {}

// ---- peers ----

void Router::add_peer(const PeerId& peer, bool outbound, const std::optional<std::string>& ip, TimePoint now) {
  (void)now;
  // A second add for a known peer changes nothing, so its kind, topics and queued output survive.
  if (peers_.contains(peer)) return;
  PeerState& state = peers_[peer];
  state.outbound = outbound;
  state.ip = ip;
  score_.add_peer(peer);
  if (ip) score_.add_ip(peer, *ip);
  // The new peer learns all our topics in one RPC, which waits in its outbox until a writer takes
  // it.
  if (!subscriptions_.empty()) {
    std::vector<SubOpts> announce;
    for (const auto& topic : subscriptions_) announce.push_back(SubOpts{true, topic});
    send_subscriptions(peer, std::move(announce));
  }
}

void Router::remove_peer(const PeerId& peer, TimePoint now) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  // The peer's own topic list mirrors topic_peers_, so only those topics need a visit. Sets that
  // become empty are removed.
  for (const auto& topic : it->second.topics) {
    auto members = topic_peers_.find(topic);
    if (members != topic_peers_.end()) {
      members->second.erase(peer);
      if (members->second.empty()) topic_peers_.erase(members);
    }
  }
  // Mesh entries stay even when empty, because their presence means that we are subscribed.
  for (auto& [topic, mesh] : mesh_) mesh.erase(peer);
  // A peer that has left is no longer held to its promises. Its back-offs are not touched here, so
  // they still apply if it reconnects before they end.
  for (auto& [id, advertisers] : promises_) advertisers.erase(peer);
  std::erase_if(promises_, [](const auto& entry) { return entry.second.empty(); });
  if (it->second.ip) score_.remove_ip(peer, *it->second.ip);
  score_.remove_peer(peer, now);
  peers_.erase(it);
  dirty_.erase(peer);
}

void Router::set_peer_kind(const PeerId& peer, PeerKind kind, bool negotiated) {
  auto it = peers_.find(peer);
  // NotSupported is final: nothing set later brings the peer back.
  if (it == peers_.end() || it->second.kind == PeerKind::NotSupported) return;
  // A kind already known is replaced only by a negotiated one or by NotSupported. For example,
  // handle_rpc() may assume V10 for a peer, and our own stream then settles on V12 and overrides
  // it, whereas a kind given without the flag would be ignored.
  if (it->second.kind == PeerKind::Unknown || negotiated || kind == PeerKind::NotSupported) it->second.kind = kind;
  if (kind == PeerKind::NotSupported) {
    it->second.outbox = {};
    for (auto& [topic, mesh] : mesh_) mesh.erase(peer);
  }
}

// ---- input ----

void Router::handle_malformed(const PeerId& from, const std::string& reason) {
  rejections_.push_back(Rejection{from, reason});
  ++counters_.rejected;
}

void Router::handle_rpc(const PeerId& from, Rpc rpc, TimePoint now) {
  auto it = peers_.find(from);
  if (it == peers_.end()) return;
  // Below the graylist threshold the whole RPC is ignored, subscriptions included.
  if (score_.score(from, now) < config_.thresholds.graylist) {
    ++counters_.ignored_graylisted;
    return;
  }
  // A peer that speaks to us over meshsub speaks meshsub, whatever our own stream learnt yet.
  if (it->second.kind == PeerKind::Unknown) it->second.kind = PeerKind::V10;

  for (const auto& options : rpc.subscriptions) {
    PeerState& peer = peers_[from];
    if (options.subscribe) {
      // Repeats, topics beyond the per-peer limit and overlong names are skipped silently, so a
      // Subscribed change is reported only when the state really changed.
      if (peer.topics.contains(options.topic) || peer.topics.size() >= config_.max_topics_per_peer ||
          options.topic.size() > config_.max_topic_bytes) {
        continue;
      }
      peer.topics.insert(options.topic);
      topic_peers_[options.topic].insert(from);
      subscription_changes_.push_back(SubscriptionChange{from, options.topic, true});
    } else {
      if (peer.topics.erase(options.topic) == 0) continue;
      auto members = topic_peers_.find(options.topic);
      if (members != topic_peers_.end()) {
        members->second.erase(from);
        if (members->second.empty()) topic_peers_.erase(members);
      }
      auto mesh = mesh_.find(options.topic);
      // Leaving the topic also takes the peer out of our mesh, without a PRUNE in reply. Marking
      // it dirty lets the caller reconsider the connection's keep-alive.
      if (mesh != mesh_.end() && mesh->second.erase(from) > 0) {
        score_.prune(from, options.topic, now);
        mark_dirty(from);
      }
      subscription_changes_.push_back(SubscriptionChange{from, options.topic, false});
    }
  }

  // Messages go before control, so an IHAVE in the same RPC that names a message just accepted
  // finds it in seen_ and triggers no request.
  for (auto& received : rpc.messages) {
    handle_message(from, std::move(received), now);
    // The operator[] below would create a blank entry if the peer were gone.
    if (!peers_.contains(from)) return;
  }

  if (rpc.control) {
    PeerState& peer = peers_[from];
    handle_ihave(from, peer, rpc.control->ihave, now);
    handle_iwant(from, peer, rpc.control->iwant, now);
    handle_graft(from, peer, rpc.control->graft, now);
    handle_prune(from, rpc.control->prune, now);
    handle_idontwant(peer, rpc.control->idontwant, now);
  }
}

// Returns the reason for refusal, or no value when the message is valid. Under StrictNoSign any
// one of the four identity fields is enough to refuse it; otherwise source, sequence number and
// signature are all required.
std::optional<std::string> Router::validate(const Message& message) const {
  if (!message.topic) return "message without a topic";
  if (config_.signature_policy == SignaturePolicy::StrictNoSign) {
    if (message.from || message.seqno || message.signature || message.key) return "message carries a source or a signature";
    return std::nullopt;
  }
  if (!message.from) return "message without a source";
  if (!message.seqno) return "message without a sequence number";
  if (message.seqno->size() != 8) return "message with a malformed sequence number";
  if (!message.signature) return "message without a signature";
  auto source = PeerId::from_bytes(*message.from);
  if (!source) return "message with a malformed source";
  std::optional<PublicKey> key;
  if (message.key) {
    auto carried = PublicKey::from_protobuf(*message.key);
    if (!carried) return "message with a malformed key";
    // The key must hash to the claimed source. Without this check a message could be signed with
    // one peer's key and name another peer as its author.
    if (PeerId::from_public_key(*carried) != *source) return "message key does not match its source";
    key = std::move(*carried);
  } else {
    // Some peer ids contain the public key itself, so the message need not carry it. For any other
    // id a missing key is an error.
    key = source->inlined_public_key();
    if (!key) return "message without a key for its source";
  }
  if (!key->verify(signing_input(message), *message.signature)) return "message with an invalid signature";
  return std::nullopt;
}

void Router::handle_message(const PeerId& from, ReceivedMessage received, TimePoint now) {
  const Message& message = received.message;
  if (!message.topic) {
    rejections_.push_back(Rejection{from, "message without a topic"});
    ++counters_.rejected;
    return;
  }
  const TopicId& topic = *message.topic;
  if (!subscriptions_.contains(topic)) return;  // not ours: neither delivered nor forwarded
  // The limit applies to the encoded bytes as received. It is tested before the id is computed and
  // the signature verified, which cost more.
  if (received.raw->size() > config_.max_transmit_size) {
    rejections_.push_back(Rejection{from, "message over the size limit"});
    score_.reject_message(from, topic);
    ++counters_.rejected;
    return;
  }
  const MessageId id = config_.message_id(message);
  // Only valid messages enter the seen cache, so a known id is a duplicate of a valid message: no
  // need to check its signature again. An invalid copy never blocks the valid one.
  if (seen_.contains(id)) {
    ++counters_.duplicates;
    score_.duplicate_message(from, id, topic, now);
    return;
  }
  if (auto invalid = validate(message)) {
    rejections_.push_back(Rejection{from, *invalid});
    score_.reject_message(from, topic);
    ++counters_.rejected;
    return;
  }
  // From here on, further copies count as duplicates. The promise is cleared for every advertiser,
  // no matter which peer delivered the message.
  seen_.insert(id, now);
  promises_.erase(id);
  // publish() puts its own ids in seen_, so this line is reached only when the id is not, or no
  // longer, there. Such a message is neither cached, scored, delivered nor forwarded.
  if (message.from && *message.from == local_.bytes()) return;  // our own message, come back
  cache_.put(id, topic, received.raw);
  score_.deliver_message(from, id, topic, now);
  ++counters_.delivered;

  // The received bytes are wrapped as they are, not encoded again, and the finished frame is built
  // once for all mesh members. The inner layer is the RPC, the outer one the length prefix.
  Bytes frame_rpc;
  append_message_rpc(frame_rpc, *received.raw);
  Bytes frame;
  append_frame(frame, frame_rpc);

  auto mesh = mesh_.find(topic);
  if (mesh != mesh_.end()) {
    const bool large = received.raw->size() > config_.idontwant_message_size_threshold;
    std::optional<PeerId> origin;
    if (message.from) {
      if (auto parsed = PeerId::from_bytes(*message.from)) origin = std::move(*parsed);
    }
    for (const auto& member : mesh->second) {
      // Neither the peer that sent the message nor its author needs it back.
      if (member == from || (origin && member == *origin)) continue;
      auto peer = peers_.find(member);
      if (peer == peers_.end()) continue;
      // Asks the member not to send us its own copy. This goes into the control queue, which is
      // written ahead of messages, and it is sent even if the member does not want the message
      // from us.
      if (large && peer->second.kind == PeerKind::V12) {
        ControlMessage dont;
        dont.idontwant.push_back(ControlIDontWant{{id}});
        send_control(member, std::move(dont));
      }
      auto unwanted = peer->second.dont_send.find(id);
      // The member asked not to get this id. The mark is used up here, because later copies stop
      // at the seen check and are not forwarded.
      if (unwanted != peer->second.dont_send.end()) {
        peer->second.dont_send.erase(unwanted);
        continue;
      }
      send_message(member, frame);
      ++counters_.forwarded;
    }
  }
  // The move must come last: message and topic are references into received.message and are used
  // up to this point.
  deliveries_.push_back(Delivery{id, from, std::move(received.message)});
}

void Router::handle_ihave(const PeerId& from, PeerState& peer, const std::vector<ControlIHave>& ihaves, TimePoint now) {
  if (ihaves.empty()) return;
  if (score_.score(from, now) < config_.thresholds.gossip) {
    ++counters_.ignored_control;
    return;
  }
  std::vector<MessageId> wanted;
  std::set<MessageId> unique;
  for (const auto& ihave : ihaves) {
    // Both counters run until the next heartbeat resets them. One limits how many IHAVE entries
    // are heeded, the other how many ids we request from this peer.
    if (peer.ihave_heeded >= config_.max_ihave_messages || peer.iwant_asked >= config_.max_ihave_length) {
      ++counters_.ignored_control;
      break;
    }
    ++peer.ihave_heeded;
    if (!mesh_.contains(ihave.topic)) continue;  // gossip about topics we are not in
    for (const auto& id : ihave.message_ids) {
      // Skips ids we already have, and ids whose delivery another request is already tracking. The
      // set removes repeats within this RPC.
      if (seen_.contains(id) || promises_.contains(id)) continue;
      if (unique.insert(id).second) wanted.push_back(id);
    }
  }
  if (wanted.empty()) return;
  // What remains of this peer's allowance. With a limit of 5000 and 4990 already asked, 40 wanted
  // ids are cut to 10, picked at random by the shuffle. The min keeps the unsigned subtraction
  // from wrapping.
  const size_t budget = config_.max_ihave_length - std::min(config_.max_ihave_length, peer.iwant_asked);
  shuffle(wanted, random_);
  if (wanted.size() > budget) wanted.resize(budget);
  if (wanted.empty()) return;
  peer.iwant_asked += wanted.size();
  // One random id of the request is tracked: if it does not come in time, the peer broke a promise.
  std::uniform_int_distribution<size_t> pick(0, wanted.size() - 1);
  promises_[wanted[pick(random_)]][from] = now + config_.iwant_followup_time;
  ControlMessage iwant;
  iwant.iwant.push_back(ControlIWant{std::move(wanted)});
  send_control(from, std::move(iwant));
}

void Router::handle_iwant(const PeerId& from, PeerState& peer, const std::vector<ControlIWant>& iwants, TimePoint now) {
  if (iwants.empty()) return;
  if (score_.score(from, now) < config_.thresholds.gossip) {
    ++counters_.ignored_control;
    return;
  }
  for (const auto& iwant : iwants) {
    for (const auto& id : iwant.message_ids) {
      // Every id asked for counts, whether or not the cache has it, so requests for unknown ids
      // use up the allowance too.
      if (peer.iwant_served >= config_.max_iwant_ids) {
        ++counters_.ignored_control;
        return;
      }
      ++peer.iwant_served;
      auto raw = cache_.get_for_peer(id, from, config_.gossip_retransmission);
      // An id the cache does not hand out is skipped without an answer.
      if (!raw) continue;
      Bytes frame_rpc;
      append_message_rpc(frame_rpc, *raw);
      Bytes frame;
      append_frame(frame, frame_rpc);
      send_message(from, frame);
    }
  }
}

void Router::handle_graft(const PeerId& from, PeerState& peer, const std::vector<ControlGraft>& grafts, TimePoint now) {
  if (grafts.empty()) return;
  ControlMessage refusals;
  // Read once before the loop, so penalties added below do not affect the remaining grafts of this
  // RPC.
  const double peer_score = score_.score(from, now);
  for (const auto& graft : grafts) {
    // Grafts for topics we are not in are ignored, not answered: answering would let a peer make
    // us send a PRUNE per GRAFT.
    auto mesh = mesh_.find(graft.topic);
    if (mesh == mesh_.end()) {
      ++counters_.ignored_control;
      continue;
    }
    // Already a member: nothing to change and nothing to answer.
    if (mesh->second.contains(from)) continue;
    auto topic_backoff = backoff_.find(graft.topic);
    if (topic_backoff != backoff_.end()) {
      auto until = topic_backoff->second.find(from);
      if (until != topic_backoff->second.end() && until->second > now) {
        // Grafting while backing off: a behavioural penalty, twice over when it comes right after
        // the prune; answered with a PRUNE that renews the back-off.
        score_.add_penalty(from, 1);
        // Subtracting the usual back-off from its end gives the time of the prune. With a back-off
        // of 60 s and a threshold of 10 s, a prune at 0 ends at 60: a graft at 5 s is penalised
        // twice, one at 20 s once.
        if (now < until->second - config_.prune_backoff + config_.graft_flood_threshold) score_.add_penalty(from, 1);
        refusals.prune.push_back(make_prune(graft.topic, from, config_.prune_backoff, false, now));
        add_backoff(graft.topic, from, config_.prune_backoff, now);
        continue;
      }
    }
    if (peer_score < 0) {
      // A peer with a negative score is refused without being offered other peers.
      refusals.prune.push_back(make_prune(graft.topic, from, config_.prune_backoff, false, now));
      add_backoff(graft.topic, from, config_.prune_backoff, now);
      continue;
    }
    // A full mesh turns away only peers that connected to us. Outbound peers may push it over the
    // limit, and mesh_maintenance() trims it later.
    if (mesh->second.size() >= config_.mesh_n_high && !peer.outbound) {
      refusals.prune.push_back(make_prune(graft.topic, from, config_.prune_backoff, config_.do_px, now));
      add_backoff(graft.topic, from, config_.prune_backoff, now);
      continue;
    }
    // Acceptance needs no reply. Marking the peer dirty lets the caller turn on keep-alive for it.
    mesh->second.insert(from);
    score_.graft(from, graft.topic, now);
    mark_dirty(from);
  }
  // All refusals of the RPC travel in one control message.
  if (!refusals.prune.empty()) send_control(from, std::move(refusals));
}

void Router::handle_prune(const PeerId& from, const std::vector<ControlPrune>& prunes, TimePoint now) {
  for (const auto& prune : prunes) {
    // A back-off only matters for topics we are in; recording one for any topic named would let a
    // peer grow the back-off table by a thousand entries per RPC.
    auto mesh = mesh_.find(prune.topic);
    if (mesh == mesh_.end()) {
      ++counters_.ignored_control;
      continue;
    }
    if (mesh->second.erase(from) > 0) {
      score_.prune(from, prune.topic, now);
      mark_dirty(from);
    }
    Clock::duration backoff = config_.prune_backoff;
    if (prune.backoff_seconds) {
      // The peer picks this number, so it is capped at 2^30 seconds before the conversion to clock
      // units. In nanoseconds that is about 1.07e18, which fits in 64 signed bits, while a value
      // near 2^64 would overflow. The configured maximum then applies.
      backoff = std::min<Clock::duration>(std::chrono::seconds(std::min<uint64_t>(*prune.backoff_seconds, 1u << 30)),
                                          config_.max_backoff);
    }
    add_backoff(prune.topic, from, backoff, now);
    // Suggested peers are used only if the sender's score reaches accept_px, as they lead to
    // outgoing dials.
    if (!prune.peers.empty() && score_.score(from, now) >= config_.thresholds.accept_px) handle_px(prune.peers);
  }
}

void Router::handle_px(const std::vector<PeerInfo>& peers) {
  size_t taken = 0;
  for (const auto& info : peers) {
    if (taken >= config_.prune_peers) break;
    if (!info.signed_peer_record) continue;  // without a record there is no address to dial
    auto record = open_signed_peer_record(*info.signed_peer_record);
    // The record must open, name the same peer as the entry that carries it, and not be our own.
    if (!record || record->peer.bytes() != info.peer_id || record->peer == local_) continue;
    if (peers_.contains(record->peer) || record->addresses.empty()) continue;
    dial_requests_.push_back(DialRequest{record->peer, record->addresses});
    // Only usable entries count towards the limit, so skipped ones do not crowd out later ones.
    ++taken;
  }
}

void Router::handle_idontwant(PeerState& peer, const std::vector<ControlIDontWant>& idontwants, TimePoint now) {
  for (const auto& idontwant : idontwants) {
    for (const auto& id : idontwant.message_ids) {
      if (peer.idontwant_heeded >= config_.max_idontwant_ids) {
        ++counters_.ignored_control;
        return;
      }
      ++peer.idontwant_heeded;
      // emplace keeps the first time for a repeated id, so repeating the hint does not extend its
      // life. heartbeat() removes it after idontwant_ttl.
      peer.dont_send.emplace(id, now);
    }
  }
}

// ---- mesh ----

void Router::add_backoff(const TopicId& topic, const PeerId& peer, Clock::duration backoff, TimePoint now) {
  // A back-off can only grow. If one has 40 s left, a new one of 10 s changes nothing, while one
  // of 60 s replaces it. A new entry starts at the clock's epoch, so the max picks the new time.
  TimePoint& until = backoff_[topic][peer];
  until = std::max(until, now + backoff);
}

bool Router::is_backing_off(const TopicId& topic, const PeerId& peer, TimePoint now) const {
  auto topic_backoff = backoff_.find(topic);
  if (topic_backoff == backoff_.end()) return false;
  auto until = topic_backoff->second.find(peer);
  return until != topic_backoff->second.end() && until->second > now;
}

ControlPrune Router::make_prune(const TopicId& topic, const PeerId& to, Clock::duration backoff, bool px, TimePoint now) {
  ControlPrune prune;
  prune.topic = topic;
  // Sent in whole seconds, with any fraction cut off.
  prune.backoff_seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(backoff).count());
  auto to_peer = peers_.find(to);
  // Other peers are offered only when the caller wants it, the receiver is known and not V10, and
  // its score is not negative.
  if (px && to_peer != peers_.end() && to_peer->second.kind != PeerKind::V10 && score_.score(to, now) >= 0) {
    std::vector<PeerId> exchange;
    auto members = topic_peers_.find(topic);
    if (members != topic_peers_.end()) {
      for (const auto& member : members->second) {
        // Leaves out the receiver itself and peers we score below zero. The shuffle that follows
        // makes the cut to prune_peers a random choice.
        if (member != to && score_.score(member, now) >= 0) exchange.push_back(member);
      }
    }
    shuffle(exchange, random_);
    if (exchange.size() > config_.prune_peers) exchange.resize(config_.prune_peers);
    for (const auto& member : exchange) prune.peers.push_back(PeerInfo{member.bytes(), std::nullopt});
  }
  return prune;
}

// Does not check whether the peer is suitable; callers take their picks from candidates().
// Membership and score change at once, without waiting for an answer, and a peer that refuses
// replies with a PRUNE.
void Router::graft_peer(const TopicId& topic, const PeerId& peer, TimePoint now) {
  mesh_[topic].insert(peer);
  score_.graft(peer, topic, now);
  ControlMessage graft;
  graft.graft.push_back(ControlGraft{topic});
  send_control(peer, std::move(graft));
}

// Removes the peer from the mesh set, so a caller must not be iterating over that set. The
// back-off is recorded on our side as well, which keeps candidates() from offering the peer again
// too soon.
void Router::prune_peer(const TopicId& topic, const PeerId& peer, Clock::duration backoff, bool px, TimePoint now) {
  auto mesh = mesh_.find(topic);
  if (mesh != mesh_.end()) mesh->second.erase(peer);
  score_.prune(peer, topic, now);
  ControlMessage prune;
  prune.prune.push_back(make_prune(topic, peer, backoff, px, now));
  send_control(peer, std::move(prune));
  add_backoff(topic, peer, backoff, now);
}

// Subscribers of the topic that could join its mesh: able to take part, not yet members, not
// backing off, and accepted by the caller's extra test. The result is shuffled, so a caller that
// cuts it to size gets a random sample.
std::vector<PeerId> Router::candidates(const TopicId& topic, TimePoint now,
                                       const std::function<bool(const PeerId&, const PeerState&)>& also) {
  std::vector<PeerId> found;
  auto members = topic_peers_.find(topic);
  if (members == topic_peers_.end()) return found;
  auto mesh = mesh_.find(topic);
  for (const auto& member : members->second) {
    auto peer = peers_.find(member);
    if (peer == peers_.end() || !supports_mesh(peer->second)) continue;
    if (mesh != mesh_.end() && mesh->second.contains(member)) continue;
    if (is_backing_off(topic, member, now)) continue;
    if (!also(member, peer->second)) continue;
    found.push_back(member);
  }
  shuffle(found, random_);
  return found;
}

void Router::mesh_maintenance(const TopicId& topic, TimePoint now) {
  // The reference follows the changes made by prune_peer() and graft_peer(), so each later step
  // sees the size left by the one before. Negative peers go first, so their places can be refilled
  // in the same beat.
  std::set<PeerId>& mesh = mesh_[topic];
  // Peers with a negative score leave.
  std::vector<PeerId> negative;
  // Collected first and pruned afterwards, because prune_peer() erases from the set being walked.
  for (const auto& member : mesh) {
    if (score_.score(member, now) < 0) negative.push_back(member);
  }
  for (const auto& member : negative) prune_peer(topic, member, config_.prune_backoff, false, now);

  auto non_negative = [&](const PeerId& id, const PeerState&) { return score_.score(id, now) >= 0; };
  if (mesh.size() < config_.mesh_n_low) {
    auto chosen = candidates(topic, now, non_negative);
    // Fills up to mesh_n, not just to the lower bound: with a bound of 5 and a target of 6, a mesh
    // of 3 asks for 3 more. The unsigned subtraction relies on mesh_n_low not exceeding mesh_n.
    const size_t want = config_.mesh_n - mesh.size();
    if (chosen.size() > want) chosen.resize(want);
    for (const auto& peer : chosen) graft_peer(topic, peer, now);
  }

  if (mesh.size() > config_.mesh_n_high) {
    // Keep the best D_score by score, the rest of D at random, with at least D_out outbound.
    std::vector<PeerId> members(mesh.begin(), mesh.end());
    shuffle(members, random_);
    // The stable sort keeps the shuffled order among equal scores, so ties are broken at random.
    std::stable_sort(members.begin(), members.end(),
                     [&](const PeerId& a, const PeerId& b) { return score_.score(a, now) > score_.score(b, now); });
    // For example, with 14 members, an upper bound of 12, a target of 6 and retain_scores of 4,
    // the 4 best stay, 2 of the other 10 are drawn at random, and 8 are pruned.
    std::vector<PeerId> kept(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(std::min(config_.retain_scores, members.size())));
    std::vector<PeerId> rest(members.begin() + static_cast<std::ptrdiff_t>(kept.size()), members.end());
    shuffle(rest, random_);
    for (const auto& member : rest) {
      if (kept.size() >= config_.mesh_n) break;
      kept.push_back(member);
    }
    auto is_outbound = [&](const PeerId& id) {
      auto peer = peers_.find(id);
      return peer != peers_.end() && peer->second.outbound;
    };
    size_t outbound = static_cast<size_t>(std::count_if(kept.begin(), kept.end(), is_outbound));
    if (outbound < config_.mesh_outbound_min) {
      std::vector<PeerId> spare_outbound;
      // Outbound members that did not make the cut, available to replace inbound ones.
      for (const auto& member : members) {
        if (is_outbound(member) && std::find(kept.begin(), kept.end(), member) == kept.end()) spare_outbound.push_back(member);
      }
      // Replace the lowest-ranked inbound picks, from the end, keeping the best-scored ones.
      for (auto it = kept.rbegin(); it != kept.rend() && outbound < config_.mesh_outbound_min && !spare_outbound.empty(); ++it) {
        if (is_outbound(*it)) continue;
        *it = spare_outbound.back();
        spare_outbound.pop_back();
        ++outbound;
      }
    }
    const std::set<PeerId> keep(kept.begin(), kept.end());
    std::vector<PeerId> removed;
    for (const auto& member : mesh) {
      if (!keep.contains(member)) removed.push_back(member);
    }
    for (const auto& member : removed) prune_peer(topic, member, config_.prune_backoff, config_.do_px, now);
  }

  // A mesh can be large enough and still lack outbound members. This adds only the missing number
  // and removes nobody, so the mesh may end up above mesh_n.
  if (mesh.size() >= config_.mesh_n_low) {
    size_t outbound = 0;
    for (const auto& member : mesh) {
      auto peer = peers_.find(member);
      if (peer != peers_.end() && peer->second.outbound) ++outbound;
    }
    if (outbound < config_.mesh_outbound_min) {
      auto chosen = candidates(topic, now, [&](const PeerId& id, const PeerState& state) {
        return state.outbound && score_.score(id, now) >= 0;
      });
      const size_t want = config_.mesh_outbound_min - outbound;
      if (chosen.size() > want) chosen.resize(want);
      for (const auto& peer : chosen) graft_peer(topic, peer, now);
    }
  }

  // Runs on every opportunistic_graft_ticks-th beat; zero turns it off and also avoids a division
  // by zero.
  if (config_.opportunistic_graft_ticks > 0 && heartbeat_ticks_ % config_.opportunistic_graft_ticks == 0 && mesh.size() > 1) {
    std::vector<double> scores;
    for (const auto& member : mesh) scores.push_back(score_.score(member, now));
    std::sort(scores.begin(), scores.end());
    // With an even count this is the upper of the two middle values: scores 0, 1, 3 and 8 give 3.
    const double median = scores[scores.size() / 2];
    if (median < config_.thresholds.opportunistic_graft) {
      // Only peers that score above the median are added, to lift a poor mesh. Nobody is removed
      // for them; a later pass trims the mesh if it grows too large.
      auto chosen = candidates(topic, now, [&](const PeerId& id, const PeerState&) { return score_.score(id, now) > median; });
      if (chosen.size() > config_.opportunistic_graft_peers) chosen.resize(config_.opportunistic_graft_peers);
      for (const auto& peer : chosen) graft_peer(topic, peer, now);
    }
  }
}

void Router::emit_gossip(TimePoint now) {
  for (const auto& [topic, mesh] : mesh_) {
    std::vector<MessageId> ids = cache_.gossip_ids(topic);
    if (ids.empty()) continue;
    auto chosen = candidates(topic, now, [&](const PeerId& id, const PeerState&) {
      return score_.score(id, now) >= config_.thresholds.gossip;
    });
    // Backed-off peers still get gossip: only the mesh and low scores exclude.
    auto members = topic_peers_.find(topic);
    if (members != topic_peers_.end()) {
      for (const auto& member : members->second) {
        auto peer = peers_.find(member);
        if (peer == peers_.end() || !supports_mesh(peer->second) || mesh.contains(member)) continue;
        // candidates() has already covered the peers that are not backing off, so taking only the
        // others here keeps the list free of repeats.
        if (!is_backing_off(topic, member, now)) continue;
        if (score_.score(member, now) >= config_.thresholds.gossip) chosen.push_back(member);
      }
    }
    // With gossip_lazy 6 and a factor of 0.25, 40 eligible peers give a target of 10, while 12
    // give 3 and are raised to 6.
    const size_t target = std::max(config_.gossip_lazy,
                                   static_cast<size_t>(config_.gossip_factor * static_cast<double>(chosen.size())));
    shuffle(chosen, random_);
    if (chosen.size() > target) chosen.resize(target);
    for (const auto& peer : chosen) {
      // Each peer gets its own copy, so when the list is too long, different peers are told about
      // different random parts of it.
      std::vector<MessageId> advertised = ids;
      if (advertised.size() > config_.max_ihave_length) {
        shuffle(advertised, random_);
        advertised.resize(config_.max_ihave_length);
      }
      ControlMessage ihave;
      ihave.ihave.push_back(ControlIHave{topic, std::move(advertised)});
      send_control(peer, std::move(ihave));
    }
  }
}

// The order matters. Scores are refreshed and broken promises penalised before the meshes are
// judged, so both count in this beat. Gossip follows mesh repair, so that fresh mesh members are
// left out, and the cache shifts only after its ids have been advertised.
void Router::heartbeat(TimePoint now) {
  ++heartbeat_ticks_;
  score_.refresh(now);

  // Back-offs end one slack after their time, so that a peer's graft right at the end is not early.
  const auto slack = config_.heartbeat_interval * config_.backoff_slack;
  for (auto topic = backoff_.begin(); topic != backoff_.end();) {
    std::erase_if(topic->second, [&](const auto& entry) { return entry.second + slack <= now; });
    topic = topic->second.empty() ? backoff_.erase(topic) : std::next(topic);
  }

  // Starts a new allowance for each peer; the control handlers count against these until the next
  // beat.
  for (auto& [id, peer] : peers_) {
    peer.ihave_heeded = 0;
    peer.iwant_asked = 0;
    peer.iwant_served = 0;
    peer.idontwant_heeded = 0;
    std::erase_if(peer.dont_send, [&](const auto& entry) { return entry.second + config_.idontwant_ttl <= now; });
  }

  // Broken promises: the advertised message never came.
  for (auto it = promises_.begin(); it != promises_.end();) {
    for (auto advertiser = it->second.begin(); advertiser != it->second.end();) {
      if (advertiser->second <= now) {
        // One penalty for each overdue pair of id and advertiser, after which the pair is dropped
        // and cannot count twice.
        score_.add_penalty(advertiser->first, 1);
        advertiser = it->second.erase(advertiser);
      } else {
        ++advertiser;
      }
    }
    it = it->second.empty() ? promises_.erase(it) : std::next(it);
  }

  for (const auto& topic : subscriptions_) mesh_maintenance(topic, now);
  emit_gossip(now);
  cache_.shift();
  seen_.expire(now);
}

// ---- local calls ----

bool Router::subscribe(const TopicId& topic, TimePoint now) {
  if (!subscriptions_.insert(topic).second) return false;
  // Queued before any GRAFT below, so a peer reads about our subscription first.
  for (const auto& [id, peer] : peers_) {
    if (peer.kind != PeerKind::NotSupported) send_subscriptions(id, {SubOpts{true, topic}});
  }
  // Creates the entry even if no peer can be grafted yet. Without it, incoming GRAFT, PRUNE and
  // IHAVE entries for the topic would be ignored.
  mesh_[topic];
  auto chosen = candidates(topic, now, [&](const PeerId& id, const PeerState&) { return score_.score(id, now) >= 0; });
  if (chosen.size() > config_.mesh_n) chosen.resize(config_.mesh_n);
  for (const auto& peer : chosen) graft_peer(topic, peer, now);
  return true;
}

bool Router::unsubscribe(const TopicId& topic, TimePoint now) {
  if (subscriptions_.erase(topic) == 0) return false;
  for (const auto& [id, peer] : peers_) {
    if (peer.kind != PeerKind::NotSupported) send_subscriptions(id, {SubOpts{false, topic}});
  }
  auto mesh = mesh_.find(topic);
  if (mesh != mesh_.end()) {
    // Works on a copy, since prune_peer() erases from the set. The mesh entry itself is removed
    // last.
    const std::vector<PeerId> members(mesh->second.begin(), mesh->second.end());
    for (const auto& member : members) prune_peer(topic, member, config_.unsubscribe_backoff, false, now);
    mesh_.erase(topic);
  }
  return true;
}

// Sends to all suitable subscribers of the topic, not only to mesh members, and needs no
// subscription of our own. The message is not delivered locally.
Expected<MessageId> Router::publish(const TopicId& topic, ByteView data, TimePoint now) {
  Message message;
  message.data = Bytes(data.begin(), data.end());
  message.topic = topic;
  if (config_.signature_policy == SignaturePolicy::StrictSign) {
    if (!signer_) return failure("publishing needs a signing key");
    message.from = local_.bytes();
    // Source and sequence number are set before signing, as signing_input() is computed from the
    // message. Raising the number each time gives repeated data a new default id.
    message.seqno = seqno_bytes(++next_seqno_);
    const auto signature = signer_->sign(signing_input(message));
    message.signature = Bytes(signature.begin(), signature.end());
  }
  auto raw = std::make_shared<const Bytes>(encode_message(message));
  // Measured after encoding, so that signature and source count, and before the id is recorded, so
  // an oversized message leaves no entry in seen_ or the cache.
  if (raw->size() > config_.max_transmit_size) return failure("MessageTooLarge");
  const MessageId id = config_.message_id(message);
  // Fails when the id is already known, for instance when the id function depends only on content
  // and the same data is published twice.
  if (!seen_.insert(id, now)) return failure("Duplicate");
  cache_.put(id, topic, raw);
  Bytes frame_rpc;
  append_message_rpc(frame_rpc, *raw);
  Bytes frame;
  append_frame(frame, frame_rpc);
  size_t sent = 0;
  auto members = topic_peers_.find(topic);
  if (members != topic_peers_.end()) {
    for (const auto& member : members->second) {
      auto peer = peers_.find(member);
      if (peer == peers_.end() || !supports_mesh(peer->second)) continue;
      if (score_.score(member, now) < config_.thresholds.publish) continue;
      send_message(member, frame);
      ++sent;
    }
  }
  if (sent == 0) return failure("InsufficientPeers");
  return id;
}

// ---- output ----

void Router::send_control(const PeerId& peer, ControlMessage control) {
  // Gossip and "don't send" hints only save traffic: losing them costs nothing but that.
  const bool droppable = control.iwant.empty() && control.graft.empty() && control.prune.empty();
  queue_control(peer, encode_rpc({}, control), droppable);
}

// Not droppable: a lost announcement would leave the peer with a wrong view of our topics.
void Router::send_subscriptions(const PeerId& peer, std::vector<SubOpts> subscriptions) {
  queue_control(peer, encode_rpc(subscriptions, std::nullopt), false);
}

void Router::queue_control(const PeerId& peer, const Bytes& rpc, bool droppable) {
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.kind == PeerKind::NotSupported || it->second.disconnecting) return;
  Bytes& queue = it->second.outbox.priority;
  // Reserves the longest possible length prefix, as append_frame() adds one to the RPC.
  if (queue.size() + rpc.size() + varint::kMaxBytes > config_.max_control_queue_bytes) {
    // A peer that does not read loses its hints, and then the connection, not our memory.
    if (droppable) {
      ++counters_.dropped_control;
      return;
    }
    ++counters_.dropped_peers;
    // From now on both send paths ignore this peer, so the disconnect is requested only once and
    // the freed outbox stays empty.
    it->second.disconnecting = true;
    it->second.outbox = {};
    disconnects_.push_back(peer);
    return;
  }
  append_frame(queue, rpc);
  mark_dirty(peer);
}

// Expects bytes that are already framed, unlike queue_control(), so one frame can serve many
// peers.
void Router::send_message(const PeerId& peer, const Bytes& frame) {
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.kind == PeerKind::NotSupported || it->second.disconnecting) return;
  if (it->second.outbox.normal.size() + frame.size() > config_.max_send_queue_bytes) {
    ++counters_.dropped_sends;  // a peer that does not read loses messages, not our memory
    return;
  }
  append(it->second.outbox.normal, frame);
  mark_dirty(peer);
}

Router::Outbox Router::take_output(const PeerId& peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return {};
  // Leaves an empty outbox behind. The queue limits therefore cover only what no writer has taken
  // yet.
  return std::exchange(it->second.outbox, {});
}

size_t Router::queued_bytes() const {
  size_t total = 0;
  for (const auto& [id, peer] : peers_) total += peer.outbox.priority.size() + peer.outbox.normal.size();
  return total;
}

size_t Router::queued_control_bytes(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? 0 : it->second.outbox.priority.size();
}

// Each peer appears once however often it was marked, and the marks are cleared.
std::vector<PeerId> Router::take_dirty() {
  std::vector<PeerId> dirty(dirty_.begin(), dirty_.end());
  dirty_.clear();
  return dirty;
}

// Looks across all topics, so a peer pruned from one mesh still counts while it belongs to
// another.
bool Router::in_any_mesh(const PeerId& peer) const {
  return std::any_of(mesh_.begin(), mesh_.end(), [&](const auto& entry) { return entry.second.contains(peer); });
}

std::vector<PeerId> Router::mesh_peers(const TopicId& topic) const {
  auto mesh = mesh_.find(topic);
  // An empty result can mean either that we are not subscribed or that the mesh has no members.
  if (mesh == mesh_.end()) return {};
  return {mesh->second.begin(), mesh->second.end()};
}

std::vector<PeerId> Router::topic_peers(const TopicId& topic) const {
  auto members = topic_peers_.find(topic);
  if (members == topic_peers_.end()) return {};
  return {members->second.begin(), members->second.end()};
}

size_t Router::pending_promises() const {
  size_t count = 0;
  // Counts pairs of id and advertiser, so an id awaited from two peers counts twice.
  for (const auto& [id, advertisers] : promises_) count += advertisers.size();
  return count;
}

}  // namespace p2p::gossipsub

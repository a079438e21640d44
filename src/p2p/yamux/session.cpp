/*
 * Implements the Yamux protocol as a state machine without any I/O. receive() parses incoming
 * bytes, updates the streams and records events, while frames to send are appended to one output
 * buffer that the owner takes and writes. Flow control runs both ways: write() spends the credit
 * the peer granted, and read() grants new credit as the application consumes data. A protocol
 * violation fails the whole session with a go-away, whereas trouble confined to one stream only
 * resets that stream. A stream's entry lives until its owner calls release(), and longer if the
 * peer has yet to finish.
 */
#include "p2p/yamux/session.h"

#include <algorithm>
#include <cstring>

namespace p2p::yamux {

// Writes the 12 bytes in network order: version, type, two of flags, four of stream id, four of
// length. A length of 258 ends up as 00 00 01 02.
void encode_header(const Header& header, Bytes& out) {
  const uint8_t bytes[kHeaderSize] = {
      header.version,
      static_cast<uint8_t>(header.type),
      static_cast<uint8_t>(header.flags >> 8),
      static_cast<uint8_t>(header.flags),
      static_cast<uint8_t>(header.stream_id >> 24),
      static_cast<uint8_t>(header.stream_id >> 16),
      static_cast<uint8_t>(header.stream_id >> 8),
      static_cast<uint8_t>(header.stream_id),
      static_cast<uint8_t>(header.length >> 24),
      static_cast<uint8_t>(header.length >> 16),
      static_cast<uint8_t>(header.length >> 8),
      static_cast<uint8_t>(header.length),
  };
  out.insert(out.end(), bytes, bytes + kHeaderSize);
}

// Needs 12 readable bytes. The type is cast unchecked, so receive() must reject unknown values
// before using it.
Header decode_header(const uint8_t* bytes) {
  auto u32 = [](const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  };
  Header header;
  header.version = bytes[0];
  header.type = static_cast<FrameType>(bytes[1]);
  header.flags = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
  header.stream_id = u32(bytes + 4);
  header.length = u32(bytes + 8);
  return header;
}

// Each side numbers its streams with its own parity, 1, 3, 5 for the client and 2, 4, 6 for the
// other, so ids chosen at the same time cannot collide.
Session::Session(Role role, Config config)
    : role_(role), config_(config), next_id_(role == Role::Client ? 1 : 2) {}

// For a client, id 4 belongs to the peer and id 7 to itself. Stream 0 never gets here, as
// receive() rejects it first.
bool Session::is_remote_id(uint32_t id) const {
  const bool odd = (id % 2) == 1;
  return role_ == Role::Client ? !odd : odd;
}

Session::Stream* Session::find(uint32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}
const Session::Stream* Session::find(uint32_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

// The first failure wins. The go-away is queued even though failed_ is already set, unless one was
// sent earlier; afterwards the session sends and parses nothing more.
void Session::fail(std::string why, GoAwayCode code) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(why);
  if (!local_go_away_) {
    local_go_away_ = true;
    emit_frame(FrameType::GoAway, 0, 0, static_cast<uint32_t>(code));
  }
}

void Session::emit_frame(FrameType type, uint16_t flags, uint32_t id, uint32_t length, ByteView body) {
  encode_header(Header{0, type, flags, id, length}, output_);
  append(output_, body);
}

// The first frame we send on a stream carries SYN if we opened it or ACK if the peer did, and
// later ones carry neither. Calling this marks the flag as sent, so the result must go into a
// frame.
uint16_t Session::opening_flags(Stream& stream) {
  if (stream.acknowledged) return 0;
  stream.acknowledged = true;
  return stream.opened_locally ? flag::kSyn : flag::kAck;
}

void Session::receive(ByteView data) {
  // Frames are read straight from `data`; a data frame's body goes to its stream piece by piece as
  // it arrives, so only a cut header (under 12 bytes) is ever kept between calls.
  size_t consumed = 0;
  while (!failed_) {
    // A frame with no body also passes through here, with nothing to take, so its flags are
    // applied even when the input is used up.
    if (frame_) {
      const size_t take = std::min(frame_->body_left, data.size() - consumed);
      // Bodies that are not to be delivered are still counted off, which keeps the parser aligned
      // with the next header.
      if (take > 0 && frame_->deliver) deliver_body(frame_->header.stream_id, data.subspan(consumed, take));
      consumed += take;
      frame_->body_left -= take;
      if (frame_->body_left > 0) break;
      const FrameInProgress done = *frame_;
      // Cleared before the flags are applied, so the next round starts with a header.
      frame_.reset();
      if (done.apply_flags) end_stream_frame(done.header);
      continue;
    }
    Header header;
    if (!input_.empty()) {
      // Completes a header cut by the previous call: with 5 bytes kept, it takes up to 7 more.
      const size_t take = std::min(kHeaderSize - input_.size(), data.size() - consumed);
      append(input_, data.subspan(consumed, take));
      consumed += take;
      if (input_.size() < kHeaderSize) break;
      header = decode_header(input_.data());
      input_.clear();
    } else if (data.size() - consumed < kHeaderSize) {
      append(input_, data.subspan(consumed));
      break;
    } else {
      header = decode_header(data.data() + consumed);
      consumed += kHeaderSize;
    }
    if (header.version != 0) {
      fail("yamux frame of unknown version " + std::to_string(header.version));
      break;
    }
    if (static_cast<uint8_t>(header.type) > 3) {
      fail("yamux frame of unknown type " + std::to_string(static_cast<int>(header.type)));
      break;
    }
    // A data frame can never be larger than the biggest window we grant.
    if (header.type == FrameType::Data && header.length > config_.max_stream_window) {
      fail("yamux data frame larger than any window");
      break;
    }
    if (header.type == FrameType::Ping || header.type == FrameType::GoAway) {
      handle_frame(header);
      continue;
    }
    if (header.stream_id == 0) {
      fail("yamux stream frame on stream 0");
      break;
    }
    FrameInProgress frame = begin_stream_frame(header);
    // Only data frames have a body. In a window update the length is credit, and treating it as a
    // body would swallow the frames that follow.
    frame.body_left = header.type == FrameType::Data ? header.length : 0;
    frame_ = frame;
  }
  // Parsing cannot resume after a failure, so partial input is dropped.
  if (failed_) {
    input_.clear();
    frame_.reset();
  }
}

void Session::handle_frame(const Header& header) {
  if (header.type == FrameType::Ping) {
    if (header.stream_id != 0) return fail("yamux ping on a stream");
    // The reply returns the ping's value unchanged in the length field. A ping with neither flag
    // is ignored.
    if ((header.flags & flag::kSyn) != 0) {
      emit_frame(FrameType::Ping, flag::kAck, 0, header.length);
    } else if ((header.flags & flag::kAck) != 0) {
      events_.push_back({Event::Kind::PingAnswered, 0, header.length});
    }
    return;
  }
  if (header.stream_id != 0) return fail("yamux go-away on a stream");
  // Only the first go-away raises an event; repeats change nothing.
  if (!remote_go_away_) {
    remote_go_away_ = true;
    events_.push_back({Event::Kind::GoAway, 0, header.length});
  }
}

// Checks a frame when its header is in and decides what happens to the rest. The defaults neither
// deliver the body nor apply the closing flags, so an early return makes receive() skip over the
// frame.
Session::FrameInProgress Session::begin_stream_frame(const Header& header) {
  FrameInProgress frame{header};
  const uint32_t id = header.stream_id;
  Stream* stream = find(id);
  if ((header.flags & flag::kSyn) != 0) {
    if (stream != nullptr) {
      fail("yamux stream id " + std::to_string(id) + " opened twice");
      return frame;
    }
    if (!is_remote_id(id)) {
      fail("yamux stream id " + std::to_string(id) + " of the wrong parity");
      return frame;
    }
    // Two limits apply: one on active streams, and one on all entries, including finished ones
    // whose owners have not let go. With max_streams at 100, the entry limit is 400.
    if (local_go_away_ || active_streams() >= config_.max_streams || streams_.size() >= 4 * config_.max_streams) {
      emit_frame(FrameType::WindowUpdate, flag::kRst, id, 0);  // refuse this stream alone
      return frame;
    }
    stream = &streams_[id];
    events_.push_back({Event::Kind::StreamOpened, id, 0});
  }
  if (stream == nullptr) return frame;  // a stream that is gone: late frames are dropped
  if ((header.flags & flag::kAck) != 0) stream->acknowledged = true;

  if (header.type == FrameType::WindowUpdate) {
    // Added in 64 bits so that an overflow shows: 4294967295 plus 1 would wrap to 0 in 32 bits.
    const uint64_t grown = static_cast<uint64_t>(stream->send_window) + header.length;
    if (grown > UINT32_MAX) {
      fail("yamux send window overflow");
      return frame;
    }
    stream->send_window = static_cast<uint32_t>(grown);
    if (header.length > 0) events_.push_back({Event::Kind::Writable, id, 0});
  } else if (header.length > 0) {
    // The whole frame counts against the window as soon as its header is in.
    if (header.length > stream->receive_window) {
      fail("yamux peer sent past the window of stream " + std::to_string(id));
      return frame;
    }
    // The check above keeps this subtraction from wrapping.
    stream->receive_window -= header.length;
    // Remembers that the sender nearly used up its credit, for example fewer than 64 left of a
    // target of 256. maybe_grow_window() acts on it at a later read.
    if (stream->receive_window < stream->window_target / 4) stream->window_was_short = true;
    if (stream->released) {
      // nobody will read it any more
    } else if (stream->read_closed || stream->reset) {
      // Data after the peer's own FIN, or after a reset: the stream is broken, the session is not.
      if (!stream->reset) {
        stream->reset = true;
        emit_frame(FrameType::WindowUpdate, flag::kRst, id, 0);
        events_.push_back({Event::Kind::StreamReset, id, 0});
      }
      return frame;
    } else {
      frame.deliver = true;
    }
  }
  frame.apply_flags = true;
  return frame;
}

// Keeps buffered equal to the received size minus read_offset, which read() relies on. Each piece
// raises its own Readable event, so a reader need not wait for the whole frame.
void Session::deliver_body(uint32_t id, ByteView piece) {
  Stream* stream = find(id);
  // The owner may have reset or let go of the stream while the frame was arriving.
  if (stream == nullptr || stream->released || stream->reset) return;
  // Everything stored has been read, so the buffer starts over at the front.
  if (stream->read_offset == stream->received.size()) {
    stream->received.clear();
    stream->read_offset = 0;
  } else if (stream->read_offset > 0 && stream->received.size() + piece.size() > stream->received.capacity()) {
    // Move the unread rest to the front rather than grow the buffer.
    stream->received.erase(stream->received.begin(),
                           stream->received.begin() + static_cast<std::ptrdiff_t>(stream->read_offset));
    stream->read_offset = 0;
  }
  append(stream->received, piece);
  stream->buffered += piece.size();
  events_.push_back({Event::Kind::Readable, id, 0});
}

// Runs after the frame's body is in, so a FIN sent with data closes the read side only once that
// data is queued.
void Session::end_stream_frame(const Header& header) {
  const uint32_t id = header.stream_id;
  Stream* stream = find(id);
  if (stream == nullptr) return;
  if ((header.flags & flag::kRst) != 0) {
    // The owner has already let go and was waiting only for the peer to finish, so the entry can
    // go now.
    if (stream->released) return forget(id);
    if (!stream->reset) {
      // Unlike a local reset(), this keeps the received bytes, so the reader can still drain them.
      stream->reset = true;
      stream->write_closed = true;
      events_.push_back({Event::Kind::StreamReset, id, 0});
    }
    return;
  }
  if ((header.flags & flag::kFin) != 0 && !stream->read_closed) {
    if (stream->released) return forget(id);
    stream->read_closed = true;
    events_.push_back({Event::Kind::ReadClosed, id, 0});
  }
}

size_t Session::active_streams() const {
  // Streams already reset or finished both ways are only waiting for their owners to let go.
  return static_cast<size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& entry) {
    const Stream& stream = entry.second;
    return !stream.reset && !stream.released && !(stream.read_closed && stream.write_closed);
  }));
}

std::optional<uint32_t> Session::open_stream() {
  // After a go-away from either side no new streams are opened, while existing ones continue.
  if (failed_ || remote_go_away_ || local_go_away_ || active_streams() >= config_.max_streams) return std::nullopt;
  // Stops before the id counter wraps, which would reuse ids: 4294967295 plus 2 gives 1.
  if (next_id_ > UINT32_MAX - 2) return std::nullopt;
  const uint32_t id = next_id_;
  next_id_ += 2;
  Stream& stream = streams_[id];
  stream.opened_locally = true;
  // Announce the stream at once (a window update with SYN), so the peer learns of it even before we
  // write, and grow its window if our target is larger.
  emit_frame(FrameType::WindowUpdate, opening_flags(stream), id, 0);
  return id;
}

// Queues as much as the send window allows and returns that count, which may be 0; the caller
// retries the rest after a Writable event. With 100 bytes, a window of 70 and a frame limit of 32,
// it emits frames of 32, 32 and 6 and returns 70.
size_t Session::write(uint32_t id, ByteView data) {
  Stream* stream = find(id);
  if (failed_ || stream == nullptr || stream->write_closed || stream->reset) return 0;
  size_t taken = 0;
  while (taken < data.size() && stream->send_window > 0) {
    // The frame limit must be above zero, or a chunk would be empty and the loop would not
    // advance.
    const size_t chunk = std::min<size_t>({data.size() - taken, stream->send_window, config_.max_frame_payload});
    emit_frame(FrameType::Data, opening_flags(*stream), id, static_cast<uint32_t>(chunk), data.subspan(taken, chunk));
    stream->send_window -= static_cast<uint32_t>(chunk);
    taken += chunk;
  }
  return taken;
}

// A result of 0 can mean nothing buffered, an unknown stream or an empty target, so callers use
// is_reset() and read_closed() to tell an end from a pause.
size_t Session::read(uint32_t id, std::span<uint8_t> into) {
  Stream* stream = find(id);
  if (stream == nullptr) return 0;
  const size_t copied = std::min(into.size(), stream->buffered);
  if (copied == 0) return 0;
  std::memcpy(into.data(), stream->received.data() + stream->read_offset, copied);
  stream->read_offset += copied;
  stream->buffered -= copied;
  if (stream->buffered == 0) {
    stream->received.clear();
    stream->read_offset = 0;
  }
  // Reading is what frees window space, so this is where new credit is considered.
  maybe_grow_window(id, *stream);
  return copied;
}

void Session::maybe_grow_window(uint32_t id, Stream& stream) {
  if (failed_ || stream.read_closed || stream.reset) return;
  // A stream whose sender ran short of credit while its reader kept up earns a larger window, within
  // the session's budget: the window, not the reader, was what held it back.
  if (stream.window_was_short && stream.buffered < stream.window_target / 2 &&
      stream.window_target < config_.max_stream_window) {
    stream.window_was_short = false;
    // Doubles the target up to the maximum: going from 256 to 512 takes 256 from the session's
    // growth budget. If the budget cannot cover it, the target stays as it is.
    const uint32_t grown = std::min(stream.window_target * 2, config_.max_stream_window);
    const size_t extra = grown - stream.window_target;
    if (window_growth_ + extra <= config_.max_window_growth) {
      window_growth_ += extra;
      stream.window_target = grown;
    }
  }
  // Unread bytes count as used window, so a reader that falls behind does not earn the peer more
  // credit.
  const uint64_t outstanding = static_cast<uint64_t>(stream.receive_window) + stream.buffered;
  if (outstanding >= stream.window_target) return;
  const uint32_t delta = static_cast<uint32_t>(stream.window_target - outstanding);
  // With a target of 256, an outstanding total of 120 gives a delta of 136 and an update is sent;
  // a total of 140 gives 116, below half, and nothing is sent yet.
  if (delta < stream.window_target / 2) return;  // batch small updates
  stream.receive_window += delta;
  emit_frame(FrameType::WindowUpdate, opening_flags(stream), id, delta);
}

size_t Session::readable(uint32_t id) const {
  const Stream* stream = find(id);
  return stream == nullptr ? 0 : stream->buffered;
}

size_t Session::send_window(uint32_t id) const {
  const Stream* stream = find(id);
  return stream == nullptr || stream->write_closed || stream->reset ? 0 : stream->send_window;
}

// An unknown id counts as closed, and in is_reset() as reset, so a caller that still holds a
// removed id stops instead of waiting.
bool Session::read_closed(uint32_t id) const {
  const Stream* stream = find(id);
  return stream == nullptr || stream->read_closed || stream->reset;
}

bool Session::write_closed(uint32_t id) const {
  const Stream* stream = find(id);
  return stream == nullptr || stream->write_closed || stream->reset;
}

bool Session::is_reset(uint32_t id) const {
  const Stream* stream = find(id);
  return stream == nullptr || stream->reset;
}

// Accepts a peer's stream with an empty window update. Nothing is sent if an earlier frame already
// carried the ACK.
void Session::acknowledge(uint32_t id) {
  Stream* stream = find(id);
  if (failed_ || stream == nullptr || stream->acknowledged || stream->reset) return;
  emit_frame(FrameType::WindowUpdate, opening_flags(*stream), id, 0);
}

void Session::close_write(uint32_t id) {
  Stream* stream = find(id);
  if (failed_ || stream == nullptr || stream->write_closed || stream->reset) return;
  stream->write_closed = true;
  // The FIN may be the first frame on the stream, so it takes the opening flag along.
  emit_frame(FrameType::WindowUpdate, static_cast<uint16_t>(opening_flags(*stream) | flag::kFin), id, 0);
}

// Drops unread data and tells the peer, unless the session has failed. No event is raised, so the
// caller has to wake its own waiters.
void Session::reset(uint32_t id) {
  Stream* stream = find(id);
  if (stream == nullptr || stream->reset) return;
  stream->reset = true;
  stream->write_closed = true;
  // Swapping with an empty buffer gives the memory back, which clear() would not do.
  Bytes().swap(stream->received);
  stream->read_offset = 0;
  stream->buffered = 0;
  if (!failed_) emit_frame(FrameType::WindowUpdate, static_cast<uint16_t>(opening_flags(*stream) | flag::kRst), id, 0);
}

// Called when the owner lets go of the stream, after which it will neither read nor write it.
void Session::release(uint32_t id) {
  Stream* stream = find(id);
  if (stream == nullptr || stream->released) return;
  // We have sent our FIN but the peer has not finished. The entry stays, without its buffer, until
  // the peer's FIN or RST lets end_stream_frame() remove it; a reset here could cost the peer data
  // we had already sent.
  if (!stream->reset && stream->write_closed && !stream->read_closed && !failed_) {
    stream->released = true;
    Bytes().swap(stream->received);
    stream->read_offset = 0;
    stream->buffered = 0;
    return;
  }
  // A stream that is still open for writing is reset, so that the peer does not go on using it.
  if (!stream->reset && !(stream->read_closed && stream->write_closed)) reset(id);
  forget(id);
}

void Session::forget(uint32_t id) {
  Stream* stream = find(id);
  if (stream == nullptr) return;
  // Returns what this stream took from the shared growth budget, so other streams can grow.
  if (stream->window_target > kInitialWindow) window_growth_ -= stream->window_target - kInitialWindow;
  streams_.erase(id);
}

void Session::ping(uint32_t opaque) {
  if (!failed_) emit_frame(FrameType::Ping, flag::kSyn, 0, opaque);
}

// Announces that no more streams are accepted: begin_stream_frame() refuses new ones from now on.
// It is sent at most once.
void Session::go_away(GoAwayCode code) {
  if (failed_ || local_go_away_) return;
  local_go_away_ = true;
  emit_frame(FrameType::GoAway, 0, 0, static_cast<uint32_t>(code));
}

}  // namespace p2p::yamux

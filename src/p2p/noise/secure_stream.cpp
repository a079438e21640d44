/*
 * Turns a raw byte stream into an encrypted one. handshake() lets the state machine decide who
 * writes next until it completes, then hands the raw stream, one cipher per direction and the
 * decoder to a SecureStream. Incoming bytes go into the decoder, are decrypted where they lie, and
 * are then copied out or lent as a view; outgoing data is cut into chunks and sealed into one
 * reused buffer. Both read methods share the decoder, the receiving cipher and the stashed
 * plaintext, so they can be mixed but must not overlap.
 */
#include "p2p/noise/secure_stream.h"

#include <algorithm>
#include <cstring>

namespace p2p::noise {
namespace {
// Reads start small (most connections carry little) and grow up to this while they come back full.
constexpr size_t kMaxReadChunk = 256 * 1024;
}  // namespace

// `leftover` may already hold transport messages that arrived together with the last handshake
// message; dropping them would lose data and put the receiving nonce out of step with the peer.
SecureStream::SecureStream(std::unique_ptr<ByteStream> inner, CipherState sender, CipherState receiver,
                           FrameDecoder leftover)
    : inner_(std::move(inner)),
      sender_(std::move(sender), TransportCipher::Direction::Seal),
      receiver_(std::move(receiver), TransportCipher::Direction::Open),
      decoder_(std::move(leftover)) {}

Task<size_t> SecureStream::read_from_source(std::span<uint8_t> into) {
  while (true) {
    // The rest of a message too big for an earlier caller goes out before a newer frame is opened,
    // which keeps the bytes in order.
    if (plaintext_offset_ < plaintext_.size()) {
      const size_t take = std::min(into.size(), plaintext_.size() - plaintext_offset_);
      std::memcpy(into.data(), plaintext_.data() + plaintext_offset_, take);
      plaintext_offset_ += take;
      co_return take;
    }
    if (auto frame = decoder_.next()) {
      if (auto ok = receiver_.open_in_place(*frame); !ok) throw StreamError(ok.error());
      // Cannot wrap: open_in_place() has refused anything shorter than the tag.
      const size_t length = frame->size() - kTagSize;
      // Returning 0 here would look like the end of the stream.
      if (length == 0) continue;
      if (length <= into.size()) {
        std::memcpy(into.data(), frame->data(), length);
        co_return length;
      }
      // The frame is only a view that the next decoder call invalidates, so the plaintext is kept
      // here. A 1000-byte message read through 400-byte spans comes out as 400, 400 and 200.
      plaintext_.assign(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(length));
      plaintext_offset_ = 0;
      continue;
    }
    const size_t n = co_await inner_->read_some(decoder_.prepare(read_chunk_));
    decoder_.commit(n);
    if (n == read_chunk_ && read_chunk_ < kMaxReadChunk) read_chunk_ *= 2;
    if (n == 0) {
      // The stream may end only between messages; unread bytes here are part of a frame that will
      // not be finished.
      if (decoder_.buffered() > 0) throw StreamError("stream ended inside a Noise message");
      co_return 0;
    }
  }
}

Task<ByteView> SecureStream::read_message() {
  while (true) {
    if (plaintext_offset_ < plaintext_.size()) {
      const ByteView rest = ByteView(plaintext_).subspan(plaintext_offset_);
      // Only the offset moves: the bytes stay in plaintext_, so the returned view remains valid
      // until a later read replaces them.
      plaintext_offset_ = plaintext_.size();
      co_return rest;
    }
    if (auto frame = decoder_.next()) {
      if (auto ok = receiver_.open_in_place(*frame); !ok) throw StreamError(ok.error());
      const size_t length = frame->size() - kTagSize;
      if (length == 0) continue;
      co_return ByteView(frame->data(), length);
    }
    // Read straight into the decoder: no copy between the socket and the decryption.
    const size_t n = co_await inner_->read_some(decoder_.prepare(read_chunk_));
    decoder_.commit(n);
    if (n == read_chunk_ && read_chunk_ < kMaxReadChunk) read_chunk_ *= 2;
    if (n == 0) {
      if (decoder_.buffered() > 0) throw StreamError("stream ended inside a Noise message");
      co_return ByteView();
    }
  }
}

Task<void> SecureStream::write(ByteView data) {
  // Sealed and sent a few frames at a time, so the peer decrypts one slice while we seal the next.
  constexpr size_t kSlice = 4 * kMaxPlaintext;
  // Empty data enters the loop once, gets zero frames and leaves at the break below, so nothing is
  // sent for it.
  for (size_t slice = 0; slice < data.size() || (data.empty() && slice == 0); slice += kSlice) {
    const ByteView part = data.subspan(slice, std::min(kSlice, data.size() - slice));
    // Rounds up: 100000 bytes need 2 frames (65519 and 34481 bytes), so the buffer is 100000 + 2 *
    // 18 = 100036 bytes.
    const size_t frames = (part.size() + kMaxPlaintext - 1) / kMaxPlaintext;
    write_buffer_.resize(part.size() + frames * (2 + kTagSize));
    uint8_t* out = write_buffer_.data();
    for (size_t offset = 0; offset < part.size(); offset += kMaxPlaintext) {
      const size_t chunk = std::min(kMaxPlaintext, part.size() - offset);
      // The prefix counts the tag too; a full chunk gives 65519 + 16 = 65535, the most two bytes
      // can hold.
      out[0] = static_cast<uint8_t>((chunk + kTagSize) >> 8);
      out[1] = static_cast<uint8_t>((chunk + kTagSize) & 0xff);
      if (auto ok = sender_.seal(part.subspan(offset, chunk), out + 2); !ok) throw StreamError(ok.error());
      out += 2 + chunk + kTagSize;
    }
    if (write_buffer_.empty()) break;
    co_await inner_->write(write_buffer_);
  }
}

Task<void> SecureStream::close_write() { co_await inner_->close_write(); }

void SecureStream::reset() { inner_->reset(); }

Task<Secured> handshake(std::unique_ptr<ByteStream> raw, Handshake::Role role,
                        std::shared_ptr<const Credentials> credentials, std::vector<std::string> muxers,
                        std::optional<PeerId> expected_peer) {
  Handshake state(role, std::move(credentials), std::move(muxers), std::move(expected_peer));
  FrameDecoder decoder;
  Bytes buffer(4096);
  while (!state.complete()) {
    if (state.wants_to_write()) {
      auto message = state.write_message();
      if (!message) throw StreamError(message.error());
      Bytes framed;
      append_frame(*message, framed);
      co_await raw->write(framed);
      continue;
    }
    std::optional<std::span<uint8_t>> frame;
    // One read can bring several messages or part of one, so the decoder is asked before the
    // stream is.
    while (!(frame = decoder.next())) {
      const size_t n = co_await raw->read_some(buffer);
      if (n == 0) throw StreamError("stream ended during the Noise handshake");
      decoder.feed(ByteView(buffer.data(), n));
    }
    if (auto ok = state.read_message(*frame); !ok) throw StreamError(ok.error());
  }
  Secured secured;
  secured.remote = state.remote();
  secured.stream = std::make_unique<SecureStream>(std::move(raw), state.take_sender(), state.take_receiver(), std::move(decoder));
  co_return secured;
}

}  // namespace p2p::noise

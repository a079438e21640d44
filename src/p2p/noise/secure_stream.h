#pragma once
// A Noise transport channel over a raw stream, and the handshake that makes one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/io/byte_stream.h"
#include "p2p/noise/handshake.h"
#include "p2p/noise/transport_cipher.h"

namespace p2p::noise {

class SecureStream : public ByteStream {
 public:
  SecureStream(std::unique_ptr<ByteStream> inner, CipherState sender, CipherState receiver, FrameDecoder leftover);

  // The next decrypted message as a view into the channel's buffer, valid until the next read; empty
  // at the end of the stream. Saves the copy of read_some for readers that can take whole messages.
  Task<ByteView> read_message();

  Task<void> write(ByteView data) override;
  Task<void> close_write() override;
  void reset() override;

 protected:
  Task<size_t> read_from_source(std::span<uint8_t> into) override;

 private:
  std::unique_ptr<ByteStream> inner_;
  TransportCipher sender_;
  TransportCipher receiver_;
  FrameDecoder decoder_;
  Bytes plaintext_;
  size_t plaintext_offset_ = 0;
  Bytes write_buffer_;
  size_t read_chunk_ = 16 * 1024;  // grows while reads come back full
};

struct Secured {
  std::unique_ptr<SecureStream> stream;
  RemoteIdentity remote;
};

// Runs the XX handshake on `raw` (after "/noise" was agreed). Throws StreamError on failure.
Task<Secured> handshake(std::unique_ptr<ByteStream> raw, Handshake::Role role,
                        std::shared_ptr<const Credentials> credentials, std::vector<std::string> muxers,
                        std::optional<PeerId> expected_peer);

}  // namespace p2p::noise

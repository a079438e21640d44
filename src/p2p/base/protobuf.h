#pragma once
// A minimal protocol-buffers codec: enough for the stack's messages (keys, Noise payloads, identify,
// and the protocols built on top). Fields are read in wire order; unknown fields are skipped, groups
// are refused, and every length is checked against the input.
#include <cstdint>
#include <string_view>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"

namespace p2p::protobuf {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

struct Field {
  uint32_t number = 0;
  WireType type = WireType::Varint;
  uint64_t integer = 0;  // Varint, Fixed64, Fixed32
  ByteView bytes;        // LengthDelimited
};

class Reader {
 public:
  explicit Reader(ByteView input) : input_(input) {}
  // The next field, or nothing at the end of the input; a Failure for a malformed one (after which
  // the reader stays failed).
  Expected<bool> next(Field& field);

 private:
  ByteView input_;
  size_t offset_ = 0;
  bool failed_ = false;
};

class Writer {
 public:
  void varint_field(uint32_t number, uint64_t value);
  void bytes_field(uint32_t number, ByteView value);
  void string_field(uint32_t number, std::string_view value) { bytes_field(number, as_bytes(value)); }
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void tag(uint32_t number, WireType type);
  Bytes out_;
};

}  // namespace p2p::protobuf

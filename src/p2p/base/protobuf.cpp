/*
 * Reads and writes protobuf messages field by field. Reader moves offset_ through the input, each
 * successful step taking a key and then the value its wire type calls for; byte fields are views
 * into the input, which must outlive them. Writer appends to out_ until take moves the buffer out.
 * A malformed field sets failed_, so a caller cannot resume in the middle of it.
 */
#include "p2p/base/protobuf.h"

#include "p2p/base/varint.h"

namespace p2p::protobuf {

// Two tests are needed on the result: first whether it holds a value at all, then the value
// itself, true for a filled `field` and false at the end of the input.
Expected<bool> Reader::next(Field& field) {
  if (failed_) return failure("malformed protobuf message");
  if (offset_ == input_.size()) return false;
  auto fail_here = [this](const char* why) -> Expected<bool> {
    failed_ = true;
    return failure(why);
  };
  const varint::Decoded key = varint::decode(input_.subspan(offset_));
  if (key.status != varint::Status::Ok) return fail_here("malformed protobuf field key");
  offset_ += key.length;
  // The low three bits are the wire type and the rest the number: key 0x12 is field 2, type 2. The
  // upper limit is protobuf's own and makes the cast to 32 bits lossless.
  const uint64_t number = key.value >> 3;
  if (number == 0 || number > 0x1fffffff) return fail_here("invalid protobuf field number");
  // Callers reuse one Field, and the fixed-width cases OR into `integer`, so old bits must be
  // cleared first.
  field = Field{};
  field.number = static_cast<uint32_t>(number);
  const uint64_t type = key.value & 7;
  const size_t left = input_.size() - offset_;
  switch (type) {
    case 0: {
      const varint::Decoded value = varint::decode(input_.subspan(offset_));
      // Protobuf varints may run to ten bytes (negative int32/int64); the stack never sends those, but
      // a nine-byte limit would refuse a valid message with a negative field, so read them here.
      if (value.status == varint::Status::Ok) {
        field.type = WireType::Varint;
        field.integer = value.value;
        offset_ += value.length;
        return true;
      }
      // An int64 of -1 is nine bytes ff and a final 01, which lands on bit 63. This path also
      // takes padded encodings such as 80 00, which varint::decode refuses.
      uint64_t wide = 0;
      size_t i = 0;
      for (; i < left && i < 10; ++i) {
        const uint8_t byte = input_[offset_ + i];
        wide |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) break;
      }
      // Either value means the loop ran out without finding a byte whose top bit is clear.
      if (i == left || i == 10) return fail_here("truncated protobuf varint");
      field.type = WireType::Varint;
      field.integer = wide;
      offset_ += i + 1;
      return true;
    }
    case 1:
      if (left < 8) return fail_here("truncated protobuf fixed64");
      field.type = WireType::Fixed64;
      // Fixed-width values are little-endian, so byte i supplies the bits from 8 * i up.
      for (size_t i = 0; i < 8; ++i) field.integer |= static_cast<uint64_t>(input_[offset_ + i]) << (8 * i);
      offset_ += 8;
      return true;
    case 2: {
      const varint::Decoded length = varint::decode(input_.subspan(offset_));
      if (length.status != varint::Status::Ok) return fail_here("malformed protobuf length");
      offset_ += length.length;
      // Comparing with what is left, rather than adding the length to offset_, rules out overflow.
      if (length.value > input_.size() - offset_) return fail_here("truncated protobuf field");
      field.type = WireType::LengthDelimited;
      field.bytes = input_.subspan(offset_, static_cast<size_t>(length.value));
      offset_ += static_cast<size_t>(length.value);
      return true;
    }
    case 5:
      if (left < 4) return fail_here("truncated protobuf fixed32");
      field.type = WireType::Fixed32;
      for (size_t i = 0; i < 4; ++i) field.integer |= static_cast<uint64_t>(input_[offset_ + i]) << (8 * i);
      offset_ += 4;
      return true;
    default:
      return fail_here("unsupported protobuf wire type");
  }
}

void Writer::tag(uint32_t number, WireType type) {
  // Field 2 with LengthDelimited gives (2 << 3) | 2 = 18, the key byte 0x12.
  varint::encode((static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(type), out_);
}

void Writer::varint_field(uint32_t number, uint64_t value) {
  tag(number, WireType::Varint);
  varint::encode(value, out_);
}

void Writer::bytes_field(uint32_t number, ByteView value) {
  tag(number, WireType::LengthDelimited);
  varint::encode(value.size(), out_);
  append(out_, value);
}

}  // namespace p2p::protobuf

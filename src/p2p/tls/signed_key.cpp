/*
 * Encodes and strictly decodes the two-field DER structure that ties a host key to a certificate
 * key, and cuts the signed part out of a certificate. Decoding rests on take(), which reads one
 * element from the front of a view and moves the view past it, so consecutive calls walk through
 * sibling fields. The views it returns point into the caller's bytes; decode_signed_key() copies
 * them out, while to_be_signed() passes a view back.
 */
#include "p2p/tls/signed_key.h"

namespace p2p::tls {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;
constexpr size_t kMaxExtension = 16 * 1024;

// Lengths under 0x80 take one byte. Longer ones are collected lowest byte first and written in
// reverse: 300 gives digits 2C, 01 and the output 82 01 2C.
void put_length(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t digits[sizeof(size_t)];
  size_t count = 0;
  for (size_t rest = length; rest > 0; rest >>= 8) digits[count++] = static_cast<uint8_t>(rest & 0xff);
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count > 0) out.push_back(digits[--count]);
}

void put(Bytes& out, uint8_t tag, ByteView value) {
  out.push_back(tag);
  put_length(out, value.size());
  append(out, value);
}

// One element of `tag` at the front of `input`: its contents (or, with `whole`, the element with its
// header), and `input` moved past it.
Expected<ByteView> take(ByteView& input, uint8_t tag, bool whole = false) {
  if (input.size() < 2) return failure("truncated DER element");
  if (input[0] != tag) return failure("unexpected DER element");
  size_t length = input[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t digits = length & 0x7f;
    // Zero digits would be the indefinite form, which DER forbids. Three digits reach just under
    // 16 MiB, so the shifts below cannot overflow.
    if (digits == 0 || digits > 3) return failure("unsupported DER length");
    if (input.size() < 2 + digits) return failure("truncated DER length");
    length = 0;
    for (size_t i = 0; i < digits; ++i) length = (length << 8) | input[2 + i];
    // Each length has one accepted spelling: 81 7F fails because 127 fits the short form, and 82
    // 00 FF fails because 255 needs one digit, not two.
    if (length < 0x80 || (digits >= 2 && length < (size_t{1} << (8 * (digits - 1))))) return failure("non-minimal DER length");
    header += digits;
  }
  // The checks above ensure that header is no larger than the input, so this subtraction cannot
  // wrap.
  if (input.size() - header < length) return failure("DER element longer than its input");
  ByteView contents = whole ? input.subspan(0, header + length) : input.subspan(header, length);
  input = input.subspan(header + length);
  return contents;
}

}  // namespace

Bytes encode_signed_key(const SignedKey& key) {
  Bytes inner;
  put(inner, kOctetString, key.public_key);
  put(inner, kOctetString, key.signature);
  Bytes out;
  put(out, kSequence, inner);
  return out;
}

Expected<SignedKey> decode_signed_key(ByteView der) {
  if (der.size() > kMaxExtension) return failure("libp2p key extension too long");
  ByteView rest = der;
  auto sequence = take(rest, kSequence);
  if (!sequence) return failure(sequence.error());
  if (!rest.empty()) return failure("data after the libp2p key extension");
  ByteView fields = *sequence;
  auto public_key = take(fields, kOctetString);
  if (!public_key) return failure(public_key.error());
  auto signature = take(fields, kOctetString);
  if (!signature) return failure(signature.error());
  if (!fields.empty()) return failure("extra fields in the libp2p key extension");
  return SignedKey{Bytes(public_key->begin(), public_key->end()), Bytes(signature->begin(), signature->end())};
}

Bytes signed_key_message(ByteView subject_public_key_info) {
  Bytes message = to_bytes(kSignaturePrefix);
  append(message, subject_public_key_info);
  return message;
}

// The result points into `certificate`, whose bytes must outlive it. The header is kept because
// the signature covers the element's tag and length too.
Expected<ByteView> to_be_signed(ByteView certificate) {
  ByteView rest = certificate;
  auto outer = take(rest, kSequence);
  if (!outer) return failure(outer.error());
  ByteView fields = *outer;
  return take(fields, kSequence, true);
}

}  // namespace p2p::tls

#pragma once
// The text encodings of multiformats: base58btc (peer ids) and lower-case base32 without padding (the
// CID form of peer ids, certificate hashes), and multibase prefixes over them.
#include <optional>
#include <string>
#include <string_view>

#include "p2p/base/bytes.h"

namespace p2p::multibase {

std::string base58_encode(ByteView bytes);
// nullopt for a character outside the alphabet or text longer than `max_length`.
std::optional<Bytes> base58_decode(std::string_view text, size_t max_length = 256);

std::string base32_encode(ByteView bytes);  // RFC 4648 alphabet, lower case, no padding
std::optional<Bytes> base32_decode(std::string_view text);  // either case, no padding

// Multibase text: a one-character prefix naming the base ('z' base58btc, 'b' base32, 'B' upper
// base32, 'u' base64url, 'm' base64), then the encoded bytes.
std::optional<Bytes> decode(std::string_view text);
std::string encode_base32(ByteView bytes);     // "b" + base32
std::string encode_base64url(ByteView bytes);  // "u" + base64url without padding

}  // namespace p2p::multibase

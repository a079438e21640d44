#pragma once
// The libp2p public-key extension of a TLS certificate (OID 1.3.6.1.4.1.53594.1.1): the DER
// SignedKey ::= SEQUENCE { publicKey OCTET STRING, signature OCTET STRING }, where publicKey is the
// protobuf form of the host key and signature is the host key's signature of
// "libp2p-tls-handshake:" followed by the certificate key's SubjectPublicKeyInfo. No I/O: the few DER
// shapes the libp2p TLS checks need.
#include <string_view>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"

namespace p2p::tls {

inline constexpr const char* kExtensionOid = "1.3.6.1.4.1.53594.1.1";
inline constexpr std::string_view kSignaturePrefix = "libp2p-tls-handshake:";
inline constexpr std::string_view kAlpn = "libp2p";

struct SignedKey {
  Bytes public_key;  // protobuf PublicKey
  Bytes signature;
};

Bytes encode_signed_key(const SignedKey& key);
// Strict DER: definite minimal lengths, nothing after the sequence, at most 16 KiB in all.
Expected<SignedKey> decode_signed_key(ByteView der);

// What the host key signs for a certificate whose key is `subject_public_key_info` (DER).
Bytes signed_key_message(ByteView subject_public_key_info);

// The signed part of a DER certificate (its tbsCertificate element, header included): what a
// self-signature is checked against.
Expected<ByteView> to_be_signed(ByteView certificate);

}  // namespace p2p::tls

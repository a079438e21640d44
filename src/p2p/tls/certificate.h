#pragma once
// libp2p TLS certificates (on GnuTLS): each side presents one self-signed X.509 certificate made with
// a key of its own (ECDSA P-256 here), carrying the host key and the host key's signature of the
// certificate key in the libp2p public-key extension. The peer's certificate is checked in full:
// one certificate, valid now, a good self-signature, no critical extension we do not know, and the
// extension's signature by a key type this stack verifies.
#include <chrono>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"

namespace p2p::tls {

struct CertifiedKey {
  Bytes certificate;  // DER
  Bytes private_key;  // DER PKCS#8 of the certificate's own key (never the host key)
};

// A fresh certificate for `identity`, valid from an hour ago for a hundred years.
Expected<CertifiedKey> make_certificate(const Ed25519Keypair& identity);

// The host key a peer's certificate (DER) proves, or why it is refused.
Expected<PublicKey> verify_certificate(ByteView der, std::chrono::system_clock::time_point now);

}  // namespace p2p::tls

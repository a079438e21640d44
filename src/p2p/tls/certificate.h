#pragma once
// libp2p TLS certificates (on GnuTLS): each side presents one self-signed X.509 certificate made with
// a key of its own (Ed25519, or ECDSA P-256 for peers that cannot verify Ed25519), carrying the host
// key and the host key's signature of the certificate key in the libp2p public-key extension. The
// peer's certificate is checked in full: one certificate, valid now, a good self-signature, no
// critical extension we do not know, and the extension's signature by a key type this stack verifies.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"

namespace p2p::tls {

struct CertifiedKey {
  Bytes certificate;  // DER
  Bytes private_key;  // DER PKCS#8 of the certificate's own key (never the host key)
};

enum class CertificateKey { Ed25519, EcdsaP256 };

// A fresh certificate for `identity` with a new key of `kind`, valid from an hour ago for a hundred years.
Expected<CertifiedKey> make_certificate(const Ed25519Keypair& identity, CertificateKey kind = CertificateKey::Ed25519);

// The host key a peer's certificate (DER) proves, or why it is refused.
Expected<PublicKey> verify_certificate(ByteView der, std::chrono::system_clock::time_point now);

// verify_certificate() that remembers the certificates it accepted. A peer keeps its certificate for
// many connections, and what the signatures prove depends on the certificate's bytes alone: an exact
// copy of an accepted certificate skips the signature checks, while its validity period is checked
// at every use. (The TLS handshake still proves, each time, that the peer holds the certificate key.)
class CertificateVerifier {
 public:
  explicit CertificateVerifier(size_t capacity = 256) : capacity_(capacity) {}
  // Larger certificates are verified in full every time (ours and the usual peers' are under 1 KiB).
  static constexpr size_t kMaxRemembered = 4096;
  Expected<PublicKey> verify(ByteView der, std::chrono::system_clock::time_point now);

 private:
  struct Accepted {
    PublicKey host_key;
    time_t not_before;
    time_t not_after;
    uint64_t last_use;
  };
  size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, Accepted, std::less<>> accepted_;  // by the certificate's DER bytes
  uint64_t uses_ = 0;
};

}  // namespace p2p::tls

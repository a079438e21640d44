/*
 * Makes and checks self-signed X.509 certificates that carry a libp2p host key in an extension.
 * The maker generates a separate certificate key and has the host identity sign that key's
 * SubjectPublicKeyInfo; the checker rebuilds the same message from the certificate and verifies
 * the host's signature over it. Both sides read the key through one helper, so they sign and
 * verify the same encoding. The checker returns the host key only after the validity period, the
 * extensions, the self-signature and the host's signature have passed. A mutex-guarded cache keyed
 * by the whole certificate spares repeated signature checks, but the validity period is tested
 * again on each hit.
 */
#include "p2p/tls/certificate.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "p2p/tls/signed_key.h"

namespace p2p::tls {
namespace {

struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
struct PrivkeyDeleter {
  void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};
struct PubkeyDeleter {
  void operator()(gnutls_pubkey_st* key) const { gnutls_pubkey_deinit(key); }
};
using Crt = std::unique_ptr<gnutls_x509_crt_int, CrtDeleter>;
using Privkey = std::unique_ptr<gnutls_x509_privkey_int, PrivkeyDeleter>;
using Pubkey = std::unique_ptr<gnutls_pubkey_st, PubkeyDeleter>;

// A datum GnuTLS allocated, copied out and freed.
Bytes take_datum(gnutls_datum_t& datum) {
  // The bytes are copied before the free, and the pointer is cleared so that the caller's datum
  // does not dangle.
  Bytes bytes(datum.data, datum.data + datum.size);
  gnutls_free(datum.data);
  datum.data = nullptr;
  return bytes;
}

std::string gnutls_failure(const char* what, int code) { return std::string(what) + ": " + gnutls_strerror(code); }

// Exports the certificate's public key as DER, algorithm identifier included. This is the input to
// `signed_key_message` in both making and verifying, so a change here would make the two disagree
// with certificates already issued.
Expected<Bytes> subject_public_key_info(gnutls_x509_crt_t crt) {
  gnutls_pubkey_t raw = nullptr;
  if (int rc = gnutls_pubkey_init(&raw); rc < 0) return failure(gnutls_failure("public key", rc));
  // Owned from here on, so the early returns below free the handle.
  Pubkey pubkey(raw);
  if (int rc = gnutls_pubkey_import_x509(raw, crt, 0); rc < 0) return failure(gnutls_failure("certificate key", rc));
  gnutls_datum_t der{};
  if (int rc = gnutls_pubkey_export2(raw, GNUTLS_X509_FMT_DER, &der); rc < 0) {
    return failure(gnutls_failure("certificate key", rc));
  }
  return take_datum(der);
}

// Extensions whose meaning GnuTLS or we know; any other critical extension refuses a certificate.
bool understood(std::string_view oid) {
  return oid == kExtensionOid || oid == "2.5.29.19" /* basic constraints */ || oid == "2.5.29.15" /* key usage */ ||
         oid == "2.5.29.37" /* extended key usage */ || oid == "2.5.29.17" /* subject alternative name */;
}

// Verifies the certificate's signature with the public key inside the same certificate, over the
// signed part cut from the received bytes rather than a re-encoding. It proves possession of the
// certificate key only; the link to the host key is checked separately in `verify_in_full`.
Expected<void> check_self_signature(gnutls_x509_crt_t crt, ByteView der) {
  auto signed_part = to_be_signed(der);
  if (!signed_part) return failure("the certificate is not well-formed DER: " + signed_part.error());
  const int algorithm = gnutls_x509_crt_get_signature_algorithm(crt);
  // Room for a signature of up to 1024 bytes, which an 8192-bit RSA key fills exactly (8192 / 8).
  // A longer one makes the read fail and the certificate is refused.
  std::array<char, 1024> signature{};
  size_t signature_size = signature.size();
  if (algorithm < 0 || gnutls_x509_crt_get_signature(crt, signature.data(), &signature_size) < 0) {
    return failure("the certificate's signature is unreadable");
  }
  gnutls_pubkey_t raw = nullptr;
  if (int rc = gnutls_pubkey_init(&raw); rc < 0) return failure(gnutls_failure("public key", rc));
  Pubkey pubkey(raw);
  if (int rc = gnutls_pubkey_import_x509(raw, crt, 0); rc < 0) return failure(gnutls_failure("certificate key", rc));
  const gnutls_datum_t data{const_cast<unsigned char*>(signed_part->data()), static_cast<unsigned>(signed_part->size())};
  const gnutls_datum_t value{reinterpret_cast<unsigned char*>(signature.data()), static_cast<unsigned>(signature_size)};
  if (gnutls_pubkey_verify_data2(raw, static_cast<gnutls_sign_algorithm_t>(algorithm), 0, &data, &value) < 0) {
    return failure("the certificate's self-signature is not valid");
  }
  return {};
}

}  // namespace

// Builds a certificate around a newly generated key, so two calls with one identity give different
// certificates. The order matters: the key is set before its SPKI is read back, the host's
// signature over that SPKI goes into the extension, and the certificate is signed last.
Expected<CertifiedKey> make_certificate(const Ed25519Keypair& identity, CertificateKey kind) {
  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return failure(gnutls_failure("certificate key", rc));
  Privkey key(raw_key);
  const bool edwards = kind == CertificateKey::Ed25519;
  // `GNUTLS_CURVE_TO_BITS` passes the curve through the parameter that otherwise holds a key size.
  if (int rc = gnutls_x509_privkey_generate(raw_key, edwards ? GNUTLS_PK_EDDSA_ED25519 : GNUTLS_PK_ECDSA,
                                            GNUTLS_CURVE_TO_BITS(edwards ? GNUTLS_ECC_CURVE_ED25519 : GNUTLS_ECC_CURVE_SECP256R1), 0);
      rc < 0) {
    return failure(gnutls_failure("certificate key", rc));
  }
  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return failure(gnutls_failure("certificate", rc));
  Crt crt(raw_crt);

  std::array<uint8_t, 16> serial{};
  if (int rc = gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()); rc < 0) {
    return failure(gnutls_failure("certificate serial", rc));
  }
  // DER integers are signed and must not start with a redundant zero byte. A first byte of 0x80
  // becomes 0x00 here and then 0x01 on the next line; 0xff becomes 0x7f and stays so.
  serial[0] &= 0x7f;  // a positive INTEGER
  serial[0] |= 0x01;  // and minimal
  const time_t now = time(nullptr);
  constexpr time_t kHour = 3600;
  // This is 3,153,600,000 seconds, more than a signed 32-bit integer holds, so the product starts
  // from a `time_t`. Leap days are not counted.
  constexpr time_t kCentury = time_t{100} * 365 * 24 * kHour;
  static constexpr std::string_view kOrganization = "libp2p";
  // Each step runs only if the ones before it succeeded, so `rc` keeps the first failure for the
  // single check at the end.
  int rc = gnutls_x509_crt_set_version(raw_crt, 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(raw_crt, serial.data(), serial.size());
  // Starting an hour in the past lets a peer whose clock runs up to an hour behind accept a new
  // certificate.
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(raw_crt, now - kHour);
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(raw_crt, now + kCentury);
  if (rc >= 0) {
    rc = gnutls_x509_crt_set_dn_by_oid(raw_crt, GNUTLS_OID_X520_ORGANIZATION_NAME, 0, kOrganization.data(),
                                       static_cast<unsigned>(kOrganization.size()));
  }
  if (rc >= 0) rc = gnutls_x509_crt_set_key(raw_crt, raw_key);
  if (rc < 0) return failure(gnutls_failure("certificate", rc));

  auto spki = subject_public_key_info(raw_crt);
  if (!spki) return failure(spki.error());
  const auto signature = identity.sign(signed_key_message(*spki));
  const Bytes extension = encode_signed_key({identity.public_key().to_protobuf(), Bytes(signature.begin(), signature.end())});
  // The last argument marks the extension critical, so a verifier that does not know it must
  // reject the certificate. It has to be added before signing, because the signature covers the
  // extensions.
  rc = gnutls_x509_crt_set_extension_by_oid(raw_crt, kExtensionOid, extension.data(), extension.size(), 1);
  // Ed25519 hashes as part of its signature (SHA-512); ECDSA signs a SHA-256 digest.
  if (rc >= 0) rc = gnutls_x509_crt_sign2(raw_crt, raw_crt, raw_key, edwards ? GNUTLS_DIG_SHA512 : GNUTLS_DIG_SHA256, 0);
  if (rc < 0) return failure(gnutls_failure("certificate", rc));

  gnutls_datum_t certificate{};
  if (rc = gnutls_x509_crt_export2(raw_crt, GNUTLS_X509_FMT_DER, &certificate); rc < 0) {
    return failure(gnutls_failure("certificate", rc));
  }
  CertifiedKey result;
  result.certificate = take_datum(certificate);
  gnutls_datum_t private_key{};
  // With no password and the plain flag the key is exported unencrypted, so the result must be
  // handled as a secret.
  if (rc = gnutls_x509_privkey_export2_pkcs8(raw_key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &private_key); rc < 0) {
    return failure(gnutls_failure("certificate key", rc));
  }
  result.private_key = take_datum(private_key);
  return result;
}

namespace {

// Both ends are inclusive: with `not_after` at 1000, second 1000 still passes and 1001 fails.
Expected<void> check_validity(time_t not_before, time_t not_after, std::chrono::system_clock::time_point now) {
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  if (seconds < not_before) return failure("the certificate is not yet valid");
  if (seconds > not_after) return failure("the certificate has expired");
  return {};
}

// Carries the validity bounds along with the key so that the cache can test them later without
// parsing the certificate again.
struct Verified {
  PublicKey host_key;
  time_t not_before;
  time_t not_after;
};

// Runs the full check with no cache. The parsing, date and extension checks come first, so a
// certificate that fails them costs no signature verification.
Expected<Verified> verify_in_full(ByteView der, std::chrono::system_clock::time_point now) {
  gnutls_x509_crt_t raw = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw); rc < 0) return failure(gnutls_failure("certificate", rc));
  Crt crt(raw);
  const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  if (gnutls_x509_crt_import(raw, &datum, GNUTLS_X509_FMT_DER) < 0) return failure("the certificate is not X.509 DER");

  const time_t activation = gnutls_x509_crt_get_activation_time(raw);
  const time_t expiration = gnutls_x509_crt_get_expiration_time(raw);
  if (activation == static_cast<time_t>(-1) || expiration == static_cast<time_t>(-1)) {
    return failure("the certificate has no readable validity period");
  }
  if (auto valid = check_validity(activation, expiration, now); !valid) return failure(valid.error());

  std::array<char, 64> unique_id{};
  size_t unique_size = unique_id.size();
  // A short-buffer error also counts as present: the field exists but is longer than the 64 bytes
  // offered.
  const auto present = [](int rc) { return rc >= 0 || rc == GNUTLS_E_SHORT_MEMORY_BUFFER; };
  if (present(gnutls_x509_crt_get_issuer_unique_id(raw, unique_id.data(), &unique_size))) {
    return failure("the certificate carries an issuer unique id");
  }
  // The call above may have overwritten the size, so it is set back to the buffer's full length.
  unique_size = unique_id.size();
  if (present(gnutls_x509_crt_get_subject_unique_id(raw, unique_id.data(), &unique_size))) {
    return failure("the certificate carries a subject unique id");
  }

  std::optional<unsigned> libp2p_extension;
  // Walks the extensions by index until GnuTLS reports that there are no more. The key extension's
  // index is kept for reading its data below, and that extension is accepted whether or not it is
  // marked critical.
  for (unsigned index = 0;; ++index) {
    std::array<char, 128> oid{};
    size_t oid_size = oid.size();
    unsigned critical = 0;
    const int rc = gnutls_x509_crt_get_extension_info(raw, index, oid.data(), &oid_size, &critical);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (rc < 0) return failure(gnutls_failure("certificate extension", rc));
    // Cuts the name at its first NUL, so the comparison does not depend on whether the returned
    // size counts the terminator.
    const std::string_view name(oid.data(), strnlen(oid.data(), oid.size()));
    if (name == kExtensionOid) {
      // With two of them it would be unclear which host key the certificate stands for.
      if (libp2p_extension) return failure("the certificate carries the libp2p key extension twice");
      libp2p_extension = index;
    } else if (critical != 0 && !understood(name)) {
      return failure("the certificate has an unknown critical extension " + std::string(name));
    }
  }
  if (!libp2p_extension) return failure("the certificate has no libp2p key extension");

  // The self-signature, checked directly: a chain check with the certificate as its own anchor would
  // trust it for being the anchor.
  if (auto checked = check_self_signature(raw, der); !checked) return failure(checked.error());

  gnutls_datum_t value{};
  if (int rc = gnutls_x509_crt_get_extension_data2(raw, *libp2p_extension, &value); rc < 0) {
    return failure(gnutls_failure("libp2p key extension", rc));
  }
  const Bytes extension = take_datum(value);
  auto signed_key = decode_signed_key(extension);
  if (!signed_key) return failure("malformed libp2p key extension: " + signed_key.error());
  auto host_key = PublicKey::from_protobuf(signed_key->public_key);
  if (!host_key) return failure("libp2p key extension: " + host_key.error());
  if (host_key->type() != KeyType::Ed25519) {
    return failure("unsupported key type: " + key_type_name(static_cast<uint64_t>(host_key->type())));
  }
  auto spki = subject_public_key_info(raw);
  if (!spki) return failure(spki.error());
  // The message is rebuilt from this certificate's own key, so an extension copied from a
  // certificate with another key fails here.
  if (!host_key->verify(signed_key_message(*spki), signed_key->signature)) {
    return failure("the libp2p key extension's signature is not valid");
  }
  return Verified{*host_key, activation, expiration};
}

}  // namespace

Expected<PublicKey> verify_certificate(ByteView der, std::chrono::system_clock::time_point now) {
  auto verified = verify_in_full(der, now);
  if (!verified) return failure(verified.error());
  return verified->host_key;
}

// Answers from the cache when these exact bytes were accepted before, and otherwise runs the full
// check and remembers a success. Failures are not stored, so a rejected certificate is checked in
// full each time.
Expected<PublicKey> CertificateVerifier::verify(ByteView der, std::chrono::system_clock::time_point now) {
  const std::string_view bytes(reinterpret_cast<const char*>(der.data()), der.size());
  {
    // The lock is held for the lookup only, so a slow full check does not block other threads. Two
    // threads may therefore verify the same new certificate at once, which `insert_or_assign`
    // below tolerates.
    std::lock_guard lock(mutex_);
    if (auto it = accepted_.find(bytes); it != accepted_.end()) {
      if (auto valid = check_validity(it->second.not_before, it->second.not_after, now); !valid) return failure(valid.error());
      // A running counter rather than a clock orders the entries by use; the lowest value is the
      // least recently used.
      it->second.last_use = ++uses_;
      return it->second.host_key;
    }
  }
  auto verified = verify_in_full(der, now);
  if (!verified) return failure(verified.error());
  // Oversized certificates are verified but not kept, which bounds the memory per entry. Returning
  // at zero capacity also keeps the eviction below from erasing out of an empty map.
  if (der.size() > kMaxRemembered || capacity_ == 0) return verified->host_key;
  std::lock_guard lock(mutex_);
  // Evicts by a linear scan. With capacity 2, entries last used at 3 and 5 and the counter at 5,
  // the entry at 3 goes and the new one gets 6.
  if (accepted_.size() >= capacity_) {
    auto oldest = std::min_element(accepted_.begin(), accepted_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    accepted_.erase(oldest);
  }
  accepted_.insert_or_assign(std::string(bytes), Accepted{verified->host_key, verified->not_before, verified->not_after, ++uses_});
  return verified->host_key;
}

}  // namespace p2p::tls

/*
 * Builds a throwaway TLS server identity with GnuTLS: an ECDSA key, a certificate signed with that
 * same key, and the pin of its public key. The certificate's fields and key are set before it is
 * signed, since the signature covers them, and the exports come last.
 */
#include "test_identity.h"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

#include "quic_tls.h"

namespace corvel::testing {
namespace {

// Copies an exported datum into a string and frees the GnuTLS buffer. The datum comes by
// reference, so callers can run the export within the same argument list: it is read only after
// the export has filled it.
std::string taken(int rv, gnutls_datum_t& d) {
  if (rv != 0) throw std::runtime_error("export");
  std::string out(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  return out;
}

}  // namespace

Identity makeIdentity() {
  gnutls_x509_privkey_t key;
  gnutls_x509_crt_t crt;
  gnutls_x509_privkey_init(&key);
  gnutls_x509_crt_init(&crt);
  if (gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                   GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) != 0)
    throw std::runtime_error("key");
  const unsigned char serial[] = {0x01, 0x02, 0x03};
  const unsigned char loopback[] = {127, 0, 0, 1};
  const time_t now = time(nullptr);
  gnutls_x509_crt_set_version(crt, 3);
  gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  // Valid from an hour ago until a day from now, so a slightly different clock does not reject it.
  gnutls_x509_crt_set_activation_time(crt, now - 3600);
  gnutls_x509_crt_set_expiration_time(crt, now + 86400);
  gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "127.0.0.1", 9);
  // An IP address goes into the certificate as its four raw bytes, not as text; clients compare it
  // in that form.
  gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback, sizeof loopback,
                                       GNUTLS_FSAN_SET);
  gnutls_x509_crt_set_key(crt, key);
  if (gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0) != 0)
    throw std::runtime_error("sign");
  Identity id;
  gnutls_datum_t certPem{}, keyPem{};
  id.certPem = taken(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &certPem), certPem);
  id.keyPem = taken(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &keyPem), keyPem);
  gnutls_pubkey_t pub;
  gnutls_pubkey_init(&pub);
  gnutls_pubkey_import_x509(pub, crt, 0);
  gnutls_datum_t spki{};
  gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki);
  // The pin is taken over the DER public key, not the whole certificate, so it depends on the key
  // alone.
  id.pin = quic::pinOfSpki(std::span<const uint8_t>(spki.data, spki.size));
  gnutls_free(spki.data);
  gnutls_pubkey_deinit(pub);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return id;
}

}  // namespace corvel::testing

/*
 * Builds a throwaway TLS identity with OpenSSL: a P-256 key, a self-signed certificate and a pin
 * of the public key. The certificate is filled in completely before it is signed, then certificate
 * and key are written out as PEM through memory BIOs. If the key or certificate cannot be
 * allocated, the returned identity has empty fields.
 */
#include "fake_origin/test_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qv::tools {
namespace {

// Copies the bytes, since the BIO keeps ownership of its buffer and the caller frees it right
// afterwards.
QByteArray bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<int>(n));
}

}  // namespace

TestIdentity makeTestIdentity() {
  TestIdentity id;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) return id;
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[4] = {};
  RAND_bytes(serial, sizeof serial);
  ASN1_INTEGER_set(X509_get_serialNumber(cert),
                   static_cast<long>(((serial[0] & 0x7F) << 24) | (serial[1] << 16) |
                                     (serial[2] << 8) | serial[3]));
  // Starting an hour in the past tolerates a peer whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* san =
          X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  // Has to come after every change to the certificate, because the signature covers all the fields
  // set above.
  X509_sign(cert, key, EVP_sha256());

  BIO* certBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, cert);
  id.certPem = bioText(certBio);
  BIO_free(certBio);
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.keyPem = bioText(keyBio);
  BIO_free(keyBio);

  unsigned char* spki = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer, which is why it is released with
  // OPENSSL_free.
  const int spkiLen = i2d_PUBKEY(key, &spki);
  if (spkiLen > 0) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(spki, static_cast<size_t>(spkiLen), digest);
    OPENSSL_free(spki);
    // The 32-byte digest becomes 43 characters without padding.
    const QByteArray b64 =
        QByteArray(reinterpret_cast<const char*>(digest), sizeof digest)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    id.pin = "sha256:" + QString::fromLatin1(b64);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

}  // namespace qv::tools

/*
 * Makes, checks and reloads a P-256 authority and the localhost server certificate it signs, using
 * OpenSSL, and returns them as PEM with a pin of the server key. loadOrMake settles the authority
 * first, because the server certificate is then checked against it or signed by it. Both go
 * through the same steps: the files are read, parsed and tested, and a pair that fails a test is
 * dropped and made anew. The helpers hold OpenSSL objects in owning pointers and turn them to and
 * from PEM.
 */
#include "dev_server/dev_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "dev_server/private_files.h"

namespace qv::tools {

namespace {

namespace fs = std::filesystem;

// In seconds. The authority's 3650 days come to 315,360,000, which fits even a 32-bit long.
constexpr long kDay = 24 * 3600;
// The authority vouches for loopback names only: a copy of its key (a
// shared build tree, a data folder in a bug report) then speaks for no
// other host to a program that trusts it.
constexpr const char* kLoopbackOnly =
    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,"
    "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The memory belongs to the BIO, so the bytes are copied out before the caller's Bio frees it.
QByteArray bioBytes(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(n));
}

QByteArray certPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioBytes(bio.get());
}

QByteArray keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioBytes(bio.get());
}

// Text that is not a certificate gives a null Cert, which fresh() turns down, so a damaged file
// leads to a new certificate and not to an error.
Cert readCert(const QByteArray& pem) {
  Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key readKey(const QByteArray& pem) {
  Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The caller frees the result; it is null when OpenSSL cannot build the extension. The context
// names both certificates because some values are derived from them: "hash" from the subject's
// public key, "keyid:always" from the issuer's key identifier.
X509_EXTENSION* makeExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  return X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  if (X509_EXTENSION* ext = makeExtension(cert, issuer, nid, value)) {
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Whether the authority carries exactly the loopback constraints; one made
// before them is replaced.
bool loopbackOnly(X509* ca) {
  const int at = X509_get_ext_by_NID(ca, NID_name_constraints, -1);
  // The second search starts after the first hit: a repeated extension does not count as exact.
  if (at < 0 || X509_get_ext_by_NID(ca, NID_name_constraints, at) >= 0) return false;
  X509_EXTENSION* has = X509_get_ext(ca, at);
  X509_EXTENSION* wanted = makeExtension(ca, ca, NID_name_constraints, kLoopbackOnly);
  if (!wanted) return false;
  // Compared by critical flag and encoded bytes. A change to kLoopbackOnly therefore replaces
  // authorities made with the old text.
  const bool same =
      X509_EXTENSION_get_critical(has) == X509_EXTENSION_get_critical(wanted) &&
      ASN1_OCTET_STRING_cmp(X509_EXTENSION_get_data(has), X509_EXTENSION_get_data(wanted)) == 0;
  X509_EXTENSION_free(wanted);
  return same;
}

// Returned without issuer, extensions or signature. The caller adds those, and signs last.
Cert newCert(EVP_PKEY* key, const char* commonName, long days) {
  Cert cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8] = {};
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits eight bytes in DER, without an extra zero byte for the
  // sign: 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starts an hour ago, so a clock running slightly behind still accepts a new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

// Valid now and for at least another day.
bool fresh(X509* cert) {
  if (!cert) return false;
  time_t soon = time(nullptr) + kDay;
  // Both calls give 0 for a time they cannot read, which fails either test, so such a certificate
  // is not fresh.
  return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 &&
         X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

std::optional<QByteArray> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return QByteArray::fromStdString(text);
}

bool writeFile(const fs::path& path, const QByteArray& bytes) {
  return writePrivateFile(path, std::string_view(bytes.constData(), bytes.size()));
}

QString pinOf(EVP_PKEY* key) {
  unsigned char* spki = nullptr;
  // With spki null, OpenSSL allocates the buffer. The 32 digest bytes become 44 base64 characters,
  // 43 once the trailing "=" is dropped.
  const int len = i2d_PUBKEY(key, &spki);
  if (len <= 0) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki, static_cast<size_t>(len), digest);
  OPENSSL_free(spki);
  return "sha256:" +
         QString::fromLatin1(
             QByteArray(reinterpret_cast<const char*>(digest), sizeof digest)
                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

// error must point to a string; it is written on failure alone.
std::optional<DevAuthority> DevAuthority::loadOrMake(const fs::path& folder, std::string* error) {
  std::error_code ec;
  makePrivateFolders(folder);
  fs::permissions(folder, fs::perms::owner_all, ec);
  const fs::path caFile = folder / "ca.pem", caKeyFile = folder / "ca-key.pem",
                 serverFile = folder / "server.pem", serverKeyFile = folder / "server-key.pem";

  // The authority: kept while fresh, so a client that trusts it keeps doing so.
  Cert ca;
  Key caKey;
  if (auto pem = readFile(caFile), keyText = readFile(caKeyFile); pem && keyText) {
    ca = readCert(*pem);
    caKey = readKey(*keyText);
    // The order matters: a null certificate or key is caught before OpenSSL is handed it.
    if (!fresh(ca.get()) || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 ||
        !loopbackOnly(ca.get())) {
      ca.reset();
      caKey.reset();
    }
  }
  if (!ca) {
    caKey.reset(EVP_EC_gen("P-256"));
    if (!caKey) return *error = "cannot make a key", std::nullopt;
    ca = newCert(caKey.get(), "Dev server local authority", 3650);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // pathlen:0 lets it sign server certificates but no further authority.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needs the public key set in newCert, and must be there before the server certificate takes
    // its authority key identifier from it.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    addExtension(ca.get(), ca.get(), NID_name_constraints, kLoopbackOnly);
    // The signature covers all that was set above, so nothing may change after it.
    X509_sign(ca.get(), caKey.get(), EVP_sha256());
    // The same file names: a program told to trust ca.pem trusts the new one.
    if (!writeFile(caKeyFile, keyPem(caKey.get())) || !writeFile(caFile, certPem(ca.get()))) {
      return *error = "cannot write " + caFile.string(), std::nullopt;
    }
    // The old server certificate was signed by the replaced key. Without its file the read below
    // fails and a new one is made.
    fs::remove(serverFile, ec);
  }

  Cert server;
  Key serverKey;
  if (auto pem = readFile(serverFile), keyText = readFile(serverKeyFile); pem && keyText) {
    server = readCert(*pem);
    serverKey = readKey(*keyText);
    // A remade authority has the same name as the old one, so the signature itself is checked
    // against the current key too.
    if (!fresh(server.get()) || !serverKey ||
        X509_check_private_key(server.get(), serverKey.get()) != 1 ||
        X509_check_issued(ca.get(), server.get()) != X509_V_OK ||
        X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1) {
      server.reset();
      serverKey.reset();
    }
  }
  if (!server) {
    // A new certificate comes with a new key, so serverPin changes with it.
    serverKey.reset(EVP_EC_gen("P-256"));
    if (!serverKey) return *error = "cannot make a key", std::nullopt;
    server = newCert(serverKey.get(), "localhost", 365);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // A name added here must also be permitted by kLoopbackOnly, or clients that check the
    // constraints refuse the certificate.
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    X509_sign(server.get(), caKey.get(), EVP_sha256());
    if (!writeFile(serverKeyFile, keyPem(serverKey.get())) ||
        !writeFile(serverFile, certPem(server.get()))) {
      return *error = "cannot write " + serverFile.string(), std::nullopt;
    }
  }

  DevAuthority a;
  a.caPem = certPem(ca.get());
  a.serverPem = certPem(server.get());
  a.serverKeyPem = keyPem(serverKey.get());
  a.serverPin = pinOf(serverKey.get());
  a.caFile = caFile;
  return a;
}

}  // namespace qv::tools

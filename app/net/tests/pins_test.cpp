/*
 * Tests pins at three levels: the text form, the search for the public key inside a certificate,
 * and the table of hosts. Real certificates come from OpenSSL, and their pins are computed here
 * without V2Pin, so a mistake in its hashing or encoding can't hide by appearing on both sides.
 * Hand-built DER covers length forms that OpenSSL would not write.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/pinned_hosts.h"
#include "net/v2_pin.h"

namespace qv::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string base64Url(const unsigned char* data, int len) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. A 32-byte digest needs 4 * 11
  // + 1 = 45 bytes; n is 44, and dropping the one = leaves 43 characters.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), data, len);
  b64.resize(static_cast<std::size_t>(n));
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// A self-signed certificate of a fresh key and the pin of that key.
struct TestCert {
  Bytes der;
  std::string pin;
};

// The version is counted from zero, so 2 makes a version 3 certificate and 0 a version 1. Each
// call generates a new key, so two certificates never share a pin.
TestCert makeCert(int version) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, version);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("pin.test"), -1, -1, 0);
  // Subject and issuer are the same name, and the key signs its own certificate.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  TestCert out;
  // Given a null pointer, i2d_X509 allocates the buffer itself, and it has to be released with
  // OPENSSL_free once copied.
  unsigned char* der = nullptr;
  const int derLen = i2d_X509(cert, &der);
  out.der.assign(der, der + derLen);
  OPENSSL_free(der);
  unsigned char* spki = nullptr;
  // i2d_PUBKEY writes the whole SPKI element, which is what a pin hashes, and not just the bare
  // key.
  const int spkiLen = i2d_PUBKEY(key, &spki);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki, static_cast<std::size_t>(spkiLen), digest);
  OPENSSL_free(spki);
  out.pin = "sha256:" + base64Url(digest, sizeof digest);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TEST(V2Pin, PinTextForm) {
  const std::string digest(43, 'A');
  struct Case {
    std::string pin;
    bool valid;
  };
  // The cases ending in = and + keep the length at 43, so they can fail only on that character.
  for (const Case& c :
       {Case{"sha256:" + digest, true},
        Case{"sha256:" + std::string("abcXYZ019-_") + std::string(32, 'q'), true},
        Case{"sha256:" + digest.substr(1), false}, Case{"sha256:" + digest + "A", false},
        Case{"sha256:" + digest.substr(1) + "=", false},
        Case{"sha256:" + digest.substr(1) + "+", false}, Case{"SHA256:" + digest, false},
        Case{digest, false}, Case{"", false}}) {
    EXPECT_EQ(V2Pin::isValid(c.pin), c.valid) << c.pin;
  }
}

TEST(V2Pin, CertificatesMatchTheirOwnKeyOnly) {
  const TestCert v3 = makeCert(2);
  const TestCert v1 = makeCert(0);  // no explicit version element
  EXPECT_TRUE(V2Pin::matches(v3.pin, v3.der));
  EXPECT_TRUE(V2Pin::matches(v1.pin, v1.der));
  EXPECT_FALSE(V2Pin::matches(v1.pin, v3.der));
  // One character short, so the pin is refused for its form.
  EXPECT_FALSE(V2Pin::matches(v3.pin.substr(0, v3.pin.size() - 1), v3.der));
  // The outer length still states the full size and now runs past the end of the data.
  Bytes truncated(v3.der.begin(), v3.der.begin() + static_cast<std::ptrdiff_t>(v3.der.size() / 2));
  EXPECT_FALSE(V2Pin::matches(v3.pin, truncated));
  EXPECT_FALSE(V2Pin::matches(v3.pin, Bytes{}));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) {
    for (auto b : part) out.push_back(b);
  }
  return out;
}

TEST(V2Pin, DerLengthForms) {
  // serial, algorithm, issuer, validity, subject, then the SPKI {05 00}
  const Bytes tbsContent = {0x02, 0x01, 0x01, 0x30, 0x00, 0x30, 0x00, 0x30,
                            0x00, 0x30, 0x00, 0x30, 0x02, 0x05, 0x00};
  // The content is 15 bytes, so tbs is 17 with its header and n below is 17.
  const Bytes tbs = concat({{0x30, static_cast<std::uint8_t>(tbsContent.size())}, tbsContent});
  auto wrap = [&](const Bytes& lengthBytes) { return concat({{0x30}, lengthBytes, tbs}); };
  const auto n = static_cast<std::uint8_t>(tbs.size());
  // Long form with one length byte, content running exactly to the end.
  EXPECT_EQ(V2Pin::spkiOfCertificate(wrap({0x81, n})), (Bytes{0x30, 0x02, 0x05, 0x00}));
  EXPECT_EQ(V2Pin::spkiOfCertificate(wrap({n})), (Bytes{0x30, 0x02, 0x05, 0x00}));
  EXPECT_FALSE(V2Pin::spkiOfCertificate(wrap({0x80})));  // indefinite
  // The value is still 17, but five length bytes are more than the parser takes.
  EXPECT_FALSE(V2Pin::spkiOfCertificate(wrap({0x85, 0, 0, 0, 0, n})));
  // Claims 18 bytes where 17 follow.
  EXPECT_FALSE(V2Pin::spkiOfCertificate(wrap({0x81, static_cast<std::uint8_t>(n + 1)})));
  // Only five elements: the walk ends before the SPKI.
  const Bytes shortTbs = {0x30, 11,   0x02, 0x01, 0x01, 0x30, 0x00,
                          0x30, 0x00, 0x30, 0x00, 0x30, 0x00};
  EXPECT_FALSE(V2Pin::spkiOfCertificate(
      concat({{0x30, static_cast<std::uint8_t>(shortTbs.size())}, shortTbs})));
}

TEST(PinnedHosts, TableOfHostPins) {
  const TestCert cert = makeCert(2);
  PinnedHosts hosts;
  // Host names match in any letter case, and an entry with a malformed pin is left out without
  // harming the others.
  hosts.replaceAll({{"Media.Example.ORG", cert.pin}, {"bad.example", "sha256:short"}});
  EXPECT_EQ(hosts.lookup("media.example.org"), cert.pin);
  EXPECT_EQ(hosts.lookup("MEDIA.example.org"), cert.pin);
  EXPECT_FALSE(hosts.lookup("bad.example"));
  EXPECT_TRUE(hosts.accepts(cert.der, "media.EXAMPLE.org", 443));
  EXPECT_FALSE(hosts.accepts(cert.der, "other.example", 443));
  // Same subject but a new key, so the pin does not match.
  EXPECT_FALSE(hosts.accepts(makeCert(2).der, "media.example.org", 443));
  hosts.replaceAll({});
  EXPECT_FALSE(hosts.accepts(cert.der, "media.example.org", 443));
}

}  // namespace
}  // namespace qv::app

/*
 * Builds the GnuTLS sessions a QUIC connection shakes hands with, and computes and checks key
 * pins. With a pin, the client's verifyPinned runs inside the handshake, hashes the peer's key
 * through leafPin and pinOfSpki, and leaves a mismatch in the PeerCheck; without one, GnuTLS
 * checks the system's authorities and the host name. A server session takes the Credentials that
 * serverCredentials made. Sessions borrow their Credentials, which must outlive them; whoever gets
 * a session must deinit it.
 */
#include "quic_tls.h"

#include <arpa/inet.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <stdexcept>

#include "quic_endpoint.h"

namespace corvel::quic {
namespace {

// QUIC requires TLS 1.3 and forbids its middlebox compatibility mode, so both are settled here for
// client and server alike.
constexpr char kPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// Turns each three bytes into four characters of 6 bits; one byte left over gives two characters,
// two bytes give three. A 32-byte digest is ten groups and two bytes over: 40 + 3 = 43 characters,
// the length pinIsValid asks for.
std::string base64url(std::span<const uint8_t> bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = uint32_t(bytes[i]) << 16;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
  } else if (bytes.size() - i == 2) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> leafPin(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (!chain || count == 0) return std::nullopt;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t key = nullptr;
  std::optional<std::string> pin;
  gnutls_datum_t spki{};
  // The chain stops at the first step that fails. crt and key start as null so that the cleanup
  // below frees just what was made.
  if (gnutls_x509_crt_init(&crt) == 0 &&
      gnutls_x509_crt_import(crt, &chain[0], GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_pubkey_init(&key) == 0 && gnutls_pubkey_import_x509(key, crt, 0) == 0 &&
      gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &spki) == 0) {
    pin = pinOfSpki(std::span<const uint8_t>(spki.data, spki.size));
    gnutls_free(spki.data);
  }
  if (key) gnutls_pubkey_deinit(key);
  if (crt) gnutls_x509_crt_deinit(crt);
  return pin;
}

// Pinned: no authority counts, only the key.
int verifyPinned(gnutls_session_t session) {
  auto* check = static_cast<PeerCheck*>(QuicEndpoint::tlsOwner(session));
  // With no owner or no pin there is nothing to compare with, so the certificate is refused rather
  // than let through.
  if (!check || !check->pin) return GNUTLS_E_CERTIFICATE_ERROR;
  const std::optional<std::string> pin = leafPin(session);
  if (pin && pinsEqual(*pin, *check->pin)) return 0;
  // Also set when no key could be read from the peer's certificate, not only when two pins differ.
  check->pinMismatch = true;
  return GNUTLS_E_CERTIFICATE_ERROR;
}

// Wants the bare address: "::1" counts as a literal, "[::1]" does not.
bool isIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool pinIsValid(const std::string& pin) {
  if (pin.size() != 7 + 43 || pin.compare(0, 7, "sha256:") != 0) return false;
  for (size_t i = 7; i < pin.size(); ++i) {
    const char c = pin[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string pinOfSpki(std::span<const uint8_t> spki) {
  uint8_t digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data(), spki.size(), digest);
  return "sha256:" + base64url(digest);
}

bool pinsEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences without stopping at the first, so the time taken does not tell where
  // it is.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Credentials::Credentials() {
  if (gnutls_certificate_allocate_credentials(&creds) != 0) throw std::bad_alloc();
}

Credentials::~Credentials() {
  gnutls_certificate_free_credentials(creds);
}

gnutls_session_t makeClientSession(Credentials& creds, const std::string& host,
                                   const std::string& alpn, PeerCheck& check) {
  gnutls_session_t s = nullptr;
  if (gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return nullptr;
  bool ok = gnutls_priority_set_direct(s, kPriority, nullptr) == 0 &&
            gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds.creds) == 0;
  if (ok && check.pin) {
    gnutls_session_set_verify_function(s, verifyPinned);
  } else if (ok) {
    // A result above zero is the number of certificates loaded, so only a negative one is a
    // failure. The trust goes into creds itself, not into this session.
    ok = gnutls_certificate_set_x509_system_trust(creds.creds) >= 0;
    // GnuTLS keeps this pointer, not a copy: the host string must stay alive and unchanged through
    // the handshake.
    if (ok) gnutls_session_set_verify_cert(s, host.c_str(), 0);
  }
  if (ok && !isIpLiteral(host)) {
    ok = gnutls_server_name_set(s, GNUTLS_NAME_DNS, host.data(), host.size()) == 0;
  }
  if (ok) {
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned>(alpn.size())};
    // Without the mandatory flag the handshake goes on when the server selects no protocol;
    // selectedAlpn is then empty.
    ok = gnutls_alpn_set_protocols(s, &proto, 1, 0) == 0;
  }
  if (!ok) {
    gnutls_deinit(s);
    return nullptr;
  }
  return s;
}

std::shared_ptr<Credentials> serverCredentials(const std::string& certPem,
                                               const std::string& keyPem) {
  auto creds = std::make_shared<Credentials>();
  gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(certPem.data())),
                      static_cast<unsigned>(certPem.size())};
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(keyPem.data())),
                     static_cast<unsigned>(keyPem.size())};
  // Fails too when the key does not belong to the certificate.
  if (gnutls_certificate_set_x509_key_mem(creds->creds, &cert, &key, GNUTLS_X509_FMT_PEM) < 0)
    return nullptr;
  return creds;
}

gnutls_session_t makeServerSession(Credentials& creds, const std::vector<std::string>& alpn) {
  gnutls_session_t s = nullptr;
  if (gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return nullptr;
  std::vector<gnutls_datum_t> protos;
  for (const auto& a : alpn)
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                      static_cast<unsigned>(a.size())});
  // Unlike the client's, this ALPN list is mandatory: the handshake fails when a client's offer
  // matches none of it.
  const bool ok = gnutls_priority_set_direct(s, kPriority, nullptr) == 0 &&
                  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds.creds) == 0 &&
                  gnutls_alpn_set_protocols(s, protos.data(), static_cast<unsigned>(protos.size()),
                                            GNUTLS_ALPN_MANDATORY) == 0;
  if (!ok) {
    gnutls_deinit(s);
    return nullptr;
  }
  gnutls_certificate_server_set_request(s, GNUTLS_CERT_IGNORE);
  return s;
}

std::string selectedAlpn(gnutls_session_t session) {
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) return {};
  // The bytes belong to the session, so the caller gets a copy that may outlive it.
  return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

}  // namespace corvel::quic

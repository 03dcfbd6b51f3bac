#pragma once
// TLS 1.3 sessions for QUIC over GnuTLS: the client's trust (a pin, or the
// system's authorities and the host name) and the server's identity.
#include <gnutls/gnutls.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvel::quic {

// "sha256:" + unpadded base64url of the SHA-256 digest of a key's SPKI.
bool pinIsValid(const std::string& pin);
std::string pinOfSpki(std::span<const uint8_t> spki);
// Compares in constant time.
bool pinsEqual(const std::string& a, const std::string& b);

struct Credentials {
  gnutls_certificate_credentials_t creds = nullptr;
  Credentials();
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
};

// Result of the client's certificate check, read after a failed handshake.
struct PeerCheck {
  std::optional<std::string> pin;
  bool pinMismatch = false;
};

// A client session: ALPN as given, SNI for names (not for IP literals),
// TLS 1.3 only. With check.pin the certificate is accepted only when its
// key matches the pin; else the system authorities and host name decide.
// check must outlive the session.
gnutls_session_t makeClientSession(Credentials& creds, const std::string& host,
                                   const std::string& alpn, PeerCheck& check);

// A server session with the given identity (PEM) and ALPN list.
std::shared_ptr<Credentials> serverCredentials(const std::string& certPem,
                                               const std::string& keyPem);
gnutls_session_t makeServerSession(Credentials& creds, const std::vector<std::string>& alpn);

// The ALPN the handshake selected, empty when none.
std::string selectedAlpn(gnutls_session_t session);

}  // namespace corvel::quic

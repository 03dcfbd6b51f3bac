/*
 * Holds the validated settings of one connection attempt and describes them for text output. The
 * constructor takes its strings by value, moves them in and then checks the session token, so a
 * bad token means no object exists.
 */
#include "lean/quic/lean_quic_config.h"

#include "lean/lean_exception.h"

namespace qv::lean {

LeanQuicConfig::LeanQuicConfig(std::string host, uint16_t port, std::string credential,
                               std::optional<std::string> pin, std::optional<std::string> clientId,
                               QuicAuthKind authKind, std::optional<std::string> sessionToken)
    : host_(std::move(host)),
      port_(port),
      credential_(std::move(credential)),
      pin_(std::move(pin)),
      authKind_(authKind),
      sessionToken_(std::move(sessionToken)) {
  if (clientId && !clientId->empty()) clientId_ = std::move(clientId);
  if (sessionToken_) {
    const size_t n = sessionToken_->size();
    if (n < 1 || n > 256)
      throw LeanArgumentError("sessionToken", "1..256 bytes", std::to_string(n));
    // Rejects spaces, control characters and bytes above 126. The error reports only the length,
    // such as "<12 chars>".
    for (unsigned char c : *sessionToken_) {
      if (c < 33 || c > 126) {
        throw LeanArgumentError("sessionToken", "visible ASCII only",
                                "<" + std::to_string(n) + " chars>");
      }
    }
  }
}

// The credential is left out altogether, and the token shows only whether it is set.
std::string LeanQuicConfig::toString() const {
  return "LeanQuicConfig(" + host_ + ":" + std::to_string(port_) +
         ", sessionToken: " + (sessionToken_ ? "<redacted>" : "none") + ")";
}

}  // namespace qv::lean

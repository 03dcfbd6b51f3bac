#pragma once
// A self-signed P-256 identity for 127.0.0.1 made with GnuTLS, for the
// library's own tests.
#include <string>

namespace corvel::testing {

struct Identity {
  std::string certPem;
  std::string keyPem;
  std::string pin;  // "sha256:" + base64url of the key's SPKI digest
};

Identity makeIdentity();

}  // namespace corvel::testing

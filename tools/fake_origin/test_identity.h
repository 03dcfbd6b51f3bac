#pragma once

#include <QByteArray>
#include <QString>

namespace qv::tools {

// A TLS identity made for one test run: a self-signed P-256 certificate for
// 127.0.0.1 and localhost, valid for a day, with the pin of its public key.
struct TestIdentity {
  QByteArray certPem;
  QByteArray keyPem;
  QString pin;  // "sha256:" + base64url of the SubjectPublicKeyInfo digest
};

TestIdentity makeTestIdentity();

}  // namespace qv::tools

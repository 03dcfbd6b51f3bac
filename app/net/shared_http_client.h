#pragma once
#include <memory>

class QNetworkAccessManager;

namespace qv::app {

class SessionTokens;

// The one HTTP client of the process, shared by every transport so that
// connections and TLS sessions are reused. It uses the system's trust store;
// a certificate that fails it is accepted only when its host has a pin in
// PinnedHosts::shared() and the certificate matches the pin. It lives as
// long as the QCoreApplication. Main thread only.
struct SharedHttpClient {
  static QNetworkAccessManager* manager();

  // The session-token service of the process, or none.
  static void setSessionTokens(std::shared_ptr<SessionTokens> tokens);
  static std::shared_ptr<SessionTokens> sessionTokens();
};

}  // namespace qv::app

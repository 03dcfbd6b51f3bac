#pragma once
// The one session-token service of the process.
#include <memory>

#include "v2_client/session_token_service.h"

namespace qv::v2 {

struct SessionScope {
  // Throws NoSessionService when none is installed.
  static std::shared_ptr<SessionTokenService> current();
  static std::shared_ptr<SessionTokenService> installed();
  // Also hands the service to the shared HTTP transport; none uninstalls.
  static void install(std::shared_ptr<SessionTokenService> service);
};

// The installed service, or a new one (client "app" = "live", "platform" =
// "windows") on the real clock and the Qt loop, installed.
std::shared_ptr<SessionTokenService> ensureAppSession();
// Uninstalls and disposes the installed service.
void disposeAppSession();

}  // namespace qv::v2

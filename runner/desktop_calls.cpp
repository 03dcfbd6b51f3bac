#include "runner/desktop_calls.h"

#include <optional>
#include <string>

#include "desktop_calls/desktop_calls_c_api.h"
#include "runner/deep_links.h"

namespace qv::runner {

DesktopCalls linuxDesktopCalls() {
  DesktopCalls calls;
  calls.setIdentity = [](const AppIdentity& identity) {
    const std::string id(identity.userModelId);
    const std::string clsid(identity.toastActivatorClsid);
    const std::string name(identity.displayName);
    QuorvantaDesktopCallsSetIdentity(id.c_str(), clsid.c_str(), name.c_str());
  };
  // Only a launch with a link is handed over; a bare launch is the
  // desktop-call part's (background mode only).
  calls.handOffToRunningInstance = [](const std::vector<std::string>& arguments) {
    const std::optional<std::string> link = launchLink(arguments);
    return link && handLinkToRunningInstance(deepLinkSocketPath(kAppIdentity.userModelId), *link);
  };
  calls.forwardToRunningInstance = [](const std::vector<std::string>&) {
    return QuorvantaDesktopCallsForwardToRunningInstance() != 0;
  };
  // The desktop-call part reads the whole command line, program path too.
  calls.startHidden = [](const std::vector<std::string>&) {
    return QuorvantaDesktopCallsStartHidden() != 0;
  };
  calls.hideOnClose = [](QWidget*) { return QuorvantaDesktopCallsHideOnClose() != 0; };
  return calls;
}

}  // namespace qv::runner

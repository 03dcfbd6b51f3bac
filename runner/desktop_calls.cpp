#include "runner/desktop_calls.h"

namespace qv::runner {

DesktopCalls linuxDesktopCalls() {
  DesktopCalls calls;
  calls.setIdentity = [](const AppIdentity&) {};
  calls.handOffToRunningInstance = [](const std::vector<std::string>&) { return false; };
  calls.forwardToRunningInstance = [](const std::vector<std::string>&) { return false; };
  calls.startHidden = [](const std::vector<std::string>&) { return false; };
  calls.hideOnClose = [](QWidget*) { return false; };
  return calls;
}

}  // namespace qv::runner

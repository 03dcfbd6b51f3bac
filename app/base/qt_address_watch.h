// Tells when the host's interface addresses may have changed, so that the
// links that follow them read them only then instead of on a timer.
#pragma once

#include <functional>
#include <memory>

namespace qv::base {

// Watching lasts as long as the object; `changed` runs on the main loop.
class AddressWatch {
 public:
  virtual ~AddressWatch() = default;
};

using AddressWatcher = std::function<std::unique_ptr<AddressWatch>(std::function<void()> changed)>;

// The kernel's route notifications for IPv4 addresses and links; none when
// the socket cannot be opened.
std::unique_ptr<AddressWatch> watchInterfaceAddresses(std::function<void()> changed);

}  // namespace qv::base

// Keeps the computer from sleeping while toys are connected. On Linux a
// logind idle inhibitor: the held descriptor is the hold, closing it ends
// it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

namespace qv::toys_ui {

class SystemAwakeState {
 public:
  virtual ~SystemAwakeState() = default;
  // True when the state is now as asked; false when the system service is
  // missing or refused (tried again at the next call).
  virtual QCoro::Task<bool> set(bool on) = 0;
  virtual bool held() const = 0;
};

// logind's Inhibit("idle", "Hushlantern", "Haptic devices are connected",
// "block") on the system bus (or the bus at busAddress), answered within
// 2 s.
std::unique_ptr<SystemAwakeState> makeLogindAwakeState(
    std::optional<std::string> busAddress = std::nullopt);

}  // namespace qv::toys_ui

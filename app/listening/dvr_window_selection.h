#pragma once
// The listener's DVR window choice: loaded from the plain store (the launch
// link's "dvr" may force live-only for one run), persisted under
// "listening.dvrWindow", and fixed while the user is connected. Main loop
// only.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "listening/dvr_window_option.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::listening {

class DvrWindowSelection {
 public:
  static constexpr const char* kStoreKey = "listening.dvrWindow";
  static constexpr const char* kLockedMessage = "The DVR window is fixed while connected";

  // launchLink: the address the program was started with, if any.
  static QCoro::Task<std::unique_ptr<DvrWindowSelection>> load(
      std::shared_ptr<persistence::AppPersistence> store, std::optional<std::string> launchLink);

  DvrWindowOption option() const { return option_; }
  bool locked() const { return locked_; }
  base::Broadcast<DvrWindowOption>& changes() { return changes_; }

  // Throws ListeningStateError while locked; a failed write reaches the
  // caller with the option already current.
  QCoro::Task<> select(DvrWindowOption option);
  void lock();
  void unlock();
  void dispose() { closed_ = true; }

  // Whether the launch link asks for live-only listening.
  static bool launchForcesLive(const std::optional<std::string>& launchLink);

 private:
  DvrWindowSelection(std::shared_ptr<persistence::AppPersistence> store, DvrWindowOption option)
      : store_(std::move(store)), option_(option) {}
  void announce();

  std::shared_ptr<persistence::AppPersistence> store_;
  DvrWindowOption option_;
  bool locked_ = false;
  bool closed_ = false;
  base::Broadcast<DvrWindowOption> changes_;
};

}  // namespace qv::listening

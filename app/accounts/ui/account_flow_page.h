#pragma once
// The single entry to the account screens: at every moment the one screen
// that fits the account state and the user's choice among the signed-out
// screens; it closes on sign-in when asked to.
#include <QWidget>

#include <functional>
#include <memory>

#include "accounts/live_access.h"
#include "base/subscription.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::account {
class AccountController;
}
namespace qv::profile {
class ScreenNameService;
}

namespace qv::account_ui {

class AccountFlowPage : public QWidget {
 public:
  enum class Screen { login, signUp, forgot };
  enum class Shown { none, locked, account, checkEmail, login, signUp, forgot };

  struct Options {
    profile::ScreenNameService* screenName = nullptr;
    account::AccountStart start = account::AccountStart::automatic;
    bool closeOnSignedIn = false;
    std::function<void()> onClose;
    bool asMainPage = false;
  };

  AccountFlowPage(std::shared_ptr<account::AccountController> controller,
                  base::Scheduler& scheduler, const base::Clock& clock, Options options,
                  QWidget* parent = nullptr);

  Shown shown() const { return shown_; }
  QWidget* screen() const { return screen_; }

 private:
  void onState();
  void show();
  void setScreen(Screen screen);
  void close();

  std::shared_ptr<account::AccountController> controller_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  Options options_;
  Screen screenChoice_;
  Shown shown_ = Shown::none;
  QWidget* screen_ = nullptr;
  bool wasSignedIn_ = false;
  base::Subscription states_;
};

}  // namespace qv::account_ui

#pragma once
// The signed-in account: the deletion banner with reactivation, the profile,
// password and e-mail changes, the logged-in devices, the data export, the
// deletion and signing out. Each section has its own busy flag and error,
// and applies an outcome only while it is shown.
#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

#include "base/subscription.h"

namespace qv::account {
class AccountController;
}
namespace qv::profile {
class ScreenNameService;
}

namespace qv::account_ui {

class AccountScaffold;

inline constexpr const char* kDeletionText =
    "Your account is scheduled for deletion in 15 days. During that time you are logged out "
    "everywhere and cannot use the account, but you can log in to cancel. After 15 days "
    "everything is deleted for good: your profile, sessions and your live chat messages.";

class AccountPage : public QWidget {
 public:
  // `onClose` none: no back button (the flow is the main page).
  AccountPage(std::shared_ptr<account::AccountController> controller,
              profile::ScreenNameService* screenName, std::function<void()> onClose,
              QWidget* parent = nullptr);

 private:
  void rebuild();
  void showProfile();

  std::shared_ptr<account::AccountController> controller_;
  profile::ScreenNameService* screenName_;
  AccountScaffold* frame_;
  QWidget* profileHolder_ = nullptr;
  int shownKind_ = -1;
  base::Subscription states_;
};

// The confirmation dialog of the deletion, in the web modal (≤ 460 wide).
QCoro::Task<> showDeleteAccountDialog(QWidget* context,
                                      std::shared_ptr<account::AccountController> controller);

}  // namespace qv::account_ui

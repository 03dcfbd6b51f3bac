#pragma once
// Completes a verification or e-mail confirmation link of an account e-mail;
// the request runs once, at creation. The web page is the fallback.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "accounts/account_link.h"
#include "accounts/account_values.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"

namespace qv::account {
class AccountController;
class ExternalUrlOpener;
}  // namespace qv::account

namespace qv::account_ui {

class AccountScaffold;

// The failure sentence of a link request.
QString linkFailureText(const account::AccountException& error);

class AccountLinkPage : public QWidget {
 public:
  AccountLinkPage(std::shared_ptr<account::AccountController> controller, account::AccountLink link,
                  std::shared_ptr<account::ExternalUrlOpener> opener, std::function<void()> onDone,
                  QWidget* parent = nullptr);
  bool working() const { return working_; }

 private:
  void rebuild();
  std::shared_ptr<account::AccountController> controller_;
  account::AccountLink link_;
  std::shared_ptr<account::ExternalUrlOpener> opener_;
  std::function<void()> onDone_;
  AccountScaffold* frame_;
  bool working_ = true;
  bool webFailed_ = false;
  std::optional<account::AccountException> error_;
  base::Subscription states_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::account_ui

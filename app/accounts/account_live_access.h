#pragma once
// The account side of live interaction on the built-in server: the hello
// credential of the signed-in account (`AccountLiveAuth`) and the guard the
// shell, the join buttons and room chat consult (`AccountLiveAccess`).
// Main event loop only.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "accounts/live_access.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "v2_client/account_live_auth.h"

namespace qv::account {

class AccountController;

class AccountLiveAuth final : public app::AccountLiveAuth {
 public:
  AccountLiveAuth(std::shared_ptr<AccountController> controller, std::string liveHost);
  std::optional<app::LiveHelloAuth> current(const QUrl& url) const override;
  QCoro::Task<> rejected() override;
  base::Broadcast<>& changes() override;

 private:
  std::shared_ptr<AccountController> controller_;
  std::string liveHost_;
};

class AccountLiveAccess final : public LiveAccess {
 public:
  struct Options {
    // The server in use has the built-in host.
    std::function<bool()> accountsApplyHere;
    // Opens the account screens at the prompt's choice and ends when they close.
    std::function<QCoro::Task<>(AccountStart)> openAccount;
    std::function<bool()> welcomeShown;
    // The log-in-required prompt: the user's choice (log in or sign up), none
    // when it was dismissed.
    std::function<QCoro::Task<std::optional<AccountStart>>(QWidget*)> showPrompt;
    // A modal dialog with a title, a text and "OK".
    std::function<void(QWidget*, const std::string& title, const std::string& text)> showDialog;
  };

  static constexpr std::int64_t kRefusalRepeatMs = 5000;

  AccountLiveAccess(std::shared_ptr<AccountController> controller, const base::Clock& clock,
                    Options options);
  ~AccountLiveAccess() override;

  bool guestLocked() const override;
  QCoro::Task<bool> ensureAccount(QWidget* context) override;
  QCoro::Task<> prompt(QWidget* context) override;
  QCoro::Task<> serverRequiresAccount(QWidget* context) override;
  QCoro::Task<> showRefusal(QWidget* context, v2::V2Refusal refusal) override;
  base::Broadcast<>& changes() override { return changes_; }
  bool prompting() const { return prompting_; }
  void dispose();

 private:
  std::shared_ptr<AccountController> controller_;
  const base::Clock& clock_;
  Options options_;
  bool prompting_ = false;
  std::map<std::string, std::int64_t> shownAt_;
  base::Subscription states_;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::account

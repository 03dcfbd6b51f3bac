#pragma once
// Password recovery: the forgotten-password form and the reset screen that
// a reset link opens. Outcomes are applied only while the screen is shown.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/account_values.h"
#include "base/lifetime_guard.h"

class QLabel;

namespace qv::account {
class AccountController;
class ExternalUrlOpener;
}  // namespace qv::account

namespace qv::account_ui {

class AccountButton;
class AccountField;
class AccountScaffold;

// The address of a web page without its query (which carries the token).
QString addressWithoutQuery(const std::string& url);

class ForgotPasswordPage : public QWidget {
 public:
  ForgotPasswordPage(std::shared_ptr<account::AccountController> controller,
                     std::function<void()> onBack, QWidget* parent = nullptr);
  void submit();

 private:
  void rebuild();
  std::shared_ptr<account::AccountController> controller_;
  AccountScaffold* frame_;
  AccountField* email_ = nullptr;
  QString typed_;
  std::optional<QString> emailError_;
  bool busy_ = false;
  bool sent_ = false;
  std::optional<account::AccountException> error_;
  base::LifetimeGuard guard_;
};

class ResetPasswordPage : public QWidget {
 public:
  // `onDone`: after a successful reset. `onBack`: leaving without one (the
  // password-changed notice is only for a real change).
  ResetPasswordPage(std::shared_ptr<account::AccountController> controller, std::string token,
                    std::string webUrl, std::shared_ptr<account::ExternalUrlOpener> opener,
                    std::function<void()> onDone, std::function<void()> onBack,
                    QWidget* parent = nullptr);
  void submit();
  void openWeb();
  bool linkDead() const;

 private:
  void refresh();
  std::shared_ptr<account::AccountController> controller_;
  std::string token_;
  std::string webUrl_;
  std::shared_ptr<account::ExternalUrlOpener> opener_;
  std::function<void()> onDone_;
  QWidget* errorHolder_;
  AccountField* password_;
  QLabel* strength_;
  AccountButton* submit_;
  QLabel* address_;
  bool busy_ = false;
  bool webFailed_ = false;
  std::optional<account::AccountException> error_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::account_ui

/*
 * Declares page widgets that leave navigation to callbacks and hand account work to a shared
 * AccountController. Apart from the welcome page they derive from AccountStatePage, whose
 * subscription turns each state change into a refresh() of the subclass. The account widgets are
 * only forward-declared, as they are held by pointer, while the subscription and timer handle are
 * held by value and need their full headers.
 */
#pragma once
// The screens of a user without a signed-in account: welcome, log-in,
// sign-up, the e-mail check and the lock-out page. The forms follow the
// account state rather than awaiting their requests.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "base/scheduler.h"
#include "base/subscription.h"

class QLabel;
class QVBoxLayout;

namespace qv::base {
class Clock;
}
namespace qv::terms {
class TermsStore;
}
namespace qv::account {
class AccountController;
}

namespace qv::account_ui {

class AccountButton;
class AccountField;
class AccountScaffold;

class WelcomePage : public QWidget {
 public:
  WelcomePage(std::function<void()> onLogIn, std::function<void()> onSignUp,
              std::function<void()> onWatchStream, const terms::TermsStore* terms,
              QWidget* parent = nullptr);
};

// Base of the screens that follow the account state.
class AccountStatePage : public QWidget {
 public:
  AccountStatePage(std::shared_ptr<account::AccountController> controller, QWidget* parent);

 protected:
  // Called at creation (by the subclass) and after every state change.
  virtual void refresh() = 0;
  // Subscribes and refreshes at once; a subclass that never calls it gets no refresh.
  void follow();
  std::shared_ptr<account::AccountController> controller_;

 private:
  base::Subscription states_;
};

class LoginPage : public AccountStatePage {
 public:
  LoginPage(std::shared_ptr<account::AccountController> controller, std::function<void()> onSignUp,
            std::function<void()> onForgot, std::function<void()> onClose,
            QWidget* parent = nullptr);
  // Does nothing while the state is SigningUp, and sends nothing if a field is empty.
  void submit();

 protected:
  void refresh() override;

 private:
  std::function<void()> onSignUp_, onForgot_;
  AccountScaffold* frame_;
  QWidget* messages_;
  AccountField* login_;
  AccountField* password_;
  AccountButton* submit_;
  // This link and signUp_ are replaced on every refresh, so do not keep a copy of either pointer.
  QWidget* forgot_;
  QWidget* signUp_;
};

class SignUpPage : public AccountStatePage {
 public:
  SignUpPage(std::shared_ptr<account::AccountController> controller, std::function<void()> onLogIn,
             std::function<void()> onClose, QWidget* parent = nullptr);
  void submit();

 protected:
  void refresh() override;

 private:
  void showStrength();
  std::function<void()> onLogIn_;
  QWidget* messages_;
  AccountField* username_;
  AccountField* email_;
  AccountField* password_;
  QLabel* strength_;
  AccountButton* submit_;
  // The container around the log-in link, not the link itself.
  QWidget* logIn_;
};

class CheckEmailPage : public AccountStatePage {
 public:
  CheckEmailPage(std::shared_ptr<account::AccountController> controller,
                 std::function<void()> onClose, QWidget* parent = nullptr);

 protected:
  void refresh() override;

 private:
  // Only the frame is kept; its content is recreated by each refresh.
  AccountScaffold* frame_;
};

class LockedPage : public AccountStatePage {
 public:
  LockedPage(std::shared_ptr<account::AccountController> controller, base::Scheduler& scheduler,
             const base::Clock& clock, QWidget* parent = nullptr);

 protected:
  void refresh() override;

 private:
  AccountScaffold* frame_;
  // Must stay a member: letting go of the handle cancels the automatic unlock.
  base::TimerHandle timer_;
};

}  // namespace qv::account_ui

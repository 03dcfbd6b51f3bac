/*
 * Builds the screens for a user who is not signed in and redraws them from the controller's state.
 * A press runs submit(), which checks the fields locally, starts a detached request on the
 * controller and returns at once; the outcome comes back as a state change that runs refresh().
 * Each following page creates its widgets first and calls follow() last, since follow() runs
 * refresh() immediately. The forms keep their input fields across a refresh and replace only
 * messages and links, while the e-mail check and lock-out pages rebuild their whole content.
 */
#include "accounts/ui/account_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>

#include "accounts/account_controller.h"
#include "accounts/account_forms.h"
#include "accounts/ui/account_kit.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "moderation_ui/ui/legal_links_row.h"

namespace qv::account_ui {

namespace {

using web::WebBtnKind;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Keeps "no error" (nullopt) apart from an empty text, so a validator's result can go straight to
// setError().
std::optional<QString> qsOpt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return qs(*text);
}

// Empties the layout but keeps it usable. takeAt(0) hands over ownership of the item and gives
// null once nothing is left, which ends the loop. Deleting an item does not delete its widget, so
// the widget goes to retireWidget() first. Only widgets placed directly in the layout are reached,
// not those of a nested layout.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      retireWidget(w);
    }
    delete item;
  }
}

// Gives messages a layout of their own, so they can be cleared and refilled without disturbing
// their place among the other widgets of the page. The zero margins keep an empty holder from
// adding padding.
QWidget* messageHolder(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  return holder;
}

// Requires s.notice to be set, because it is dereferenced unchecked; LoginPage::refresh() tests it
// before calling.
QString noticeText(const account::SignedOut& s) {
  switch (*s.notice) {
    case account::AccountNotice::loggedOut:
      return "You were logged out on this device.";
    case account::AccountNotice::sessionEnded:
      return "Your session ended, so you were logged out. Log in again.";
    case account::AccountNotice::emailVerified:
      return "Your email is verified. Log in to continue.";
    case account::AccountNotice::passwordReset:
      return "Your password was changed. Log in with it now.";
    case account::AccountNotice::deleted:
      // With a known date the text names it and adds how to reactivate; without one only the
      // general sentence is shown.
      if (s.deleteAfterMs) {
        return qs(account::AccountStrings::deletionScheduled(
                   account::formatDate(*s.deleteAfterMs))) +
               " Log in to reactivate it.";
      }
      return "Your account is scheduled for deletion";
  }
  // Reached only by a value outside the cases above, and gives an empty text.
  return {};
}

// The signed-out error, shown by the log-in and sign-up forms alike.
void showSignedOutError(QWidget* holder, const account::AccountState& state, const QString& id) {
  // Cleared before the state is examined, so an earlier error also disappears when the new state
  // is not SignedOut or carries no error. The holder must already have a layout, as those from
  // messageHolder() do.
  clearLayout(holder->layout());
  const auto* out = std::get_if<account::SignedOut>(&state);
  if (out && out->error) {
    holder->layout()->addWidget(
        accountMessage(qs(account::accountErrorText(*out->error)), true, id, holder));
  }
}

}  // namespace

// Does not follow the account state: its content is built once and the three callbacks are moved
// into their buttons. The terms pointer is only passed on; the page takes no ownership of it.
WelcomePage::WelcomePage(std::function<void()> onLogIn, std::function<void()> onSignUp,
                         std::function<void()> onWatchStream, const terms::TermsStore* terms,
                         QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* frame =
      new AccountScaffold("Welcome to Hushlantern", "welcome-title", "welcome-page", nullptr, this);
  layout->addWidget(frame);
  QVBoxLayout* list = frame->list();
  list->addWidget(accountText(
      "Log in or sign up to talk, chat and react in live rooms and to use Friends. Or just watch "
      "a stream without an account.",
      frame));
  list->addWidget(
      new AccountButton("Log in", std::move(onLogIn), WebBtnKind::primary, "welcome-login", frame));
  list->addWidget(new AccountButton("Sign up", std::move(onSignUp), WebBtnKind::secondary,
                                    "welcome-signup", frame));
  list->addWidget(new AccountButton("Watch a stream", std::move(onWatchStream),
                                    WebBtnKind::secondary, "welcome-watch-stream", frame));
  // No licences action: the "Software Licenses" link is absent here.
  list->addWidget(new moderation_ui::LegalLinksRow(terms, nullptr));
}

// Neither subscribes nor calls refresh(): during this constructor the subclass does not exist yet,
// so the virtual call could not reach its override.
AccountStatePage::AccountStatePage(std::shared_ptr<account::AccountController> controller,
                                   QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Subscribes and then draws the current state, so the page need not wait for a change to get its
// content. The callback holds a bare this, which is why the subscription is a member of the page.
// Call it at the end of a subclass constructor, when every widget used by refresh() exists.
void AccountStatePage::follow() {
  states_ = controller_->states().subscribe([this] { refresh(); });
  refresh();
}

LoginPage::LoginPage(std::shared_ptr<account::AccountController> controller,
                     std::function<void()> onSignUp, std::function<void()> onForgot,
                     std::function<void()> onClose, QWidget* parent)
    : AccountStatePage(std::move(controller), parent),
      onSignUp_(std::move(onSignUp)),
      onForgot_(std::move(onForgot)) {
  frame_ = new AccountScaffold("Log in", "login-title", "login-page", std::move(onClose), this);
  layout()->addWidget(frame_);
  QVBoxLayout* list = frame_->list();
  messages_ = messageHolder(frame_);
  list->addWidget(messages_);
  login_ = new AccountField({"login-id", "Email or username", {}, false, true, nullptr, nullptr},
                            frame_);
  password_ = new AccountField(
      {"login-password", "Password", {}, true, false, [this] { submit(); }, nullptr}, frame_);
  list->addWidget(login_);
  list->addWidget(password_);
  // Created without an action; the refresh() inside follow() supplies it before the constructor
  // ends.
  submit_ = new AccountButton("Log in", nullptr, WebBtnKind::primary, "login-submit", frame_);
  list->addWidget(submit_);
  // Filled once, from the state at creation; later states never overwrite it.
  if (const auto* out = std::get_if<account::SignedOut>(&controller_->state())) {
    if (out->login) login_->setText(qs(*out->login));
  }
  // refresh() retires whatever these two pointers refer to, and they have no default initialiser.
  // They must be null before follow(), or the first refresh would use indeterminate pointers.
  forgot_ = nullptr;
  signUp_ = nullptr;
  follow();
}

void LoginPage::submit() {
  // The password field can call submit() as well as the button, so disabling the button's action
  // is not enough: a submit during a running request is dropped here.
  if (std::holds_alternative<account::SigningUp>(controller_->state())) return;
  // Only the login goes through trimmedForm(). The password is taken exactly as typed, so one made
  // of three spaces is not empty and is sent.
  const std::string login = account::trimmedForm(login_->text().toStdString());
  const std::string password = password_->text().toStdString();
  // Both fields are judged before returning, so two empty fields show two errors at once, and a
  // field that is now filled gets nullopt in place of its old error.
  const std::optional<QString> loginError =
      login.empty() ? std::optional<QString>("Enter your email or username.") : std::nullopt;
  const std::optional<QString> passwordError =
      password.empty() ? std::optional<QString>("Enter your password.") : std::nullopt;
  login_->setError(loginError);
  password_->setError(passwordError);
  if (loginError || passwordError) return;
  base::runDetached(controller_->login(login, password), "log in");
}

void LoginPage::refresh() {
  const account::AccountState& state = controller_->state();
  const bool busy = std::holds_alternative<account::SigningUp>(state);
  // Emptied in every state, so the notice and error of the last attempt vanish while a request
  // runs.
  clearLayout(messages_->layout());
  if (const auto* out = std::get_if<account::SignedOut>(&state)) {
    // A notice and an error can appear together, the notice first.
    if (out->notice) {
      messages_->layout()->addWidget(
          accountMessage(noticeText(*out), false, "login-notice", messages_));
    }
    if (out->error) {
      messages_->layout()->addWidget(accountMessage(qs(account::accountErrorText(*out->error)),
                                                    true, "login-error", messages_));
    }
  }
  // The fields are switched rather than rebuilt, so the typed text is still there after a failed
  // attempt.
  login_->setInputEnabled(!busy);
  password_->setInputEnabled(!busy);
  submit_->set(
      busy ? "Please wait..." : "Log in", busy ? std::function<void()>() : [this] { submit(); });
  QVBoxLayout* list = frame_->list();
  // The links are replaced on each refresh because their action is given at creation. On the first
  // pass both pointers are null and nothing is removed. removeWidget() only detaches from the
  // layout, so the widget itself still has to be retired.
  for (QWidget** link : {&forgot_, &signUp_}) {
    if (*link) {
      list->removeWidget(*link);
      retireWidget(*link);
    }
  }
  // While busy the link gets no action; otherwise it gets a copy of the stored callback, which
  // stays available for the next refresh. Both links are appended at the end of the list, so a
  // widget added after follow() would end up above them after the next refresh.
  forgot_ =
      accountLinkButton("Forgot password?", busy ? nullptr : onForgot_, "login-forgot", frame_);
  signUp_ =
      accountLinkButton("Create an account", busy ? nullptr : onSignUp_, "login-signup", frame_);
  list->addWidget(forgot_);
  list->addWidget(signUp_);
}

SignUpPage::SignUpPage(std::shared_ptr<account::AccountController> controller,
                       std::function<void()> onLogIn, std::function<void()> onClose,
                       QWidget* parent)
    : AccountStatePage(std::move(controller), parent), onLogIn_(std::move(onLogIn)) {
  auto* frame = new AccountScaffold("Create your account", "signup-title", "signup-page",
                                    std::move(onClose), this);
  layout()->addWidget(frame);
  QVBoxLayout* list = frame->list();
  list->addWidget(accountText(
      "An account lets you talk, chat and react in live rooms, and add friends. You can still "
      "listen without one.",
      frame));
  messages_ = messageHolder(frame);
  list->addWidget(messages_);
  username_ = new AccountField({"signup-username", "Username",
                                "3 to 24 characters: letters, digits, underscore, hyphen or dot.",
                                false, false, nullptr, nullptr},
                               frame);
  email_ = new AccountField({"signup-email", "Email", {}, false, true, nullptr, nullptr}, frame);
  // The callback uses strength_, which is created just below, so it must not fire before then.
  password_ = new AccountField(
      {"signup-password", "Password", {}, true, false, nullptr, [this] { showStrength(); }}, frame);
  strength_ = new QLabel(frame);
  strength_->setObjectName("signup-strength");
  list->addWidget(username_);
  list->addWidget(email_);
  list->addWidget(password_);
  list->addWidget(strength_);
  submit_ = new AccountButton("Sign up", nullptr, WebBtnKind::primary, "signup-submit", frame);
  list->addWidget(submit_);
  // A fixed container for the log-in link: refresh() swaps the link inside it, and its place in
  // the list stays the same.
  logIn_ = new QWidget(frame);
  auto* linkRow = new QVBoxLayout(logIn_);
  linkRow->setContentsMargins(0, 0, 0, 0);
  list->addWidget(logIn_);
  showStrength();
  follow();
}

// Advice only: submit() refuses an empty password but does not look at the strength, so a weak one
// is still sent.
void SignUpPage::showStrength() {
  const account::PasswordStrength s = account::passwordStrength(password_->text().toStdString());
  const char* colour = s == account::PasswordStrength::strong ? "#7FD09B"
                       : s == account::PasswordStrength::fair ? "#E6C36A"
                                                              : "#E58F8F";
  strength_->setText(qs(account::passwordStrengthText(s)));
  strength_->setStyleSheet(QString("color: %1;").arg(colour));
  strength_->setAccessibleName(strength_->text());
  // An empty password also gets the last colour above, but its label is hidden and takes no room
  // in the layout.
  strength_->setVisible(s != account::PasswordStrength::empty);
}

void SignUpPage::submit() {
  if (std::holds_alternative<account::SigningUp>(controller_->state())) return;
  const std::string username = username_->text().toStdString();
  const std::string email = email_->text().toStdString();
  const std::string password = password_->text().toStdString();
  // The validators return an error text or nothing, so a set value means refusal. All three fields
  // are checked before the return, so every error shows together.
  const auto usernameError = account::validateUsername(username);
  const auto emailError = account::validateEmail(email);
  username_->setError(qsOpt(usernameError));
  email_->setError(qsOpt(emailError));
  password_->setError(password.empty() ? std::optional<QString>("Enter your password.")
                                       : std::nullopt);
  if (usernameError || emailError || password.empty()) return;
  // The order here is e-mail, password, username, unlike the order on the form. All three are
  // plain strings, so the compiler would not notice a swap.
  base::runDetached(controller_->signUp(email, password, username), "sign up");
}

void SignUpPage::refresh() {
  const account::AccountState& state = controller_->state();
  const bool busy = std::holds_alternative<account::SigningUp>(state);
  showSignedOutError(messages_, state, "signup-error");
  for (AccountField* f : {username_, email_, password_}) f->setInputEnabled(!busy);
  submit_->set(
      busy ? "Please wait..." : "Sign up", busy ? std::function<void()>() : [this] { submit(); });
  clearLayout(logIn_->layout());
  logIn_->layout()->addWidget(accountLinkButton("I already have an account",
                                                busy ? nullptr : onLogIn_, "signup-login", logIn_));
}

CheckEmailPage::CheckEmailPage(std::shared_ptr<account::AccountController> controller,
                               std::function<void()> onClose, QWidget* parent)
    : AccountStatePage(std::move(controller), parent) {
  frame_ = new AccountScaffold("Check your email", "check-email-title", "check-email-page",
                               std::move(onClose), this);
  layout()->addWidget(frame_);
  follow();
}

// Rebuilds everything from the current state. That state may already be something other than
// VerificationPending while the page still exists; then pending is null, the address is empty and
// the two buttons have no action.
void CheckEmailPage::refresh() {
  frame_->clear();
  QVBoxLayout* list = frame_->list();
  const auto* pending = std::get_if<account::VerificationPending>(&controller_->state());
  // The button callbacks share ownership of the controller instead of capturing the page, so they
  // do not depend on this page's lifetime.
  auto controller = controller_;
  list->addWidget(accountMessage(
      qs(account::AccountStrings::checkEmailBody(pending ? pending->email : std::string())), false,
      "check-email-message", frame_));
  if (pending && pending->resent) {
    list->addWidget(
        accountMessage("If that address is waiting for verification, a new email is on its way.",
                       false, "check-email-resent", frame_));
  }
  if (pending && pending->stillUnverified) {
    list->addWidget(accountMessage("Not verified yet. Open the link in the email, then try again.",
                                   false, "check-email-still", frame_));
  }
  if (pending && pending->error) {
    list->addWidget(accountMessage(qs(account::accountErrorText(*pending->error)), true,
                                   "check-email-error", frame_));
  }
  if (pending && pending->waiting) {
    auto* row = new QWidget(frame_);
    row->setObjectName("check-email-waiting");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 16);
    auto* spinner = new QProgressBar(row);
    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(24);
    spinner->setTextVisible(false);
    h->addWidget(spinner);
    h->addWidget(
        new QLabel("Waiting for you to open the link in the e-mail. This page continues by itself.",
                   row),
        1);
    list->addWidget(row);
  }
  // While waiting, the spinner row takes the place of this button; with manualOnly the manual
  // log-in link further down does. With both flags false the button appears, and canCheck decides
  // whether a press asks the controller or goes to the log-in.
  if (!pending || (!pending->waiting && !pending->manualOnly)) {
    std::function<void()> verified;
    if (pending) {
      // Copied by value because pending points into the controller's state, which may have changed
      // by the time of the press.
      const bool canCheck = pending->canCheck;
      verified = [controller, canCheck] {
        if (canCheck) {
          base::runDetached(controller->checkVerified(), "check verified");
        } else {
          controller->goToLogin();
        }
      };
    }
    list->addWidget(new AccountButton("I verified", std::move(verified), WebBtnKind::primary,
                                      "check-email-verified", frame_));
  }
  std::function<void()> resend;
  if (pending) resend = [controller] { base::runDetached(controller->resend(), "resend"); };
  list->addWidget(new AccountButton("Resend email", std::move(resend), WebBtnKind::secondary,
                                    "check-email-resend", frame_));
  if (pending && pending->manualOnly) {
    list->addWidget(accountLinkButton(
        "Having trouble? Log in manually", [controller] { controller->goToLogin(); },
        "check-email-manual", frame_));
  }
  list->addWidget(accountLinkButton(
      "Use a different address", [controller] { controller->goToSignedOut(); }, "check-email-other",
      frame_));
}

LockedPage::LockedPage(std::shared_ptr<account::AccountController> controller,
                       base::Scheduler& scheduler, const base::Clock& clock, QWidget* parent)
    : AccountStatePage(std::move(controller), parent) {
  frame_ = new AccountScaffold("Too many attempts", "locked-title", "locked-page", nullptr, this);
  layout()->addWidget(frame_);
  if (const auto* locked = std::get_if<account::Locked>(&controller_->state())) {
    // Clamped so that a lock already over gives no negative delay: until 65000 at 60000 leaves
    // 5000 ms, while until 5000 at 7000 gives -2000, hence 0. This is computed once; refresh()
    // does not set the timer again.
    const std::int64_t left = std::max<std::int64_t>(0, locked->untilMs() - clock.nowMs());
    // Becomes null when the page is destroyed, so the timer callback can tell whether the page
    // still exists.
    QPointer<LockedPage> self(this);
    // Cancelled with the page (the handle goes with it).
    timer_ = scheduler.after(base::Millis(left), [self] {
      if (self) self->controller_->unlock();
    });
  }
  follow();
}

void LockedPage::refresh() {
  frame_->clear();
  const auto* locked = std::get_if<account::Locked>(&controller_->state());
  // The wait stated by the state, not the time left: the text does not count down. It is zero once
  // the state is no longer Locked.
  const std::chrono::milliseconds wait = locked ? locked->retryAfter : std::chrono::seconds(0);
  auto* text =
      accountText(qs(account::AccountStrings::lockedBody(account::waitText(wait))), frame_);
  text->setObjectName("locked-message");
  frame_->list()->addWidget(text);
  auto controller = controller_;
  // Takes the same unlock() path as the timer, only earlier.
  frame_->list()->addWidget(new AccountButton(
      "Back to log in", [controller] { controller->unlock(); }, WebBtnKind::primary, "locked-back",
      frame_));
}

}  // namespace qv::account_ui

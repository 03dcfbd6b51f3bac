/*
 * Runs two password recovery forms against a shared account controller: one asks for a reset link
 * by email, the other sets a new password with the token it was given. A submit checks the input,
 * marks the page busy, redraws it and starts a detached coroutine, which writes the outcome into
 * the page's fields and redraws again. That coroutine holds its own reference to the controller
 * and a lifetime token of the page, which it must check before touching the page after the wait.
 * The first form rebuilds its widgets from its fields, while the second keeps its widgets and
 * updates them in place.
 */
#include "accounts/ui/account_recovery.h"

#include <QLabel>
#include <QLayoutItem>
#include <QUrl>
#include <QVBoxLayout>

#include "accounts/account_controller.h"
#include "accounts/account_forms.h"
#include "accounts/external_url_opener.h"
#include "accounts/ui/account_kit.h"
#include "base/detached_task.h"

namespace qv::account_ui {

namespace {

using web::WebBtnKind;

QString recoveryText(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Strips the query, fragment and user info, and keeps the scheme, host and path. For example, a
// path and query of /reset?t=abc#top comes out as /reset.
QString addressWithoutQuery(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString();
}

ForgotPasswordPage::ForgotPasswordPage(std::shared_ptr<account::AccountController> controller,
                                       std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  frame_ = new AccountScaffold("Reset your password", "forgot-title", "forgot-page",
                               std::move(onBack), this);
  layout->addWidget(frame_);
  rebuild();
}

void ForgotPasswordPage::rebuild() {
  // The text must be read before the clear, because the field is replaced by a new one that is
  // filled from typed_.
  if (email_) typed_ = email_->text();
  frame_->clear();
  // Stays null on the sent screen, which returns before a new field is made; submit tests for
  // that.
  email_ = nullptr;
  QVBoxLayout* list = frame_->list();
  if (sent_) {
    list->addWidget(accountMessage(
        "If an account uses that address, a reset link is on its way. It works for one hour.",
        false, "forgot-result", frame_));
    return;
  }
  list->addWidget(accountText(
      "Enter your email address. If an account uses it, we send a link to choose a new password.",
      frame_));
  if (error_) {
    list->addWidget(accountMessage(recoveryText(account::accountErrorText(*error_)), true,
                                   "forgot-error", frame_));
  }
  email_ = new AccountField(
      {"forgot-email", "Email", {}, false, true, [this] { submit(); }, nullptr}, frame_);
  email_->setText(typed_);
  email_->setError(emailError_);
  email_->setInputEnabled(!busy_);
  list->addWidget(email_);
  // While busy the button gets an empty callback, so a press has nothing to run.
  list->addWidget(new AccountButton(
      busy_ ? "Please wait..." : "Send reset link",
      busy_ ? std::function<void()>() : [this] { submit(); }, WebBtnKind::primary, "forgot-submit",
      frame_));
}

void ForgotPasswordPage::submit() {
  if (busy_ || sent_ || !email_) return;
  const std::string email = email_->text().toStdString();
  const auto invalid = account::validateEmail(email);
  emailError_ = invalid ? std::optional<QString>(recoveryText(*invalid)) : std::nullopt;
  if (invalid) return rebuild();
  // Set before the redraw so that the form is drawn disabled, and so that a second submit returns
  // early while the request runs.
  busy_ = true;
  error_.reset();
  rebuild();
  // The lambda captures nothing and takes its values as parameters. Parameters are copied into the
  // coroutine frame, while captures would live in the lambda object, which is gone once submit
  // returns.
  auto run = [](ForgotPasswordPage* self, base::LifetimeToken alive,
                std::shared_ptr<account::AccountController> controller,
                std::string email) -> QCoro::Task<> {
    auto asking = controller->forgotPassword(std::move(email));
    auto failure = co_await std::move(asking);
    // The page may have been destroyed during the wait, so self must not be used before this test.
    if (!alive) co_return;
    self->busy_ = false;
    self->error_ = failure;
    self->sent_ = !failure;
    self->rebuild();
  };
  base::runDetached(run(this, guard_.token(), controller_, email), "forgot password");
}

ResetPasswordPage::ResetPasswordPage(std::shared_ptr<account::AccountController> controller,
                                     std::string token, std::string webUrl,
                                     std::shared_ptr<account::ExternalUrlOpener> opener,
                                     std::function<void()> onDone, std::function<void()> onBack,
                                     QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      token_(std::move(token)),
      webUrl_(std::move(webUrl)),
      opener_(std::move(opener)),
      onDone_(std::move(onDone)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* frame = new AccountScaffold("Choose a new password", "reset-title", "reset-page",
                                    std::move(onBack), this);
  layout->addWidget(frame);
  QVBoxLayout* list = frame->list();
  // A fixed place above the password field for the error. Refresh can replace the message there
  // without rebuilding the field and losing the typed password.
  errorHolder_ = new QWidget(frame);
  new QVBoxLayout(errorHolder_);
  errorHolder_->layout()->setContentsMargins(0, 0, 0, 0);
  list->addWidget(errorHolder_);
  password_ = new AccountField({"reset-password",
                                "New password",
                                {},
                                true,
                                false,
                                [this] { submit(); },
                                [this] { refresh(); }},
                               frame);
  list->addWidget(password_);
  strength_ = new QLabel(frame);
  strength_->setObjectName("reset-strength");
  list->addWidget(strength_);
  // Made without an action; the refresh at the end of the constructor sets it.
  submit_ =
      new AccountButton("Save new password", nullptr, WebBtnKind::primary, "reset-submit", frame);
  list->addWidget(submit_);
  list->addWidget(accountLinkButton(
      "Open the web page instead", [this] { openWeb(); }, "reset-web", frame));
  address_ = accountText(addressWithoutQuery(webUrl_), frame);
  address_->setObjectName("reset-address");
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  list->addWidget(address_);
  // Must come last, because refresh uses the widgets created above.
  refresh();
}

// A dead link is final for this page: submit returns before it would reset error_, so the form
// stays blocked. After other errors, such as a network failure, the user can try again.
bool ResetPasswordPage::linkDead() const {
  return error_ && (error_->code() == account::AccountErrorCode::tokenInvalid ||
                    error_->code() == account::AccountErrorCode::tokenExpired);
}

void ResetPasswordPage::refresh() {
  // takeAt hands over the layout item but does not remove its widget, so the two are disposed of
  // separately.
  while (QLayoutItem* item = errorHolder_->layout()->takeAt(0)) {
    if (item->widget()) retireWidget(item->widget());
    delete item;
  }
  if (error_) {
    errorHolder_->layout()->addWidget(accountMessage(
        recoveryText(account::accountErrorText(*error_)), true, "reset-error", errorHolder_));
  }
  const bool blocked = busy_ || linkDead();
  password_->setInputEnabled(!blocked);
  const auto strength = account::passwordStrength(password_->text().toStdString());
  strength_->setText(recoveryText(account::passwordStrengthText(strength)));
  strength_->setVisible(strength != account::PasswordStrength::empty);
  submit_->set(
      busy_ ? "Please wait..." : "Save new password",
      blocked ? std::function<void()>() : [this] { submit(); });
  address_->setVisible(webFailed_);
}

void ResetPasswordPage::submit() {
  if (busy_ || linkDead()) return;
  const std::string password = password_->text().toStdString();
  // Passing no value clears the message left by an earlier empty attempt.
  password_->setError(password.empty() ? std::optional<QString>("Enter your password.")
                                       : std::nullopt);
  if (password.empty()) return;
  busy_ = true;
  error_.reset();
  refresh();
  auto run = [](ResetPasswordPage* self, base::LifetimeToken alive,
                std::shared_ptr<account::AccountController> controller, std::string token,
                std::string password) -> QCoro::Task<> {
    auto resetting = controller->resetPassword(std::move(token), std::move(password));
    auto failure = co_await std::move(resetting);
    if (!alive) co_return;
    if (!failure) {
      if (self->onDone_) self->onDone_();  // stays busy until it closes
      co_return;
    }
    self->busy_ = false;
    self->error_ = failure;
    self->refresh();
  };
  base::runDetached(run(this, guard_.token(), controller_, token_, password), "reset password");
}

// The opener gets the full address with its query. If there is no opener or it reports failure,
// the shortened address appears as selectable text and stays visible from then on.
void ResetPasswordPage::openWeb() {
  if (opener_ && opener_->open(webUrl_)) return;
  webFailed_ = true;
  refresh();
}

}  // namespace qv::account_ui

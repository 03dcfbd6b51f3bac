/*
 * Sends the request of an account link once and shows its progress and outcome. The constructor
 * draws the waiting state and starts a detached coroutine, whose answer sets working_ and error_
 * and calls rebuild(). Account state changes call rebuild() too, as the success text and the last
 * button depend on whether someone is signed in. The coroutine holds a lifetime token and touches
 * the page only while that token is alive.
 */
#include "accounts/ui/account_link_page.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "accounts/account_controller.h"
#include "accounts/external_url_opener.h"
#include "accounts/ui/account_kit.h"
#include "accounts/ui/account_recovery.h"
#include "base/detached_task.h"

namespace qv::account_ui {

// Expired and invalid links get their own sentence because trying again cannot help; network and
// server failures share one that points to the web page. Other codes fall back to the general
// account text.
QString linkFailureText(const account::AccountException& error) {
  using Code = account::AccountErrorCode;
  switch (error.code()) {
    case Code::tokenExpired:
      return "This link has expired. Request a new one from the app.";
    case Code::tokenInvalid:
      return "This link is not valid, or it was already used.";
    case Code::network:
    case Code::server:
      return "Could not reach the server. Check your connection, or finish on the web page.";
    default:
      return QString::fromStdString(account::accountErrorText(error));
  }
}

AccountLinkPage::AccountLinkPage(std::shared_ptr<account::AccountController> controller,
                                 account::AccountLink link,
                                 std::shared_ptr<account::ExternalUrlOpener> opener,
                                 std::function<void()> onDone, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      link_(std::move(link)),
      opener_(std::move(opener)),
      onDone_(std::move(onDone)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  frame_ = new AccountScaffold("Your account", "link-title", "link-page", onDone_, this);
  layout->addWidget(frame_);
  states_ = controller_->states().subscribe([this] { rebuild(); });
  // The lambda captures nothing: parameters are copied into the coroutine frame, while captures
  // would vanish with the closure when the constructor returns.
  auto run = [](AccountLinkPage* self, base::LifetimeToken alive,
                std::shared_ptr<account::AccountController> controller,
                account::AccountLink link) -> QCoro::Task<> {
    std::optional<account::AccountException> failure;
    if (link.kind == account::AccountLinkKind::emailConfirm) {
      auto confirming = controller->confirmEmailChange(link.token);
      failure = co_await std::move(confirming);
    } else {
      auto verifying = controller->completeVerification(link.token);
      failure = co_await std::move(verifying);
    }
    // Checked before the first use of self, since the page may have been destroyed during the
    // wait.
    if (!alive) co_return;
    self->working_ = false;
    self->error_ = failure;
    self->rebuild();
  };
  // The progress bar is built before the request starts, so the answer's rebuild is the one that
  // stays.
  rebuild();
  base::runDetached(run(this, guard_.token(), controller_, link_), "account link");
}

void AccountLinkPage::rebuild() {
  frame_->setTitle(error_ ? "That link did not work" : "Your account");
  frame_->clear();
  QVBoxLayout* list = frame_->list();
  if (working_) {
    auto* spinner = new QProgressBar(frame_);
    spinner->setObjectName("link-working");
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    list->addWidget(spinner);
    list->addWidget(accountText("Verifying your email...", frame_));
    return;
  }
  const bool signedIn = std::holds_alternative<account::SignedIn>(controller_->state());
  if (!error_) {
    const QString text = link_.kind == account::AccountLinkKind::emailConfirm
                             ? "Your new email address is confirmed."
                         : signedIn ? "Your email is verified."
                                    : "Your email is verified. Log in to continue.";
    list->addWidget(accountMessage(text, false, "link-result", frame_));
  } else {
    list->addWidget(accountMessage(linkFailureText(*error_), true, "link-error", frame_));
    list->addWidget(new AccountButton(
        "Open the web page instead",
        [this] {
          // With no opener, or when opening fails, the page is rebuilt with the address as
          // selectable text. webFailed_ is not reset, so the address stays through later rebuilds.
          if (opener_ && opener_->open(link_.webUrl())) return;
          webFailed_ = true;
          rebuild();
        },
        web::WebBtnKind::primary, "link-web", frame_));
    if (webFailed_) {
      auto* address = accountText(addressWithoutQuery(link_.webUrl()), frame_);
      address->setObjectName("link-address");
      address->setTextInteractionFlags(Qt::TextSelectableByMouse);
      list->addWidget(address);
    }
  }
  // Both labels run the same onDone_; "Log in" appears only after a success with nobody signed in.
  list->addWidget(new AccountButton(!error_ && !signedIn ? "Log in" : "Close", onDone_,
                                    web::WebBtnKind::primary, "link-done", frame_));
}

}  // namespace qv::account_ui

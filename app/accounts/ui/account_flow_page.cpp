/*
 * Keeps one child screen in step with the account state and, while signed out, with the screen the
 * person last chose. State changes arrive through onState() and links on the screens through
 * setScreen(); both end in show(), which maps them to a Shown value and swaps the child only when
 * that value changes. The controller is shared, but the scheduler and clock are held by reference
 * and must outlive the page.
 */
#include "accounts/ui/account_flow_page.h"

#include <QPointer>
#include <QVBoxLayout>

#include <variant>

#include "accounts/account_controller.h"
#include "accounts/ui/account_kit.h"
#include "accounts/ui/account_page.h"
#include "accounts/ui/account_pages.h"
#include "accounts/ui/account_recovery.h"

namespace qv::account_ui {

AccountFlowPage::AccountFlowPage(std::shared_ptr<account::AccountController> controller,
                                 base::Scheduler& scheduler, const base::Clock& clock,
                                 Options options, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      scheduler_(scheduler),
      clock_(clock),
      options_(std::move(options)),
      screenChoice_(options_.start == account::AccountStart::signUp ? Screen::signUp
                                                                    : Screen::login) {
  setObjectName("account-flow");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Read before subscribing, so a page opened while already signed in does not take the next state
  // change for an entry and close itself.
  wasSignedIn_ = std::holds_alternative<account::SignedIn>(controller_->state());
  states_ = controller_->states().subscribe([this] { onState(); });
  show();
}

void AccountFlowPage::onState() {
  const bool signedIn = std::holds_alternative<account::SignedIn>(controller_->state());
  const bool entered = signedIn && !wasSignedIn_;
  wasSignedIn_ = signedIn;
  // wasSignedIn_ is already updated here, so a state change raised from inside the close action
  // does not count as a second entry.
  if (entered && options_.closeOnSignedIn) {
    QPointer<AccountFlowPage> self(this);
    close();
    if (!self) return;  // the close action took the page away
  }
  show();
}

void AccountFlowPage::close() {
  if (options_.onClose) options_.onClose();
}

void AccountFlowPage::setScreen(Screen screen) {
  screenChoice_ = screen;
  show();
}

void AccountFlowPage::show() {
  const account::AccountState& state = controller_->state();
  Shown next;
  if (std::holds_alternative<account::Locked>(state)) {
    next = Shown::locked;
  } else if (std::holds_alternative<account::SignedIn>(state) ||
             std::holds_alternative<account::DeletionPending>(state)) {
    next = Shown::account;
  } else if (std::holds_alternative<account::VerificationPending>(state)) {
    next = Shown::checkEmail;
  } else {
    // The choice outlives the states that cover it: with signUp chosen, a pending verification
    // shows checkEmail, and a return to signed out shows signUp again.
    next = screenChoice_ == Screen::login    ? Shown::login
           : screenChoice_ == Screen::signUp ? Shown::signUp
                                             : Shown::forgot;
  }
  // The same kind keeps its screen (and what was typed into it).
  if (next == shown_) return;
  QWidget* made = nullptr;
  auto closeAction = [this] { close(); };
  switch (next) {
    case Shown::locked:
      made = new LockedPage(controller_, scheduler_, clock_, this);
      break;
    case Shown::account:
      // With an empty close action the account frame builds no back button.
      made = new AccountPage(controller_, options_.screenName,
                             options_.asMainPage ? std::function<void()>() : closeAction, this);
      break;
    case Shown::checkEmail:
      made = new CheckEmailPage(controller_, closeAction, this);
      break;
    case Shown::login:
      made = new LoginPage(
          controller_, [this] { setScreen(Screen::signUp); }, [this] { setScreen(Screen::forgot); },
          closeAction, this);
      break;
    case Shown::signUp:
      made = new SignUpPage(
          controller_, [this] { setScreen(Screen::login); }, closeAction, this);
      break;
    case Shown::forgot:
      made = new ForgotPasswordPage(
          controller_, [this] { setScreen(Screen::login); }, this);
      break;
    case Shown::none:
      break;
  }
  // The call may come from a link on the old screen itself, so that screen is retired and not
  // deleted on the spot.
  if (screen_) {
    layout()->removeWidget(screen_);
    retireWidget(screen_);
  }
  screen_ = made;
  shown_ = next;
  if (screen_) layout()->addWidget(screen_);
}

}  // namespace qv::account_ui

/*
 * Connects the account controller with the app around it: the welcome page, the log-in flow,
 * account links, the screen name and live access. initAccounts creates the controller and
 * subscribes to its states; onAccountState then turns each state into page changes, callbacks and
 * a screen name lock. Much of the work runs in detached coroutines or queued calls that can
 * outlast this object, so after a wait they test a token from guard_ before touching members.
 * dispose invalidates the guard, which stops them.
 */
#include "main/wiring/account_wiring.h"

#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include "accounts/account_controller.h"
#include "accounts/account_link.h"
#include "accounts/account_live_access.h"
#include "accounts/account_session_store.h"
#include "accounts/external_url_opener.h"
#include "accounts/ui/account_flow_page.h"
#include "accounts/ui/account_link_page.h"
#include "accounts/ui/account_pages.h"
#include "accounts/ui/account_recovery.h"
#include "accounts/ui/login_required_modal.h"
#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/feature_host.h"
#include "persistence/app_persistence_providers.h"
#include "profile/screen_name_service.h"
#include "servers/server_origin.h"
#include "v2_client/v2_state.h"

namespace qv::app {

AccountWiring::AccountWiring(Context context) : context_(std::move(context)) {}

AccountWiring::~AccountWiring() {
  dispose();
}

void AccountWiring::createScreenName() {
  screenName_ = std::make_shared<profile::ScreenNameService>(context_.stores.plain);
  base::runDetached(loadScreenName(), "screen name load");
}

QCoro::Task<> AccountWiring::loadScreenName() {
  auto alive = guard_.token();
  // A copy of the shared pointer keeps the service alive through the load even if this object goes
  // first.
  auto service = screenName_;
  auto loading = service->load();
  co_await std::move(loading);
  if (!alive) co_return;
  // The join name, room chat, room presence, the session's display name and
  // the friends presence join as their services land.
  profile::ScreenNameSinks sinks =
      context_.screenNameSinks ? context_.screenNameSinks() : profile::ScreenNameSinks{};
  // Made after the load, so the first push carries the loaded name to the sinks. If the load
  // throws, no sync is made.
  screenNameSync_ = std::make_unique<profile::ScreenNameSync>(service, std::move(sinks));
  screenNameSync_->push();
}

void AccountWiring::initAccounts() {
  store_ = std::make_shared<account::AccountSessionStore>(context_.stores.secrets);
  account::AccountController::Options options;
  options.deviceId = context_.clientId;
  controller_ = std::make_shared<account::AccountController>(
      context_.api, store_, context_.scheduler, context_.clock, std::move(options));
  // Subscribed before start runs below, so the states that start brings about reach
  // onAccountState.
  accountStates_ = controller_->states().subscribe([this] { onAccountState(); });
  // For the live connection and the relay client as they land.
  liveAuth_ = std::make_shared<account::AccountLiveAuth>(controller_, context_.accountsHost);
  account::AccountLiveAccess::Options access;
  access.accountsApplyHere = [this] { return accountsActiveHere(); };
  // Whatever is not a sign-up becomes a log-in, so automatic doesn't get through and the flow
  // opens as its own page, which closes once signed in.
  access.openAccount = [this](account::AccountStart start) -> QCoro::Task<> {
    auto opening = openAccount(
        start == account::AccountStart::signUp ? start : account::AccountStart::login, true);
    co_await std::move(opening);
  };
  access.welcomeShown = [this] { return welcomeShowing_; };
  access.showPrompt = [](QWidget* context) { return account_ui::showLoginRequiredModal(context); };
  access.showDialog = [](QWidget* context, const std::string& title, const std::string& text) {
    base::runDetached(account_ui::showLiveAccessDialog(context, title, text), "live access");
  };
  liveAccess_ =
      std::make_unique<account::AccountLiveAccess>(controller_, context_.clock, std::move(access));
  // A stored account token is confirmed with the server; then the welcome
  // page may be offered.
  auto run = [](AccountWiring* self, base::LifetimeToken alive,
                std::shared_ptr<account::AccountController> controller) -> QCoro::Task<> {
    QCoro::Task<> starting = controller->start();
    co_await std::move(starting);
    if (!alive) co_return;
    QCoro::Task<> offering = self->maybeShowWelcome();
    co_await std::move(offering);
  };
  // run captures nothing and gets its values as arguments, which are copied into the coroutine
  // frame; captures would die with this lambda when initAccounts returns.
  base::runDetached(run(this, guard_.token(), controller_), "account start");
}

// Offers the welcome page to someone signed out on the accounts server who hasn't chosen to watch
// as a guest, then waits until the page closes. It can be called repeatedly: welcomeShowing_ and
// welcomePending_ keep it to one page and one queued retry at a time.
QCoro::Task<> AccountWiring::maybeShowWelcome() {
  auto alive = guard_.token();
  // Reports once that the question of a welcome page is decided, whether it is shown or not. The
  // retry path doesn't call it, since without a navigator nothing is decided yet.
  auto settle = [this] {
    if (welcomeSettled_) return;
    welcomeSettled_ = true;
    welcomeSettledChanged_.emit();
  };
  if (welcomeShowing_ || !controller_ || !accountsActiveHere() || guestChosen_ ||
      !std::holds_alternative<account::SignedOut>(controller_->state())) {
    settle();
    co_return;
  }
  ui::Navigator* nav = navigator();
  if (!nav) {
    // Tried again after the next frame; no frame is asked for it.
    if (!welcomePending_ && context_.afterFrame) {
      welcomePending_ = true;
      context_.afterFrame(
          [this, alive] {
            if (!alive) return;
            welcomePending_ = false;
            base::runDetached(maybeShowWelcome(), "welcome page");
          },
          false);
    }
    co_return;
  }
  // An account link the user opened stays in front: no welcome over it.
  if (const ui::Route* top = nav->top();
      top && (top->name() == "account-reset" || top->name() == "account-link")) {
    settle();
    co_return;
  }
  welcomeShowing_ = true;
  const terms::TermsStore* terms = context_.terms ? context_.terms() : nullptr;
  auto route = std::make_unique<ui::Route>(
      "welcome", ui::Route::Kind::page,
      [this, terms](QWidget* parent) -> QWidget* {
        return new account_ui::WelcomePage(
            [this] { base::runDetached(welcomeAction(account::AccountStart::login), "log in"); },
            [this] { base::runDetached(welcomeAction(account::AccountStart::signUp), "sign up"); },
            [this] { base::runDetached(watchStream(), "watch a stream"); }, terms, parent);
      },
      false);
  ui::Route& shown = nav->push(std::move(route));
  // Kept so removeWelcome can take away this very route, and reset once the wait below ends,
  // because the pointer must not outlive the route.
  welcomeRoute_ = &shown;
  settle();
  auto waiting = shown.result();
  co_await std::move(waiting);
  if (!alive) co_return;
  welcomeRoute_ = nullptr;
  welcomeShowing_ = false;
}

void AccountWiring::removeWelcome() {
  // Later: the page's own button may be what asked.
  auto alive = guard_.token();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive] {
        // Checked when the call runs, not when it was queued: the page may have closed in between,
        // which leaves welcomeRoute_ null.
        if (!alive || !welcomeRoute_) return;
        if (ui::Navigator* nav = navigator()) nav->remove(*welcomeRoute_);
      },
      Qt::QueuedConnection);
}

QCoro::Task<> AccountWiring::welcomeAction(account::AccountStart start) {
  auto alive = guard_.token();
  QCoro::Task<> opening = openAccount(start, true);
  co_await std::move(opening);
  if (!alive || !controller_) co_return;
  // openAccount returns when the flow closes, signed in or not. Someone who backs out still finds
  // the welcome page.
  if (std::holds_alternative<account::SignedIn>(controller_->state())) removeWelcome();
}

QCoro::Task<> AccountWiring::watchStream() {
  auto alive = guard_.token();
  bool accepted = true;
  if (context_.ensureLocalTerms) {
    QCoro::Task<bool> asking = context_.ensureLocalTerms();
    accepted = co_await std::move(asking);
  }
  if (!alive || !accepted) co_return;
  // Keeps maybeShowWelcome from offering the page again until onAccountState clears the choice on
  // a sign-in or on leaving one.
  guestChosen_ = true;
  removeWelcome();
}

// name is a reference, at times to a temporary, so it is used up before the first wait; a use
// after co_await could read a dead string. Without a navigator the build function doesn't run.
QCoro::Task<> AccountWiring::pushPage(const QString& name,
                                      std::function<QWidget*(QWidget*)> build) {
  ui::Navigator* nav = navigator();
  if (!nav) co_return;
  auto waiting =
      nav->pushAndWait(std::make_unique<ui::Route>(name, ui::Route::Kind::page, std::move(build)));
  co_await std::move(waiting);
}

// Opens the account flow either inside the main page or as a route, and for a route ends when that
// closes. Just the automatic start without closeOnSignedIn tries the main page.
QCoro::Task<> AccountWiring::openAccount(account::AccountStart start, bool closeOnSignedIn) {
  ui::Navigator* nav = navigator();
  if (!controller_) co_return;
  account_ui::AccountFlowPage::Options options;
  options.screenName = screenName_.get();
  options.start = start;
  options.closeOnSignedIn = closeOnSignedIn;
  if (start == account::AccountStart::automatic && !closeOnSignedIn && context_.showMainPage) {
    // Embedded as the main page "main:account"; its close returns to the
    // previous main page through the home.
    options.asMainPage = true;
    auto* page =
        new account_ui::AccountFlowPage(controller_, context_.scheduler, context_.clock, options);
    page->setObjectName("main:account");
    // True means the page was taken over; on false it is still owned here, so it is deleted and
    // the flow goes on as a route.
    if (context_.showMainPage(page)) co_return;
    delete page;
  }
  if (!nav) co_return;
  QPointer<ui::Navigator> where(nav);
  auto controller = controller_;
  base::Scheduler& scheduler = context_.scheduler;
  const base::Clock& clock = context_.clock;
  options.onClose = [where] {
    // After the current event: the flow's own button may be what asked.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [where] {
          if (where) where->pop();
        },
        Qt::QueuedConnection);
  };
  auto pushing = pushPage("account", [controller, &scheduler, &clock, options](QWidget* parent) {
    return new account_ui::AccountFlowPage(controller, scheduler, clock, options, parent);
  });
  co_await std::move(pushing);
}

// True means the link was recognised, not that its page is up: showing it may wait for a frame and
// a navigator.
bool AccountWiring::handleDeepLink(const std::string& uri) {
  const auto link = account::parseAccountLink(uri, context_.accountsHost);
  if (!link) return false;
  handleAccountLink(*link);
  return true;
}

// Makes up to retriesLeft plus one attempts: with 2, tries run at 2, 1 and 0, and the last gives
// up without a page. With afterFrame each try waits for its callback; without it they follow at
// once.
void AccountWiring::handleAccountLink(account::AccountLink link, int retriesLeft) {
  if (!controller_) return;
  auto alive = guard_.token();
  auto attempt = [this, alive, link, retriesLeft] {
    if (!alive) return;
    if (!navigator()) {
      if (retriesLeft > 0) handleAccountLink(link, retriesLeft - 1);
      return;
    }
    showAccountLink(link);
  };
  if (context_.afterFrame) {
    context_.afterFrame(std::move(attempt), true);
  } else {
    attempt();
  }
}

void AccountWiring::showAccountLink(const account::AccountLink& link) {
  ui::Navigator* nav = navigator();
  if (!nav) return;
  QPointer<ui::Navigator> where(nav);
  // The page closes its own route only: another page may be on top by then.
  auto page = std::make_shared<QPointer<QWidget>>();
  // page is still empty here. The builder fills it in when it makes the widget, and the shared
  // pointer lets this earlier callback see it.
  auto popLater = [where, page] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [where, page] {
          if (where && *page) where->popIfTopHolds(*page);
        },
        Qt::QueuedConnection);
  };
  auto controller = controller_;
  auto opener = context_.opener;
  if (link.kind == account::AccountLinkKind::reset) {
    auto alive = guard_.token();
    auto done = [this, alive, controller, popLater] {
      // A real change: signed out with the notice and the login kept, then
      // the log-in screen.
      controller->goToSignedOutWith();
      // Queued before the log-in call below, and Qt delivers to one receiver in posting order. The
      // other way round the log-in page would be on top, and popIfTopHolds would leave the reset
      // page under it.
      popLater();
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [this, alive] {
            if (alive)
              base::runDetached(openAccount(account::AccountStart::login, false), "log in");
          },
          Qt::QueuedConnection);
    };
    base::runDetached(pushPage("account-reset",
                               [controller, link, opener, done, popLater, page](QWidget* parent) {
                                 auto* made = new account_ui::ResetPasswordPage(
                                     controller, link.token, link.webUrl(), opener, done, popLater,
                                     parent);
                                 *page = made;
                                 return made;
                               }),
                      "reset page");
    return;
  }
  base::runDetached(pushPage("account-link",
                             [controller, link, opener, popLater, page](QWidget* parent) {
                               auto* made = new account_ui::AccountLinkPage(
                                   controller, link, opener, popLater, parent);
                               *page = made;
                               return made;
                             }),
                    "account link page");
}

QCoro::Task<> AccountWiring::promptLiveAccount() {
  ui::Navigator* nav = navigator();
  if (!nav || !liveAccess_) co_return;
  QCoro::Task<> prompting = liveAccess_->prompt(nav);
  co_await std::move(prompting);
}

void AccountWiring::onLiveRefusal(v2::V2Refusal refusal) {
  ui::Navigator* nav = navigator();
  if (!nav || !liveAccess_) return;
  base::runDetached(liveAccess_->showRefusal(nav, std::move(refusal)), "live refusal");
}

// Compares the new state with two memories. lastSignedIn_ is about the state just before;
// wasSignedIn_ stays true through states that are neither signed in nor leaving, so going from
// signed in through such a state to signed out still counts as leaving.
void AccountWiring::onAccountState() {
  if (!controller_) return;
  const account::AccountState& next = controller_->state();
  // The microphone notice joins here as its service lands.
  const auto* signedIn = std::get_if<account::SignedIn>(&next);
  const bool kindChanged = lastKind_ != next.index();
  const bool signedInBefore = lastSignedIn_;
  lastKind_ = next.index();
  lastSignedIn_ = signedIn != nullptr;
  if (kindChanged && context_.kindChanged) context_.kindChanged();
  if (kindChanged && (signedIn || signedInBefore)) {
    // Messages of the other account state no longer apply.
    if (ui::Navigator* nav = context_.navigator ? context_.navigator() : nullptr) {
      nav->overlay().clearMessages();
    }
  }
  if (feature::FeatureHost* host = context_.featureHost ? context_.featureHost() : nullptr) {
    host->setAccountUsername(signedIn ? std::optional<std::string>(signedIn->account.username)
                                      : std::nullopt);
  }
  const bool leaving = std::holds_alternative<account::SignedOut>(next) ||
                       std::holds_alternative<account::VerificationPending>(next) ||
                       std::holds_alternative<account::DeletionPending>(next);
  if (signedIn) {
    guestChosen_ = false;
    const bool welcomeWasShowing = welcomeShowing_;
    if (welcomeRoute_) removeWelcome();
    // wasSignedIn_ still holds the old value, as it is set further down. So the jump home happens
    // on a first sign-in made while the welcome page was up, not on repeated signed-in states.
    if (welcomeWasShowing && !wasSignedIn_ && context_.goToServerHome && context_.afterFrame) {
      auto alive = guard_.token();
      context_.afterFrame(
          [this, alive] {
            if (alive && context_.goToServerHome) context_.goToServerHome();
          },
          true);
    }
    // Forced on every signed-in state, as on every server switch.
    if (context_.signedIn) context_.signedIn();
    wasSignedIn_ = true;
  } else if (leaving) {
    // Starting signed out does nothing here; initAccounts offers the welcome page in that case.
    if (wasSignedIn_) {
      if (context_.leftSignedIn) context_.leftSignedIn();
      if (accountsActiveHere() && context_.hangUpLive) context_.hangUpLive();
      guestChosen_ = false;
      wasSignedIn_ = false;
      base::runDetached(maybeShowWelcome(), "welcome page");
    }
  }
  if (context_.stateChanged) context_.stateChanged();
  if (!screenName_) return;
  if (signedIn) {
    base::runDetached(screenName_->lockTo(signedIn->account.username), "screen name lock");
  } else if (std::holds_alternative<account::SignedOut>(next) ||
             std::holds_alternative<account::VerificationPending>(next) ||
             std::holds_alternative<account::DeletionPending>(next)) {
    // Releases the name in the same three states that count as leaving; in the remaining ones the
    // lock stays as it was.
    base::runDetached(screenName_->lockTo(std::nullopt), "screen name release");
  }
}

std::string AccountWiring::accountRailLabel() const {
  if (!controller_ || std::holds_alternative<account::SignedIn>(controller_->state())) {
    return "Account";
  }
  return "Log in";
}

bool AccountWiring::accountsActiveHere() const {
  // Without a callback or a current server the host is empty, which counts as not active. The
  // comparison ignores case.
  const auto host = context_.serverHost ? context_.serverHost() : std::nullopt;
  return host && servers::asciiLower(*host) == servers::asciiLower(context_.accountsHost);
}

void AccountWiring::dispose() {
  // Comes first, so waiting coroutines and queued calls stop at their token check. The
  // subscription goes before the controller is disposed, so state changes made by that don't reach
  // onAccountState.
  guard_.invalidate();
  accountStates_.cancel();
  if (liveAccess_) liveAccess_->dispose();
  if (screenNameSync_) screenNameSync_->dispose();
  if (controller_) controller_->dispose();
}

}  // namespace qv::app

/*
 * Ties live interaction to the signed-in account: one class supplies the account's token for the
 * hello, the other decides whether a guest is held back and asks them to log in. A server refusal
 * enters through showRefusal, which drops quick repeats and then leads either to a profile refresh
 * with a possible prompt or to a dialog. Both work from the same kind of shared controller, and
 * code that resumes after a wait checks a lifetime token before it touches the object again.
 */
#include "accounts/account_live_access.h"

#include <QUrl>
#include <utility>

#include "accounts/account_controller.h"
#include "accounts/live_refusal_text.h"

namespace qv::account {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

AccountLiveAuth::AccountLiveAuth(std::shared_ptr<AccountController> controller,
                                 std::string liveHost)
    : controller_(std::move(controller)), liveHost_(lowerAscii(std::move(liveHost))) {}

std::optional<app::LiveHelloAuth> AccountLiveAuth::current(const QUrl& url) const {
  // The token is given out for this one host; lowering both sides makes the comparison ignore
  // ASCII case.
  if (lowerAscii(url.host().toStdString()) != liveHost_) return std::nullopt;
  const auto token = controller_->liveToken();
  if (!token || token->empty()) return std::nullopt;
  return app::LiveHelloAuth{QString::fromStdString(*token)};
}

QCoro::Task<> AccountLiveAuth::rejected() {
  // The copy lives in the coroutine frame and keeps the controller alive during the refresh, even
  // if this object goes away.
  auto controller = controller_;
  QCoro::Task<> refreshing = controller->refreshProfile();
  co_await std::move(refreshing);
}

base::Broadcast<>& AccountLiveAuth::changes() {
  return controller_->changes();
}

AccountLiveAccess::AccountLiveAccess(std::shared_ptr<AccountController> controller,
                                     const base::Clock& clock, Options options)
    : controller_(std::move(controller)), clock_(clock), options_(std::move(options)) {
  states_ = controller_->states().subscribe([this] { changes_.emit(); });
}

AccountLiveAccess::~AccountLiveAccess() {
  dispose();
}

// A missing accountsApplyHere counts as not locked. A sign-up state marked as restoring is not
// locked either, so no prompt appears before it settles.
bool AccountLiveAccess::guestLocked() const {
  if (!options_.accountsApplyHere || !options_.accountsApplyHere()) return false;
  const AccountState& state = controller_->state();
  if (std::holds_alternative<SignedIn>(state)) return false;
  const auto* signingUp = std::get_if<SigningUp>(&state);
  return !(signingUp && signingUp->restoring);
}

// After a prompt the answer is false even if the user has just signed in, so the caller has to
// start its action again.
QCoro::Task<bool> AccountLiveAccess::ensureAccount(QWidget* context) {
  if (!guestLocked()) co_return true;
  QCoro::Task<> prompting = prompt(context);
  co_await std::move(prompting);
  co_return false;
}

QCoro::Task<> AccountLiveAccess::prompt(QWidget* context) {
  if (prompting_ || !context || !options_.showPrompt) co_return;
  if (options_.welcomeShown && options_.welcomeShown()) co_return;
  auto alive = guard_.token();
  // Set before the first wait, so a second call meanwhile returns at once instead of stacking
  // prompts.
  prompting_ = true;
  // Resets the flag on each way out, exceptions included, but only while the object still exists.
  // The flag therefore stays set while the account screens are open.
  struct Clear {
    AccountLiveAccess* self;
    base::LifetimeToken alive;
    ~Clear() {
      if (alive) self->prompting_ = false;
    }
  } clear{this, alive};
  auto showing = options_.showPrompt(context);
  const std::optional<AccountStart> choice = co_await std::move(showing);
  if (!alive || !choice || !options_.openAccount) co_return;
  QCoro::Task<> opening = options_.openAccount(*choice);
  co_await std::move(opening);
}

QCoro::Task<> AccountLiveAccess::serverRequiresAccount(QWidget* context) {
  // Becomes null if the widget is destroyed during the refresh.
  QPointer<QWidget> where(context);
  auto alive = guard_.token();
  if (!guestLocked()) {
    // The held token may be stale: a revoked one signs the user out here.
    auto controller = controller_;
    QCoro::Task<> refreshing = controller->refreshProfile();
    co_await std::move(refreshing);
    if (!alive || !where) co_return;
  }
  if (!guestLocked()) co_return;
  QCoro::Task<> prompting = prompt(where);
  co_await std::move(prompting);
}

QCoro::Task<> AccountLiveAccess::showRefusal(QWidget* context, v2::V2Refusal refusal) {
  const std::int64_t now = clock_.nowMs();
  const auto last = shownAt_.find(refusal.reason);
  // Counted for each reason separately: shown at 10000, a repeat at 14999 is dropped and one at
  // 15000 passes. A dropped repeat does not extend the pause.
  if (last != shownAt_.end() && now - last->second < kRefusalRepeatMs) co_return;
  shownAt_[refusal.reason] = now;
  if (refusal.reason == "account_required") {
    QCoro::Task<> asking = serverRequiresAccount(context);
    co_await std::move(asking);
    co_return;
  }
  const auto text = liveRefusalText(refusal.reason, refusal.untilMs);
  if (text && context && options_.showDialog) options_.showDialog(context, "Live access", *text);
}

void AccountLiveAccess::dispose() {
  // Ends the lifetime tokens, so a prompt still waiting neither opens the account screens nor
  // writes to this object.
  guard_.invalidate();
  states_.cancel();
}

}  // namespace qv::account

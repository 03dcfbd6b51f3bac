/*
 * Runs the account state machine: public actions call the API and then move state_ through set(),
 * which notifies listeners. Logins, completed sign-ups and restored sessions meet in enter(),
 * which picks the next state from the profile status; dropSession() ends a session. Actions such
 * as changePassword() get the token from authed(), while returning() turns exceptions into values.
 * A detached loop waits for the e-mail verification until generation_, pendingToken_ or the state
 * has moved on. Coroutines hold shared_from_this() across suspension, so a shared_ptr must own the
 * controller.
 */
#include "accounts/account_controller.h"

#include <algorithm>
#include <utility>

#include "accounts/account_api.h"
#include "accounts/account_session_store.h"
#include "base/detached_task.h"
#include "servers/server_text.h"

namespace qv::account {

namespace {

// Text that does not decode as UTF-8 comes back unchanged and untrimmed.
std::string trimmedText(const std::string& text) {
  const auto points = servers::decodeUtf8(text);
  if (!points) return text;
  return servers::encodeUtf8(servers::trimSpace(*points));
}

bool isCode(const AccountException& e, std::initializer_list<AccountErrorCode> codes) {
  return std::find(codes.begin(), codes.end(), e.code()) != codes.end();
}

}  // namespace

AccountController::AccountController(std::shared_ptr<AccountApi> api,
                                     std::shared_ptr<AccountSessionStore> store,
                                     base::Scheduler& scheduler, const base::Clock& clock,
                                     Options options)
    : api_(std::move(api)),
      store_(std::move(store)),
      scheduler_(scheduler),
      clock_(clock),
      options_(std::move(options)),
      state_(SignedOut{}) {}

AccountController::~AccountController() = default;

std::optional<AccountProfile> AccountController::profile() const {
  if (const auto* s = std::get_if<SignedIn>(&state_)) return s->account;
  if (const auto* d = std::get_if<DeletionPending>(&state_)) return d->account;
  return std::nullopt;
}

// token_ stays set during DeletionPending, because reactivate() still needs it through authed();
// the check on the state hides it here.
std::optional<std::string> AccountController::liveToken() const {
  if (std::holds_alternative<SignedIn>(state_)) return token_;
  return std::nullopt;
}

// Does nothing after dispose(), so a coroutine that finishes late cannot change the state or wake
// listeners. A pointer taken from state_ with std::get_if must not be used after this call.
void AccountController::set(AccountState next) {
  if (disposed_) return;
  state_ = std::move(next);
  states_.emit();
}

// Common end of login, verification, restore and profile refresh. The remembered credentials are
// no longer needed, and the new generation makes a verification wait that is still running stop at
// its next check.
void AccountController::enter(const AccountProfile& profile) {
  rememberedLogin_.reset();
  rememberedPassword_.reset();
  pendingToken_.reset();
  ++generation_;
  switch (profile.status) {
    case AccountStatus::deletionPending:
      set(DeletionPending{profile});
      break;
    case AccountStatus::pending:
      set(VerificationPending{profile.email});
      break;
    default:
      set(SignedIn{profile});
  }
  if (!disposed_) changes_.emit();
}

// Ends the session locally without telling the server. The token goes before the store is cleared,
// so an authed() call that starts during that wait fails with sessionRevoked instead of using the
// old token.
QCoro::Task<> AccountController::dropSession(std::optional<AccountNotice> notice,
                                             std::optional<std::int64_t> deleteAfterMs) {
  auto self = shared_from_this();
  token_.reset();
  rememberedPassword_.reset();
  auto clearing = store_->clear();
  co_await std::move(clearing);
  set(SignedOut{std::nullopt, deleteAfterMs, notice, std::nullopt});
  if (!disposed_) changes_.emit();
}

// The state changes only after both writes have finished, so listeners do not hear of the sign-in
// before it is stored.
QCoro::Task<> AccountController::signedInWith(LoginResult result) {
  auto self = shared_from_this();
  token_ = result.token;
  auto writingToken = store_->writeToken(result.token);
  co_await std::move(writingToken);
  auto writingProfile = store_->writeProfile(result.account);
  co_await std::move(writingProfile);
  enter(result.account);
}

// Checks the stored token with me(). A revoked session is dropped, and a network or server error
// falls back to the cached profile. Any other error shows SignedOut but leaves the store alone, so
// a later start() can find the token again.
QCoro::Task<> AccountController::start() {
  auto self = shared_from_this();
  auto reading = store_->readToken();
  const std::optional<std::string> token = co_await std::move(reading);
  if (!token) {
    set(SignedOut{});
    co_return;
  }
  set(SigningUp{true});
  // The exception is copied out because C++ does not allow co_await inside a catch handler, and
  // the recovery below has to await.
  std::optional<AccountException> failure;
  try {
    auto asking = api_->me(*token);
    const AccountProfile profile = co_await std::move(asking);
    token_ = token;
    auto writing = store_->writeProfile(profile);
    co_await std::move(writing);
    enter(profile);
    co_return;
  } catch (const AccountException& e) {
    failure = e;
  }
  if (failure->code() == AccountErrorCode::sessionRevoked) {
    auto dropping = dropSession(AccountNotice::sessionEnded);
    co_await std::move(dropping);
  } else if (isCode(*failure, {AccountErrorCode::network, AccountErrorCode::server})) {
    auto cached = store_->readProfile();
    const std::optional<AccountProfile> profile = co_await std::move(cached);
    if (profile) {
      // Signed in while the server cannot be reached.
      token_ = token;
      enter(*profile);
    } else {
      set(SignedOut{});
    }
  } else {
    set(SignedOut{failure});
  }
}

QCoro::Task<> AccountController::login(std::string login, std::string password) {
  auto running = runLogin(trimmedText(login), std::move(password), false);
  co_await std::move(running);
}

// An AccountException does not leave this method but ends in a state: VerificationPending, Locked
// or SignedOut. keepPendingOnUnverified does not choose that state; it only sets stillUnverified,
// so that a check the user asked for shows a result.
QCoro::Task<> AccountController::runLogin(std::string login, std::string password,
                                          bool keepPendingOnUnverified) {
  auto self = shared_from_this();
  set(SigningUp{false});
  std::optional<AccountException> failure;
  try {
    auto calling = api_->login(options_.deviceName, login, password);
    LoginResult result = co_await std::move(calling);
    auto storing = signedInWith(std::move(result));
    co_await std::move(storing);
    co_return;
  } catch (const AccountException& e) {
    failure = e;
  }
  switch (failure->code()) {
    case AccountErrorCode::notVerified: {
      rememberedLogin_ = login;
      rememberedPassword_ = password;
      VerificationPending next{login};
      next.stillUnverified = keepPendingOnUnverified;
      next.canCheck = true;
      set(std::move(next));
      break;
    }
    // Without a retry time the lock lasts 15 * 60 = 900 seconds: starting at 1,000,000 ms,
    // untilMs() gives 1,000,000 + 900 * 1000 = 1,900,000 ms.
    case AccountErrorCode::locked:
      set(Locked{failure->retryAfter().value_or(kDefaultLock), clock_.nowMs()});
      break;
    default:
      set(SignedOut{failure, std::nullopt, std::nullopt, login});
  }
}

QCoro::Task<> AccountController::signUp(std::string email, std::string password,
                                        std::string username) {
  auto self = shared_from_this();
  set(SigningUp{false});
  const std::string address = trimmedText(email);
  std::optional<AccountException> failure;
  SignupStarted started;
  try {
    auto calling = api_->signup(deviceId(), address, password, trimmedText(username));
    started = co_await std::move(calling);
  } catch (const AccountException& e) {
    failure = e;
  }
  if (failure) {
    set(SignedOut{failure});
    co_return;
  }
  // pendingToken_ and the state must be set before the wait starts, since waitCurrent() tests both
  // and the loop would otherwise end at once.
  rememberedLogin_ = address;
  rememberedPassword_ = password;
  pendingToken_ = started.pendingToken;
  VerificationPending next{address};
  next.waiting = started.pendingToken.has_value();
  next.canCheck = true;
  set(std::move(next));
  if (started.pendingToken) {
    // Not awaited: the wait may run for as long as the user stays here.
    base::runDetached(waitForVerification(*started.pendingToken), "verification wait");
  }
}

// The provider is optional, and calling an empty std::function would throw std::bad_function_call.
std::optional<std::string> AccountController::deviceId() const {
  return options_.deviceId ? options_.deviceId() : std::nullopt;
}

std::string AccountController::deviceLabel(const std::string& device) const {
  if (device.empty()) return "?";
  const std::optional<std::string> mine = deviceId();
  return mine && *mine == device ? options_.deviceName : device;
}

// The wait has to ask this again after a suspension, because goToLogin(), a login or dispose() may
// have run meanwhile. The generation tells two waits apart even if the state is
// VerificationPending again.
bool AccountController::waitCurrent(std::uint64_t generation,
                                    const std::string& pendingToken) const {
  return !disposed_ && generation_ == generation &&
         std::holds_alternative<VerificationPending>(state_) && pendingToken_ == pendingToken;
}

void AccountController::waitEnded() {
  if (auto* v = std::get_if<VerificationPending>(&state_)) {
    VerificationPending next = *v;
    next.waiting = false;
    next.manualOnly = true;
    next.stillUnverified = false;
    set(std::move(next));
  }
}

// Unlike in waitEnded(), waiting stays true, because the loop goes on trying. Once manualOnly is
// set, further calls do nothing, so a long outage does not notify listeners on every failed round.
void AccountController::markOffline() {
  if (auto* v = std::get_if<VerificationPending>(&state_); v && !v->manualOnly) {
    VerificationPending next = *v;
    next.waiting = true;
    next.manualOnly = true;
    next.stillUnverified = false;
    set(std::move(next));
  }
}

// Taking a new generation makes an earlier wait stop. A pending answer resets the backoff and asks
// again without a delay. Network and server errors back off, rateLimited and busy may bring their
// own delay, and other errors end the wait.
QCoro::Task<> AccountController::waitForVerification(std::string pendingToken) {
  auto self = shared_from_this();
  const std::uint64_t g = ++generation_;
  base::Millis delay = options_.waitBackoff;
  int failures = 0;
  const std::optional<std::string> device = deviceId();
  while (waitCurrent(g, pendingToken)) {
    std::optional<AccountException> failure;
    bool expired = false;
    try {
      auto asking = api_->signupWait(pendingToken, device);
      const SignupWait answer = co_await std::move(asking);
      if (!waitCurrent(g, pendingToken)) co_return;
      if (answer == SignupWait::pending) {
        failures = 0;
        delay = options_.waitBackoff;
        continue;
      }
      if (answer == SignupWait::expired) {
        expired = true;
      } else {
        try {
          auto completing = api_->signupComplete(pendingToken, device);
          LoginResult result = co_await std::move(completing);
          if (!waitCurrent(g, pendingToken)) co_return;
          auto storing = signedInWith(std::move(result));
          co_await std::move(storing);
          co_return;
        } catch (const AccountException& e) {
          if (e.code() == AccountErrorCode::notVerified) {
            failures = 0;
            delay = options_.waitBackoff;
            continue;
          }
          // On completion only a network error is retried with backoff; the remaining codes,
          // server included, end the wait like an expiry.
          if (e.code() == AccountErrorCode::network) {
            failure = e;
          } else {
            expired = true;
          }
        }
      }
    } catch (const AccountException& e) {
      failure = e;
    }
    if (!waitCurrent(g, pendingToken)) co_return;
    if (expired) {
      waitEnded();
      co_return;
    }
    base::Millis slept = delay;
    if (isCode(*failure, {AccountErrorCode::network, AccountErrorCode::server})) {
      // With the default backoff the third failure in a row comes after sleeps of 2 and 4 seconds.
      // rateLimited and busy leave the count unchanged.
      if (++failures >= 3) markOffline();
    } else if (isCode(*failure, {AccountErrorCode::rateLimited, AccountErrorCode::busy})) {
      if (const auto after = failure->retryAfter()) slept = *after;
    } else {
      waitEnded();
      co_return;
    }
    co_await scheduler_.delay(slept);
    // Doubles the time really slept, so by default the sleeps are 2, 4, 8, 16 and then 30 seconds.
    // A server-given 20 seconds makes the next one 30.
    delay = std::min<base::Millis>(slept * 2, kWaitBackoffMax);
  }
}

QCoro::Task<> AccountController::checkVerified() {
  auto self = shared_from_this();
  const auto* v = std::get_if<VerificationPending>(&state_);
  if (!v) co_return;
  if (rememberedLogin_ && rememberedPassword_) {
    auto running = runLogin(*rememberedLogin_, *rememberedPassword_, true);
    co_await std::move(running);
  } else {
    set(SignedOut{std::nullopt, std::nullopt, std::nullopt, v->email});
  }
}

QCoro::Task<> AccountController::resend() {
  auto self = shared_from_this();
  const auto* v = std::get_if<VerificationPending>(&state_);
  if (!v) co_return;
  std::optional<AccountException> failure;
  try {
    auto calling = api_->resend(v->email);
    co_await std::move(calling);
  } catch (const AccountException& e) {
    failure = e;
  }
  // The state is read again because v may dangle after the await and the user may have left the
  // verification. Copying the current value keeps flags that the wait changed meanwhile.
  auto* now = std::get_if<VerificationPending>(&state_);
  if (!now) co_return;
  VerificationPending next = *now;
  next.resent = !failure;
  next.error = failure;
  next.stillUnverified = false;
  set(std::move(next));
}

// Dropping the pending token and raising the generation stop the background wait, so a late
// verification does not sign the user in from the login form.
void AccountController::goToLogin() {
  std::optional<std::string> login;
  if (const auto* v = std::get_if<VerificationPending>(&state_)) login = v->email;
  rememberedPassword_.reset();
  pendingToken_.reset();
  ++generation_;
  set(SignedOut{std::nullopt, std::nullopt, std::nullopt, login});
}

void AccountController::goToSignedOut() {
  rememberedPassword_.reset();
  pendingToken_.reset();
  ++generation_;
  set(SignedOut{});
}

void AccountController::goToSignedOutWith() {
  rememberedPassword_.reset();
  set(SignedOut{std::nullopt, std::nullopt, AccountNotice::passwordReset, std::nullopt});
}

void AccountController::unlock() {
  if (std::holds_alternative<Locked>(state_)) set(SignedOut{});
}

// Without a token it fails as sessionRevoked before any call is made. A sessionRevoked answer is
// rethrown only after dropSession() has finished, so the caller finds the session already cleared;
// other errors leave it alone.
QCoro::Task<> AccountController::authed(std::function<QCoro::Task<>(std::string)> call) {
  auto self = shared_from_this();
  if (!token_) throw AccountException(AccountErrorCode::sessionRevoked);
  std::optional<AccountException> revoked;
  try {
    auto calling = call(*token_);
    co_await std::move(calling);
  } catch (const AccountException& e) {
    if (e.code() != AccountErrorCode::sessionRevoked) throw;
    revoked = e;
  }
  if (revoked) {
    auto dropping = dropSession(AccountNotice::sessionEnded);
    co_await std::move(dropping);
    throw *revoked;
  }
}

// Only AccountException becomes a value; other exceptions reach the awaiting caller. The action is
// held by value, so its captures live until the awaited task ends.
QCoro::Task<AccountController::Failure> AccountController::returning(
    std::function<QCoro::Task<>()> action) {
  auto self = shared_from_this();
  try {
    auto running = action();
    co_await std::move(running);
  } catch (const AccountException& e) {
    co_return e;
  }
  co_return std::nullopt;
}

// The result speaks only for the link: a login that follows reports through the state, so nullopt
// is returned even if that login fails. With no login to run, a SignedOut state keeps its login
// text and gains the notice.
QCoro::Task<AccountController::Failure> AccountController::completeVerification(
    std::string linkToken) {
  auto self = shared_from_this();
  std::optional<AccountException> failure;
  try {
    auto calling = api_->verify(linkToken);
    co_await std::move(calling);
  } catch (const AccountException& e) {
    failure = e;
  }
  if (failure) co_return failure;
  if (std::holds_alternative<VerificationPending>(state_) && rememberedLogin_ &&
      rememberedPassword_) {
    auto running = runLogin(*rememberedLogin_, *rememberedPassword_, false);
    co_await std::move(running);
  } else if (const auto* out = std::get_if<SignedOut>(&state_)) {
    set(SignedOut{std::nullopt, std::nullopt, AccountNotice::emailVerified, out->login});
  }
  co_return std::nullopt;
}

QCoro::Task<AccountController::Failure> AccountController::confirmEmailChange(
    std::string linkToken) {
  auto self = shared_from_this();
  std::optional<AccountException> failure;
  try {
    auto calling = api_->confirmEmail(linkToken);
    co_await std::move(calling);
  } catch (const AccountException& e) {
    failure = e;
  }
  if (!failure && std::holds_alternative<SignedIn>(state_)) {
    base::runDetached(refreshProfile(), "profile refresh");
  }
  co_return failure;
}

QCoro::Task<AccountController::Failure> AccountController::forgotPassword(std::string email) {
  auto api = api_;
  const std::string address = trimmedText(email);
  auto running = returning([api, address] { return api->forgotPassword(address); });
  co_return co_await std::move(running);
}

QCoro::Task<AccountController::Failure> AccountController::resetPassword(std::string linkToken,
                                                                         std::string password) {
  auto api = api_;
  auto running =
      returning([api, linkToken, password] { return api->resetPassword(linkToken, password); });
  co_return co_await std::move(running);
}

// authed() supplies the token and drops a revoked session, then returning() turns the rethrown
// error into a Failure. Later token actions nest the same way.
QCoro::Task<AccountController::Failure> AccountController::changePassword(std::string current,
                                                                          std::string password) {
  auto api = api_;
  auto self = shared_from_this();
  auto running = returning([self, api, current, password] {
    return self->authed([api, current, password](std::string token) {
      return api->changePassword(std::move(token), current, password);
    });
  });
  co_return co_await std::move(running);
}

QCoro::Task<AccountController::Failure> AccountController::changeEmail(std::string newEmail,
                                                                       std::string password) {
  auto api = api_;
  auto self = shared_from_this();
  const std::string address = trimmedText(newEmail);
  auto running = returning([self, api, address, password] {
    return self->authed([api, address, password](std::string token) {
      return api->changeEmail(std::move(token), address, password);
    });
  });
  co_return co_await std::move(running);
}

// authed() yields no value, so the list travels through a shared vector. The lambda is a coroutine
// that reads its captures from the closure, which must outlive it; authed() ensures this by
// holding the closure as its own parameter.
QCoro::Task<std::vector<AccountSessionInfo>> AccountController::sessions() {
  auto self = shared_from_this();
  auto api = api_;
  auto out = std::make_shared<std::vector<AccountSessionInfo>>();
  auto running = authed([api, out](std::string token) -> QCoro::Task<> {
    auto listing = api->sessions(std::move(token));
    *out = co_await std::move(listing);
  });
  co_await std::move(running);
  co_return *out;
}

QCoro::Task<AccountController::Failure> AccountController::revokeSession(std::string id) {
  auto api = api_;
  auto self = shared_from_this();
  auto running = returning([self, api, id] {
    return self->authed(
        [api, id](std::string token) { return api->revokeSession(std::move(token), id); });
  });
  co_return co_await std::move(running);
}

QCoro::Task<AccountController::Failure> AccountController::requestExport() {
  auto api = api_;
  auto self = shared_from_this();
  auto running = returning([self, api] {
    return self->authed([api](std::string token) { return api->requestExport(std::move(token)); });
  });
  co_return co_await std::move(running);
}

// The deleted notice and the time in *after are set only once the server has accepted; a failure
// returns before that.
QCoro::Task<AccountController::Failure> AccountController::deleteAccount(std::string password) {
  auto self = shared_from_this();
  auto api = api_;
  auto after = std::make_shared<std::optional<std::int64_t>>();
  auto running = returning([self, api, password, after] {
    return self->authed([api, password, after](std::string token) -> QCoro::Task<> {
      auto deleting = api->deleteAccount(std::move(token), password);
      *after = co_await std::move(deleting);
    });
  });
  Failure failure = co_await std::move(running);
  if (failure) co_return failure;
  auto dropping = dropSession(AccountNotice::deleted, *after);
  co_await std::move(dropping);
  co_return std::nullopt;
}

QCoro::Task<AccountController::Failure> AccountController::reactivate() {
  auto self = shared_from_this();
  auto api = api_;
  auto running = returning([self, api] {
    return self->authed([api](std::string token) { return api->reactivate(std::move(token)); });
  });
  Failure failure = co_await std::move(running);
  if (failure) co_return failure;
  auto refreshing = refreshProfile();
  co_await std::move(refreshing);
  // This also covers a refresh that failed, as refreshProfile() swallows AccountException. If the
  // session was found revoked, the state is SignedOut by now and stays so.
  if (const auto* d = std::get_if<DeletionPending>(&state_)) {
    // The server may still report the deletion for a moment.
    set(SignedIn{d->account.copyWith(AccountStatus::active)});
    if (!disposed_) changes_.emit();
  }
  co_return std::nullopt;
}

QCoro::Task<> AccountController::refreshProfile() {
  auto self = shared_from_this();
  auto api = api_;
  auto profile = std::make_shared<std::optional<AccountProfile>>();
  try {
    auto running = authed([api, profile](std::string token) -> QCoro::Task<> {
      auto asking = api->me(std::move(token));
      *profile = co_await std::move(asking);
    });
    co_await std::move(running);
  } catch (const AccountException&) {
    co_return;
  }
  // authed() returned without throwing, so the lambda ran to its end and *profile holds a value.
  auto writing = store_->writeProfile(**profile);
  co_await std::move(writing);
  enter(**profile);
}

// An AccountException from the server is ignored, so the local session ends even when the network
// is down.
QCoro::Task<> AccountController::logout() {
  auto self = shared_from_this();
  if (token_) {
    try {
      auto calling = api_->logout(*token_);
      co_await std::move(calling);
    } catch (const AccountException&) {
    }
  }
  auto dropping = dropSession(AccountNotice::loggedOut);
  co_await std::move(dropping);
}

// The other sessions go first, because that call needs the token which logout() then drops.
QCoro::Task<> AccountController::logoutEverywhere() {
  auto self = shared_from_this();
  if (token_) {
    try {
      auto calling = api_->revokeOtherSessions(*token_);
      co_await std::move(calling);
    } catch (const AccountException&) {
    }
  }
  auto ending = logout();
  co_await std::move(ending);
}

// The new generation stops a running verification wait. Other coroutines still run to their end,
// kept alive by self, but the disposed_ checks keep them from changing the state or notifying
// listeners.
void AccountController::dispose() {
  rememberedPassword_.reset();
  ++generation_;
  disposed_ = true;
}

}  // namespace qv::account

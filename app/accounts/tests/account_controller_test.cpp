// The account controller on virtual time over a scripted account API and the
// session store in memory.
#include "accounts/account_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_api.h"
#include "accounts/account_session_store.h"
#include "accounts/testing/scripted_account_api.h"
#include "base/virtual_scheduler.h"
#include "servers/testing/server_fakes.h"

namespace qv::account {
namespace {

using namespace std::chrono_literals;
using Code = AccountErrorCode;
using testing::ScriptedAccountApi;
using testing::Step;

// Joins a real `AccountController` and session store to a scripted API and in-memory secrets on
// one virtual scheduler. Time moves only when a test calls `advance`. `run` suits tasks that end
// without waiting; for longer ones, such as the verification wait, the test advances the time
// itself and then looks at the state.
struct Controller : ::testing::Test {
  Controller() {
    controller = std::make_shared<AccountController>(
        api, store, scheduler, scheduler.clock(),
        AccountController::Options{
            "Hushlantern", [] { return std::optional<std::string>("client_ab12cd34"); }, 2'000ms});
  }
  // The destructor's body runs before the members are destroyed, so the controller is disposed
  // while the scheduler and API still exist.
  ~Controller() override { controller->dispose(); }
  template <class T>
  T run(QCoro::Task<T> task) {
    auto started = servers::testing::start(std::move(task));
    // Advancing by zero lets work that is due now run without moving the clock. A task that waits
    // for longer is not done afterwards and fails the next check.
    scheduler.advance(0ms);
    EXPECT_TRUE(started->done);
    return started->get();
  }
  // Overload resolution prefers this non-template for `Task<>`, which has no value to return.
  void run(QCoro::Task<> task) {
    auto started = servers::testing::start(std::move(task));
    scheduler.advance(0ms);
    EXPECT_TRUE(started->done);
    started->get();
  }
  template <class S>
  const S& as() const {
    // The result points into the controller's current state, so fetch it again after a step that
    // may change the state. A wrong state throws, which ends the test instead of reading through
    // null.
    const S* s = std::get_if<S>(&controller->state());
    if (!s) throw std::logic_error("state is another");
    return *s;
  }
  void signedIn() {
    run(controller->login("ann", "pw"));
    // A failed assertion leaves this helper, not the test that called it.
    ASSERT_TRUE(std::holds_alternative<SignedIn>(controller->state()));
  }
  // Moments (virtual ms from the start) of the wait calls.
  std::vector<std::int64_t> waitTimes() const {
    std::vector<std::int64_t> out;
    for (const auto& [op, at] : api->calls) {
      if (op == "signupWait") out.push_back(at);
    }
    return out;
  }

  // Members are initialised from the top down: the API needs the scheduler and the store needs the
  // secrets, so keep this order.
  base::VirtualScheduler scheduler;
  std::shared_ptr<ScriptedAccountApi> api =
      std::make_shared<ScriptedAccountApi>(scheduler, scheduler.clock());
  std::shared_ptr<servers::testing::MemorySecretStore> secrets =
      std::make_shared<servers::testing::MemorySecretStore>();
  std::shared_ptr<AccountSessionStore> store = std::make_shared<AccountSessionStore>(secrets);
  std::shared_ptr<AccountController> controller;
};

// Each case empties the secrets and the script, stores what an earlier run would have left, and
// starts a fresh controller on it, as a restart of the app would.
TEST_F(Controller, StartRestoresTheStoredSession) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<Code> me;
    std::optional<AccountProfile> cached;
    // 0 is `SignedOut`, as the checks for the revoked and refused cases rely on.
    std::size_t state;  // index into AccountState
    bool stored;        // the token is still stored afterwards
  };
  const AccountProfile pending{"ann", "ann@example.org", AccountStatus::pending, {}, {}};
  // Of the failures, only the revoked session removes the token; network, server and suspended
  // keep it for another start. The cached profile helps when the network is down, but not after a
  // revocation, where the same profile still ends signed out.
  const std::vector<Case> cases = {
      {"no token", {}, {}, {}, 0, false},
      {"valid", "sess-0", {}, {}, 3, true},
      {"revoked", "sess-0", Code::sessionRevoked, pending, 0, false},
      {"offline with a cache", "sess-0", Code::network, pending, 2, true},
      {"offline without", "sess-0", Code::server, {}, 0, true},
      {"refused", "sess-0", Code::suspended, {}, 0, true},
  };
  for (const auto& c : cases) {
    secrets->values.clear();
    api->steps.clear();
    if (c.token) run(store->writeToken(*c.token));
    if (c.cached) run(store->writeProfile(*c.cached));
    // Queued after the script was cleared, so it meets the `me` call of this case. Without it `me`
    // answers with the default account.
    if (c.me) api->fail("me", *c.me);
    auto fresh = std::make_shared<AccountController>(api, store, scheduler, scheduler.clock(),
                                                     AccountController::Options{});
    run(fresh->start());
    EXPECT_EQ(fresh->state().index(), c.state) << c.name;
    EXPECT_EQ(secrets->values.count(AccountSessionStore::kTokenKey) != 0, c.stored) << c.name;
    if (std::string(c.name) == "revoked") {
      EXPECT_EQ(std::get<SignedOut>(fresh->state()).notice, AccountNotice::sessionEnded);
      EXPECT_TRUE(secrets->values.empty());
    }
    // After a restart there is neither a pending token nor a remembered password, so the state may
    // offer neither waiting nor checking.
    if (const auto* v = std::get_if<VerificationPending>(&fresh->state())) {
      EXPECT_FALSE(v->waiting || v->manualOnly || v->canCheck || v->resent) << c.name;
    }
    if (std::string(c.name) == "refused") {
      EXPECT_EQ(std::get<SignedOut>(fresh->state()).error->code(), Code::suspended);
    }
    fresh->dispose();
  }
  // Counted over the whole table: restoring a session does not start the verification wait in any
  // case.
  EXPECT_EQ(api->count("signupWait"), 0);
}

// Four outcomes follow each other on one controller, so each later log-in also starts from the
// state the one before left behind.
TEST_F(Controller, LogInOutcomes) {
  int changes = 0;
  auto watching = controller->changes().subscribe([&] { ++changes; });
  run(controller->login("  ann  ", "pw"));
  EXPECT_EQ(as<SignedIn>().account.username, "ann");
  EXPECT_EQ(controller->liveToken(), "sess-1");
  EXPECT_EQ(secrets->values.at(AccountSessionStore::kTokenKey), "sess-1");
  // The whole log-in is announced as one change, although it stores a token and a profile on the
  // way.
  EXPECT_EQ(changes, 1);
  // The password must not end up in any stored value, whatever its key.
  for (const auto& [key, value] : secrets->values) {
    EXPECT_EQ(value.find("pw"), std::string::npos) << key;
  }

  // An unverified account leads to the verification state rather than to an error. The typed login
  // serves as the email, and with no pending token from a sign-up there is nothing to wait with,
  // only to check.
  api->fail("login", Code::notVerified);
  run(controller->login("annie", "pw"));
  EXPECT_EQ(as<VerificationPending>().email, "annie");
  EXPECT_TRUE(as<VerificationPending>().canCheck);
  EXPECT_FALSE(as<VerificationPending>().waiting);

  api->fail("login", Code::locked);
  run(controller->login("ann", "pw"));
  // The scripted failure carries no retry time, so the 15 minutes come from the controller.
  EXPECT_EQ(as<Locked>().retryAfter, 15min);
  controller->unlock();
  EXPECT_TRUE(std::holds_alternative<SignedOut>(controller->state()));

  api->fail("login", Code::badCredentials);
  run(controller->login("ann", "wrong"));
  EXPECT_EQ(as<SignedOut>().error->code(), Code::badCredentials);
  // The typed login is kept after a refusal, so the form can show it again.
  EXPECT_EQ(as<SignedOut>().login, "ann");
}

TEST_F(Controller, TheVerificationWaitBacksOffAndOffersTheManualWay) {
  // One step for each wait call, used from the front; the fields are failure, delay and wait
  // result. The final `verified` ends the loop.
  api->steps["signupWait"] = {{AccountException(Code::network)},
                              {AccountException(Code::network)},
                              {AccountException(Code::server, 503)},
                              {std::nullopt, 0ms, SignupWait::pending},
                              {AccountException(Code::rateLimited, 429, 20s)},
                              {AccountException(Code::network)},
                              {std::nullopt, 0ms, SignupWait::verified}};
  // The first wait call is made inside this `run`, at 0 ms, and fails at once. One failure is not
  // enough for `manualOnly`.
  run(controller->signUp(" ann@example.org ", "pw", " ann "));
  EXPECT_TRUE(as<VerificationPending>().waiting);
  EXPECT_FALSE(as<VerificationPending>().manualOnly);
  // The calls at 2000 and 6000 ms fail as well, which makes three in a row.
  scheduler.advance(6'000ms);  // after 2 s and 4 s
  EXPECT_TRUE(as<VerificationPending>().manualOnly) << "the third failure";
  // Offering the manual way does not stop the polling.
  EXPECT_TRUE(as<VerificationPending>().waiting);
  // Reaches 126000 ms, well past the last call at 64000, so the rest of the script is used up.
  scheduler.advance(120'000ms);
  EXPECT_TRUE(std::holds_alternative<SignedIn>(controller->state()));
  // 2, 4, 8 after the network and server failures; a pending answer resets
  // the delay; rate limited sleeps its 20 s, the next failure 2 × 20 capped.
  EXPECT_EQ(waitTimes(), (std::vector<std::int64_t>{0, 2000, 6000, 14000, 14000, 34000, 64000}));
  // One verified answer gives one completion, and its token becomes the live one.
  EXPECT_EQ(api->count("signupComplete"), 1);
  EXPECT_EQ(controller->liveToken(), "sess-1");
}

// Tests the cap by itself: five failures with no pending answer or retry time between them, so the
// gaps are 2 + 4 + 8 + 16 + 30 = 60 seconds.
TEST_F(Controller, TheVerificationWaitDoublesUpToItsCap) {
  const AccountException down(Code::network);
  api->steps["signupWait"] = {{down}, {down}, {down},
                              {down}, {down}, {std::nullopt, 0ms, SignupWait::verified}};
  run(controller->signUp("ann@example.org", "pw", "ann"));
  scheduler.advance(120'000ms);
  EXPECT_TRUE(std::holds_alternative<SignedIn>(controller->state()));
  // 2, 4, 8, 16, then 30 rather than 32.
  EXPECT_EQ(waitTimes(), (std::vector<std::int64_t>{0, 2000, 6000, 14000, 30000, 60000}));
}

TEST_F(Controller, LeavingTheWaitEndsItAndAWaitWithoutTokenNeverStarts) {
  // The answer is due at 5 s, so the call is still open when the test leaves the wait.
  api->steps["signupWait"] = {{std::nullopt, 5'000ms, SignupWait::verified}};
  run(controller->signUp("ann@example.org", "pw", "ann"));
  controller->goToSignedOut();
  // Runs past the moment of the late `verified`, which must not complete a sign-up the user has
  // left.
  scheduler.advance(60'000ms);
  EXPECT_EQ(api->count("signupComplete"), 0);
  // `goToSignedOut` forgets the login, while `goToLogin` at the end of this test keeps it.
  EXPECT_EQ(as<SignedOut>().login, std::nullopt);

  api->pendingToken.reset();
  // The first half already made a `signupWait` call, so the log is emptied before counting again.
  api->calls.clear();
  run(controller->signUp("ann@example.org", "pw", "ann"));
  EXPECT_FALSE(as<VerificationPending>().waiting);
  scheduler.advance(60'000ms);
  EXPECT_EQ(api->count("signupWait"), 0);

  // "I verified" with the remembered credentials, still unverified.
  api->fail("login", Code::notVerified);
  run(controller->checkVerified());
  // The refusal becomes a flag on the same state, so the user can simply try again.
  EXPECT_TRUE(as<VerificationPending>().stillUnverified);
  api->fail("resend", Code::rateLimited);
  run(controller->resend());
  EXPECT_EQ(as<VerificationPending>().error->code(), Code::rateLimited);
  // The new error takes the place of the earlier hint rather than standing beside it.
  EXPECT_FALSE(as<VerificationPending>().stillUnverified);
  controller->goToLogin();
  EXPECT_EQ(as<SignedOut>().login, "ann@example.org");
}

// Apart from `sessions`, the calls here hand a failure back as a value, and nullopt means success.
TEST_F(Controller, CallsWithTheSession) {
  // Signed out: refused at once, nothing sent, nothing changed.
  const auto failure = run(controller->changePassword("pw", "new-pw"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), Code::sessionRevoked);
  EXPECT_EQ(api->count("changePassword"), 0);
  EXPECT_TRUE(std::holds_alternative<SignedOut>(controller->state()));

  signedIn();
  EXPECT_EQ(run(controller->sessions()).size(), 1u);
  api->fail("requestExport", Code::busy);
  // An ordinary failure goes to the caller and leaves the session alone.
  EXPECT_EQ(run(controller->requestExport())->code(), Code::busy);
  EXPECT_TRUE(std::holds_alternative<SignedIn>(controller->state()));

  // A revoked session anywhere ends it here too.
  api->fail("revokeSession", Code::sessionRevoked);
  // The caller gets the code even though the session ends at the same moment.
  EXPECT_EQ(run(controller->revokeSession("s2"))->code(), Code::sessionRevoked);
  EXPECT_EQ(as<SignedOut>().notice, AccountNotice::sessionEnded);
  EXPECT_TRUE(secrets->values.empty());

  // The step before ended the session, so a new one is needed; its scripted failure has been used
  // up.
  signedIn();
  EXPECT_EQ(run(controller->deleteAccount("pw")), std::nullopt);
  EXPECT_EQ(as<SignedOut>().notice, AccountNotice::deleted);
  // The date is the fake's fixed answer, carried into the signed-out state for display.
  EXPECT_EQ(as<SignedOut>().deleteAfterMs, 1800000000000);
}

TEST_F(Controller, ReactivationAndLogOut) {
  // The log-in itself succeeds; the status in its account is what leads to `DeletionPending`.
  api->account.status = AccountStatus::deletionPending;
  run(controller->login("ann", "pw"));
  ASSERT_TRUE(std::holds_alternative<DeletionPending>(controller->state()));
  // A token was issued, but it is not offered for live use while the deletion is pending.
  EXPECT_EQ(controller->liveToken(), std::nullopt);
  // The server still reports the deletion for a moment.
  EXPECT_EQ(run(controller->reactivate()), std::nullopt);
  // `api->account` still says `deletionPending`, so the active status is set by the controller and
  // not read from a reply.
  EXPECT_EQ(as<SignedIn>().account.status, AccountStatus::active);

  // The server's `logout` fails, yet the user must end up logged out here with nothing stored.
  api->fail("logout", Code::network);
  run(controller->logoutEverywhere());
  EXPECT_EQ(api->count("revokeOtherSessions"), 1);
  EXPECT_EQ(as<SignedOut>().notice, AccountNotice::loggedOut);
  EXPECT_TRUE(secrets->values.empty());

  // A verification link while signed out.
  controller->goToLogin();
  // Works without a session and reports success as a notice on the signed-out state.
  run(controller->completeVerification("link-1"));
  EXPECT_EQ(as<SignedOut>().notice, AccountNotice::emailVerified);
}

}  // namespace
}  // namespace qv::account

namespace qv::account {
namespace {

// A session opened by sign-up carries this installation's id as its device:
// it reads as the device name a log-in sends, never as the id.
TEST_F(Controller, ASessionOfThisInstallationReadsAsTheDeviceName) {
  // The fixture's options hold this id and this name, so the exact id is swapped for the name.
  // Other labels pass through unchanged, and an empty one becomes `?`.
  EXPECT_EQ(controller->deviceLabel("client_ab12cd34"), "Hushlantern");
  EXPECT_EQ(controller->deviceLabel("Ann's laptop"), "Ann's laptop");
  EXPECT_EQ(controller->deviceLabel(""), "?");
}

}  // namespace
}  // namespace qv::account

// Live access on virtual time: who is a locked guest, the prompt, refusals
// and their sentences.
#include "accounts/account_live_access.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QWidget>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_controller.h"
#include "accounts/account_session_store.h"
#include "accounts/live_refusal_text.h"
#include "accounts/testing/scripted_account_api.h"
#include "base/virtual_scheduler.h"
#include "servers/testing/server_fakes.h"

namespace qv::account {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAccountApi;

// Puts the access object on a real controller with a scripted api and virtual time. The callbacks
// capture the fixture and read here, welcome and choice when called, so a test can change them
// between steps. Prompts, opened pages and dialogs are recorded instead of shown.
struct LiveAccessFixture : ::testing::Test {
  LiveAccessFixture() {
    controller = std::make_shared<AccountController>(api, store, scheduler, scheduler.clock(),
                                                     AccountController::Options{});
    AccountLiveAccess::Options o;
    o.accountsApplyHere = [this] { return here; };
    o.welcomeShown = [this] { return welcome; };
    o.showPrompt = [this](QWidget*) -> QCoro::Task<std::optional<AccountStart>> {
      ++prompts;
      co_return choice;
    };
    o.openAccount = [this](AccountStart start) -> QCoro::Task<> {
      opened.push_back(start);
      co_return;
    };
    o.showDialog = [this](QWidget*, const std::string& title, const std::string& text) {
      dialogs.push_back(title + ": " + text);
    };
    access = std::make_unique<AccountLiveAccess>(controller, scheduler.clock(), std::move(o));
  }
  ~LiveAccessFixture() override {
    // The access object goes first, since it works on the controller.
    access->dispose();
    controller->dispose();
  }
  // Runs a task that has to finish without time passing: advance(0ms) runs only the work that is
  // already due. A task that waits for a delayed reply fails the assertion, so such tests call
  // start() and advance the clock themselves.
  void run(QCoro::Task<> task) {
    auto started = servers::testing::start(std::move(task));
    scheduler.advance(0ms);
    ASSERT_TRUE(started->done);
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<ScriptedAccountApi> api =
      std::make_shared<ScriptedAccountApi>(scheduler, scheduler.clock());
  std::shared_ptr<servers::testing::MemorySecretStore> secrets =
      std::make_shared<servers::testing::MemorySecretStore>();
  std::shared_ptr<AccountSessionStore> store = std::make_shared<AccountSessionStore>(secrets);
  std::shared_ptr<AccountController> controller;
  std::unique_ptr<AccountLiveAccess> access;
  bool here = true;
  bool welcome = false;
  std::optional<AccountStart> choice = AccountStart::signUp;
  int prompts = 0;
  std::vector<AccountStart> opened;
  std::vector<std::string> dialogs;
  QWidget context;
};

TEST_F(LiveAccessFixture, WhoIsALockedGuest) {
  // The host is spelled with other capitals than the URL below, so the comparison has to ignore
  // case. A URL on another host gets no credential, even while signed in.
  AccountLiveAuth auth(controller, "Live.Example.org");
  const QUrl live("wss://live.example.ORG/v2"), other("wss://other.example.org/v2");
  run(controller->start());  // no stored session: signed out
  EXPECT_TRUE(access->guestLocked());
  EXPECT_EQ(auth.current(live), std::nullopt);

  // A manual log-in in progress is a guest; a stored session's check is not.
  api->steps["login"].push_back({std::nullopt, 1000ms});
  auto logging = servers::testing::start(controller->login("ann", "pw"));
  scheduler.advance(0ms);
  ASSERT_TRUE(std::holds_alternative<SigningUp>(controller->state()));
  EXPECT_TRUE(access->guestLocked());
  scheduler.advance(1000ms);
  ASSERT_TRUE(std::holds_alternative<SignedIn>(controller->state()));
  EXPECT_FALSE(access->guestLocked());
  EXPECT_EQ(auth.current(live), app::LiveHelloAuth{"sess-1"});
  EXPECT_EQ(auth.current(other), std::nullopt);
  here = false;
  EXPECT_FALSE(access->guestLocked());
  here = true;

  // A scheduled deletion has no live credential and is a guest.
  api->account.status = AccountStatus::deletionPending;
  run(controller->refreshProfile());
  ASSERT_TRUE(std::holds_alternative<DeletionPending>(controller->state()));
  EXPECT_TRUE(access->guestLocked());
  EXPECT_EQ(auth.current(live), std::nullopt);

  // Shares the store in which the log-in above left its token, so start() has a session to check.
  auto restarted = std::make_shared<AccountController>(api, store, scheduler, scheduler.clock(),
                                                       AccountController::Options{});
  AccountLiveAccess::Options o;
  o.accountsApplyHere = [] { return true; };
  AccountLiveAccess again(restarted, scheduler.clock(), o);
  api->steps["me"].push_back({std::nullopt, 1000ms});
  auto starting = servers::testing::start(restarted->start());
  scheduler.advance(0ms);
  ASSERT_TRUE(std::holds_alternative<SigningUp>(restarted->state()));
  // The state is SigningUp just as during the manual log-in above, so guestLocked() cannot go by
  // the state's type alone.
  EXPECT_FALSE(again.guestLocked());
  // Lets the delayed check finish before both objects are disposed; the fixture's destructor does
  // not know them.
  scheduler.advance(1000ms);
  again.dispose();
  restarted->dispose();
}

TEST_F(LiveAccessFixture, PromptsOnceAndNeverOverTheWelcomePage) {
  run(controller->start());
  welcome = true;
  bool allowed = true;
  // run() takes a task without a result, so this wrapper stores the answer in allowed. The lambda
  // must stay a named variable: its captures live in the lambda object, and the coroutine uses
  // them while it runs.
  auto ensuring = [&]() -> QCoro::Task<> { allowed = co_await access->ensureAccount(&context); };
  run(ensuring());
  EXPECT_FALSE(allowed);
  EXPECT_EQ(prompts, 0);

  welcome = false;
  run(ensuring());
  // Choosing sign-up opens the page but does not sign anyone in, so the answer is still no.
  EXPECT_FALSE(allowed);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(opened, std::vector<AccountStart>{AccountStart::signUp});
  EXPECT_FALSE(access->prompting());

  choice.reset();  // dismissed: nothing opens
  run(access->prompt(&context));
  EXPECT_EQ(opened.size(), 1u);
}

// The refusals fall at 0, 3 and 6 seconds, and the first and third are shown. The third comes only
// 3 seconds after the suppressed one, so a suppressed refusal does not restart the five seconds.
TEST_F(LiveAccessFixture, ARefusalIsShownOncePerFiveSecondsAndAccountRequiredPrompts) {
  run(controller->start());
  run(access->showRefusal(&context, {"banned", std::nullopt}));
  scheduler.advance(3000ms);
  run(access->showRefusal(&context, {"banned", std::nullopt}));
  EXPECT_EQ(dialogs.size(), 1u);
  scheduler.advance(3000ms);
  run(access->showRefusal(&context, {"banned", std::nullopt}));
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0],
            "Live access: You are banned from this server. You can still use other servers.");
  // This code has no sentence, so there is nothing to show.
  run(access->showRefusal(&context, {"dev_only_account", std::nullopt}));
  EXPECT_EQ(dialogs.size(), 2u);
  // Leads to the prompt instead of a dialog, and the dialog shown just before does not hold it
  // back.
  run(access->showRefusal(&context, {"account_required", std::nullopt}));
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(dialogs.size(), 2u);
}

TEST(LiveRefusalTexts, KickedUntilInLocalTimeAndTheForbiddenTable) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 5 March 2026, 08:07 UTC is 09:07 in Berlin.
  EXPECT_EQ(liveRefusalText("kicked", 1772698020000),
            "You are kicked from this server until 2026-03-05 09:07.");
  // Puts the zone back for the tests that run later in this process. A variable that was not set
  // before is removed again, not left behind with a value.
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // Without an end time the sentence promises none.
  EXPECT_EQ(liveRefusalText("kicked"),
            "You were kicked from this server for now. Try again later.");
  EXPECT_EQ(liveRefusalText("dev_only_account"), std::nullopt);
  struct Case {
    const char* code;
    const char* text;
  };
  // The last row stands for a code that is not in the table and gets the general sentence.
  for (const Case& c : {
           Case{"unauthorized", "You are not allowed to do this in this room."},
           Case{"revoked", "You were logged out. Log in again to interact live."},
           Case{"whatever",
                "The server did not allow this. Ask the host if you should have access."},
       }) {
    EXPECT_EQ(forbiddenText(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace qv::account

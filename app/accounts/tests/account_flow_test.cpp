// Whole account flows through the controller, the session store and the
// HTTP client against the fake account service over loopback; the log and
// stderr of the run must not hold any secret.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <QTemporaryFile>
#include <QtGlobal>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_api.h"
#include "accounts/account_controller.h"
#include "accounts/account_session_store.h"
#include "base/qt_scheduler.h"
#include "base/virtual_clock.h"
#include "fake_origin/fake_account_service.h"
#include "fake_origin/fake_origin.h"
#include "servers/testing/server_fakes.h"
#include "v2_client/tokenless_session.h"

namespace qv::account {
namespace {

using namespace std::chrono_literals;
using servers::testing::finish;
using servers::testing::runUntil;
using tools::FakeAccountService;
using Link = FakeAccountService::LinkKind;

// The lines sit in a function-local static because a Qt message handler is a plain function
// pointer and has no object to write to. The list outlives each capture, so LogCapture empties it
// when a new one begins.
std::vector<std::string>& capturedLog() {
  static std::vector<std::string> lines;
  return lines;
}

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  capturedLog().push_back(text.toStdString());
}

// Everything written to stderr and through Qt's message handler meanwhile.
class LogCapture {
 public:
  LogCapture() {
    file_.open();
    // Flushing first sends text buffered before the capture to the real stderr. After the dup2 it
    // would land in the file and count as output of the test.
    fflush(stderr);
    // The duplicate keeps the real stderr reachable once descriptor 2 points at the file;
    // restore() puts it back and closes it.
    saved_ = dup(STDERR_FILENO);
    dup2(file_.handle(), STDERR_FILENO);
    previous_ = qInstallMessageHandler(captureMessage);
    capturedLog().clear();
  }
  ~LogCapture() { restore(); }
  // Ends the capture before reading, so nothing written after this call is part of the result. The
  // stderr text comes first and Qt's lines follow, so the order between the two is not the order
  // in time.
  std::string text() {
    restore();
    // The redirected stderr shares the file's offset, which stands at the end after the writes;
    // without the seek there would be nothing to read.
    file_.seek(0);
    std::string all = file_.readAll().toStdString();
    for (const auto& line : capturedLog()) all += line + "\n";
    return all;
  }

 private:
  // Runs once per capture: text() and the destructor both call it, and a saved_ of -1 marks that
  // the handler and stderr are already back.
  void restore() {
    if (saved_ < 0) return;
    qInstallMessageHandler(previous_);
    // This flush must come before the dup2, while stderr still leads to the file, or the last
    // buffered lines would escape the check.
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  QTemporaryFile file_;
  int saved_ = -1;
  QtMessageHandler previous_ = nullptr;
};

// Runs the real controller, session store and HTTP client against the fake service. Members are
// built in the order they are declared, so clock and scheduler precede the session that takes
// them, and origin precedes accounts. The api and controller have to wait for SetUp().
struct AccountFlow : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    // Built only after start() has succeeded, because the client's address needs the origin's
    // port.
    api = std::make_shared<HttpAccountApi>(
        servers::ServerOrigin("http", "127.0.0.1", origin.httpPort()));
    AccountController::Options options;
    // A fixed id lets the test look for it in the body of the sign-up request.
    options.deviceId = [] { return std::optional<std::string>("client_ab12cd34"); };
    controller = std::make_shared<AccountController>(api, store, scheduler, clock, options);
  }
  void TearDown() override { controller->dispose(); }

  // Gives null when the controller is in another state, which the tests use as the state check.
  // The pointer leads into the controller's current state, so fetch it again after each step
  // instead of keeping it.
  template <class S>
  const S* as() const {
    return std::get_if<S>(&controller->state());
  }
  // Every secret the client sent: passwords, session and link tokens.
  std::set<std::string> secretsSent() const {
    // Collected from the requests the fake origin recorded, so the set holds what really went over
    // the wire. A set keeps a token that was sent with many calls only once.
    std::set<std::string> out;
    for (const auto& r : origin.requests()) {
      const QByteArray auth = r.header("authorization");
      // "Bearer " has 7 characters, so mid(7) leaves the bare token.
      if (auth.startsWith("Bearer ")) out.insert(auth.mid(7).toStdString());
      // With exceptions off, a body that is empty or not JSON gives a discarded value; that is no
      // object, so the next line skips it.
      const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
      if (!body.is_object()) continue;
      for (const char* key : {"password", "current", "token", "pendingToken"}) {
        if (body.contains(key) && body[key].is_string()) out.insert(body[key].get<std::string>());
      }
    }
    return out;
  }

  base::QtScheduler scheduler;
  base::RealClock clock;
  v2::ScopedTokenlessSession session{clock, scheduler};
  tools::FakeOrigin origin;
  FakeAccountService accounts{origin};
  std::shared_ptr<servers::testing::MemorySecretStore> secrets =
      std::make_shared<servers::testing::MemorySecretStore>();
  std::shared_ptr<AccountSessionStore> store = std::make_shared<AccountSessionStore>(secrets);
  std::shared_ptr<HttpAccountApi> api;
  std::shared_ptr<AccountController> controller;
};

// One account goes through its whole life in a single test, since each step needs the server state
// the previous one left. The secrets collected on the way are compared with the log at the end.
TEST_F(AccountFlow, SignUpVerifyLogInResetDeleteAndReactivateLeaveNoSecretInTheLog) {
  LogCapture capture;
  const std::string email = "cleo@example.org";
  const std::string password = "first Pass 1!";

  // Sign-up waits on the server until the e-mail link is opened elsewhere.
  auto signing = servers::testing::start(controller->signUp(email, password, "cleo"));
  // Pumps until the server holds the client's waiting request. Only then is the sign-up known to
  // be pending, and the link can be opened while the client waits.
  ASSERT_TRUE(runUntil([&] { return accounts.heldWaits() == 1; }));
  ASSERT_NE(as<VerificationPending>(), nullptr);
  EXPECT_TRUE(as<VerificationPending>()->waiting);
  const auto verifyLink = accounts.mailedLink(Link::verify, email);
  ASSERT_TRUE(verifyLink);
  // Goes through the api and not the controller, as if another device had opened the link. The
  // controller has to learn of it from its held wait.
  finish(api->verify(*verifyLink));
  ASSERT_TRUE(runUntil([&] { return as<SignedIn>() != nullptr; }));
  EXPECT_EQ(as<SignedIn>()->account.username, "cleo");
  // Kept past the logout, to show that the session ends on the server as well as in the store.
  const auto first = finish(store->readToken());
  ASSERT_TRUE(first);
  EXPECT_TRUE(accounts.sessionValid(*first));
  EXPECT_NE(origin.requests()[0].body.indexOf("\"device\":\"client_ab12cd34\""), -1);

  // Sessions: another device's id holds a slash and a blank, revoked in one
  // path segment.
  accounts.addSession("cleo", "tab/2 x", "Tablet");
  auto list = finish(controller->sessions());
  ASSERT_EQ(list.size(), 2u);
  // These calls give back an optional error, so a false result means success.
  EXPECT_FALSE(finish(controller->revokeSession("tab/2 x")));
  // An unescaped slash would split the id into two path segments and address something else.
  EXPECT_EQ(origin.requests().back().path, "/api/accounts/sessions/tab%2F2%20x");
  EXPECT_EQ(finish(controller->sessions()).size(), 1u);

  finish(controller->logout());
  ASSERT_NE(as<SignedOut>(), nullptr);
  EXPECT_FALSE(accounts.sessionValid(*first));
  EXPECT_EQ(finish(store->readToken()), std::nullopt);

  // Three wrong passwords lock the account; "retryAfter" 2.1 reads as 3 s.
  accounts.setLockOut(3, 2.1);
  // Each of the three wrong tries still reads as badCredentials. The lock shows on the fourth,
  // which is refused although its password is right.
  for (int i = 0; i < 3; ++i) {
    finish(controller->login("cleo", "wrong pass " + std::to_string(i)));
    ASSERT_NE(as<SignedOut>(), nullptr) << i;
    EXPECT_EQ(as<SignedOut>()->error->code(), AccountErrorCode::badCredentials);
  }
  finish(controller->login("cleo", password));
  ASSERT_NE(as<Locked>(), nullptr);
  EXPECT_EQ(as<Locked>()->retryAfter, 3s);

  // The reset link unlocks it with a new password.
  controller->unlock();
  EXPECT_FALSE(finish(controller->forgotPassword(email)));
  const auto resetLink = accounts.mailedLink(Link::reset, email);
  ASSERT_TRUE(resetLink);
  const std::string second = "second Pass 2?";
  EXPECT_FALSE(finish(controller->resetPassword(*resetLink, second)));
  // A reset link works once: the same token is refused the second time.
  EXPECT_EQ(finish(controller->resetPassword(*resetLink, second))->code(),
            AccountErrorCode::tokenInvalid);
  // Logs in by e-mail address where the earlier tries used the username; both name the same
  // account.
  finish(controller->login(email, second));
  ASSERT_NE(as<SignedIn>(), nullptr);

  // Deletion is scheduled; logging in again offers reactivation.
  EXPECT_FALSE(finish(controller->deleteAccount(second)));
  ASSERT_NE(as<SignedOut>(), nullptr);
  EXPECT_EQ(as<SignedOut>()->notice, AccountNotice::deleted);
  EXPECT_TRUE(as<SignedOut>()->deleteAfterMs.has_value());
  finish(controller->login("cleo", second));
  ASSERT_NE(as<DeletionPending>(), nullptr);
  EXPECT_FALSE(finish(controller->reactivate()));
  ASSERT_NE(as<SignedIn>(), nullptr);
  EXPECT_EQ(accounts.statusOf("cleo"), "active");

  const std::string log = capture.text();
  const std::set<std::string> sent = secretsSent();
  // Guards against an empty pass. If secretsSent() missed one of these five, the search below
  // would prove nothing about it.
  EXPECT_TRUE(sent.count(password) && sent.count(second) && sent.count(*verifyLink) &&
              sent.count(*resetLink) && sent.count(*first));
  for (const std::string& secret : sent) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the log";
  }
  // The token lives in the secret store only.
  for (const auto& [key, value] : secrets->values) {
    // Only the entry names are searched, because the value is where the session token belongs.
    for (const std::string& secret : sent) {
      EXPECT_EQ(key.find(secret), std::string::npos);
    }
  }
}

// Covers both moments at which a dead session is noticed: a call made while signed in, and the
// check of a stored token at start. Either way the state must become SignedOut with the
// sessionEnded notice, and the token must leave the store.
TEST_F(AccountFlow, ASessionTheServerRevokedEndsAtStartOrOnTheNextCall) {
  accounts.addAccount("dan", "dan@example.org", "dans Pass 12");
  const std::string token = accounts.addSession("dan", "d1", "Hushlantern");
  // The token is stored before start(), so the controller resumes a session instead of beginning
  // signed out.
  finish(store->writeToken(token));
  finish(controller->start());
  ASSERT_NE(as<SignedIn>(), nullptr);

  accounts.revoke(token);
  // The caller gets the exception, and the controller also signs itself out, as the next lines
  // check.
  EXPECT_THROW(finish(controller->sessions()), AccountException);
  ASSERT_NE(as<SignedOut>(), nullptr);
  EXPECT_EQ(as<SignedOut>()->notice, AccountNotice::sessionEnded);
  EXPECT_EQ(finish(store->readToken()), std::nullopt);

  finish(store->writeToken("acct-unknown"));
  // A second controller on the same store stands for a restart of the app with a token the server
  // does not know.
  auto again = std::make_shared<AccountController>(api, store, scheduler, clock,
                                                   AccountController::Options{});
  finish(again->start());
  ASSERT_NE(std::get_if<SignedOut>(&again->state()), nullptr);
  EXPECT_EQ(std::get_if<SignedOut>(&again->state())->notice, AccountNotice::sessionEnded);
  EXPECT_EQ(finish(store->readToken()), std::nullopt);
  // TearDown() disposes only the fixture's controller, so this one is disposed here.
  again->dispose();
}

}  // namespace
}  // namespace qv::account

// The account screens with the real controller over a scripted account API
// on virtual time: form checks, busy states, notices, the e-mail check's
// elements, the lock-out timer, recovery, the account page and the flow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_controller.h"
#include "accounts/account_forms.h"
#include "accounts/account_live_access.h"
#include "accounts/account_session_store.h"
#include "accounts/external_url_opener.h"
#include "accounts/testing/scripted_account_api.h"
#include "accounts/ui/account_flow_page.h"
#include "accounts/ui/account_kit.h"
#include "accounts/ui/account_link_page.h"
#include "accounts/ui/account_page.h"
#include "accounts/ui/account_pages.h"
#include "accounts/ui/account_recovery.h"
#include "accounts/ui/live_access_scope.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/web_forms.h"
#include "profile/screen_name_service.h"
#include "servers/testing/server_fakes.h"
#include "sidebar/ui/home_rail.h"

namespace qv::account_ui {
namespace {

using namespace std::chrono_literals;
using account::AccountErrorCode;
using account::testing::ScriptedAccountApi;

// Records each address it is given and reports failure, so the pages take their no-browser path
// and a test can check exactly what they tried to open.
class NoBrowser final : public account::ExternalUrlOpener {
 public:
  bool open(const std::string& address) override {
    opened.push_back(address);
    return false;
  }
  std::vector<std::string> opened;
};

// GoogleTest builds a new fixture for each test, so call counts, scripted replies and the stored
// session do not carry over from one test to the next.
struct Screens : ::testing::Test {
  Screens() {
    controller = std::make_shared<account::AccountController>(
        api, store, scheduler, scheduler.clock(), account::AccountController::Options{});
    // Runs the start to its end, as far as it is due now, before the test body makes its first
    // page.
    run(controller->start());
  }
  // Members are destroyed after this body, so the controller is disposed of while the scheduler,
  // API and store it was given still exist.
  ~Screens() override { controller->dispose(); }
  // Keeps the started task in a local until the due work has run. Work scheduled for a later
  // virtual time is not waited for; the test has to advance the clock itself.
  void run(QCoro::Task<> task) {
    auto started = servers::testing::start(std::move(task));
    settle();
  }
  // Runs what is due now, on virtual time and on the event loop.
  void settle() {
    scheduler.advance(0ms);
    QApplication::processEvents();
    // Handling events can schedule new work that is due at once, so a second pass picks it up.
    scheduler.advance(0ms);
  }
  // Searches all descendants by object name and gives null when there is no match. The tests use
  // that null to check that a widget does not exist at all, as opposed to being hidden.
  template <class T = QWidget>
  T* find(QWidget* root, const char* id) const {
    return root->findChild<T*>(QString::fromLatin1(id));
  }
  // Uses isHidden and not isVisible, because a page that was never shown has no visible children
  // in Qt. It looks at the widget's own flag, so a hidden parent is not noticed.
  bool visible(QWidget* root, const char* id) const {
    QWidget* w = find(root, id);
    return w && !w->isHidden();
  }
  // A missing button gives a marker text, so the comparison fails with a readable message and
  // nothing dereferences null.
  QString labelOf(QWidget* root, const char* id) const {
    auto* b = find<QAbstractButton>(root, id);
    return b ? b->accessibleName() : QString("<none>");
  }
  // A missing widget counts as not enabled, so an expected false does not prove that the widget
  // exists.
  bool enabled(QWidget* root, const char* id) const {
    QWidget* w = find(root, id);
    return w && w->isEnabled();
  }
  // The text of an information or error box.
  QString messageText(QWidget* root, const char* id) const {
    QWidget* w = find(root, id);
    if (!w) return "<none>";
    // The cases go from the specific to the general: a plain label, then a notice with its own
    // message label, then the joined texts of all labels inside the widget.
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* notice = dynamic_cast<web::Notice*>(w)) return notice->message()->text();
    QString out;
    for (auto* l : w->findChildren<QLabel*>()) out += l->text();
    return out;
  }
  void type(QWidget* root, const char* id, const QString& text) {
    auto* edit = find<QLineEdit>(root, id);
    // The assertion returns from this helper only; the calling test goes on after the failure.
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
    // QLineEdit emits textEdited for user edits but not for setText, so the signal is sent by hand
    // to imitate typing.
    Q_EMIT edit->textEdited(text);
  }
  void press(QWidget* root, const char* id) {
    auto* b = find<QAbstractButton>(root, id);
    ASSERT_NE(b, nullptr) << id;
    // click does nothing on a disabled button, so a press on a blocked form is silently ignored.
    b->click();
    settle();
  }

  // Declared first because the API below is built from it and its clock. Destruction runs in
  // reverse, so the scheduler outlives the objects that use it.
  base::VirtualScheduler scheduler;
  std::shared_ptr<ScriptedAccountApi> api =
      std::make_shared<ScriptedAccountApi>(scheduler, scheduler.clock());
  std::shared_ptr<servers::testing::MemorySecretStore> secrets =
      std::make_shared<servers::testing::MemorySecretStore>();
  std::shared_ptr<account::AccountSessionStore> store =
      std::make_shared<account::AccountSessionStore>(secrets);
  // Assigned in the constructor body, when all the members it needs are ready.
  std::shared_ptr<account::AccountController> controller;
};

TEST_F(Screens, LogInChecksItsFieldsAndFollowsTheState) {
  LoginPage page(
      controller, [] {}, [] {}, [] {});
  // Three spaces must count as an empty login. The password is left empty too, and one press has
  // to report both fields without calling the API.
  type(&page, "login-id", "   ");
  press(&page, "login-submit");
  EXPECT_EQ(messageText(&page, "login-id-error"), "Enter your email or username.");
  EXPECT_EQ(messageText(&page, "login-password-error"), "Enter your password.");
  EXPECT_EQ(api->count("login"), 0);

  // Spaces are a password; the login goes out trimmed.
  api->steps["login"].push_back(
      {account::AccountException(AccountErrorCode::badCredentials, 401), 1000ms});
  type(&page, "login-id", "  ann  ");
  type(&page, "login-password", "   ");
  // press runs only what is due now. The scripted reply is 1000 ms away, so the page stays busy
  // until the clock is advanced below.
  press(&page, "login-submit");
  EXPECT_EQ(api->lastLogin, "ann");
  EXPECT_FALSE(visible(&page, "login-id-error"));
  // Busy: every input and link disabled, and the button says so.
  EXPECT_EQ(labelOf(&page, "login-submit"), "Please wait...");
  for (const char* id : {"login-id", "login-password", "login-submit", "login-forgot",
                         "login-signup", "login-password-toggle"}) {
    EXPECT_FALSE(enabled(&page, id)) << id;
  }
  // Reaches the scripted delay exactly, and settle then lets the page follow the new state.
  scheduler.advance(1000ms);
  settle();
  EXPECT_EQ(labelOf(&page, "login-submit"), "Log in");
  EXPECT_TRUE(enabled(&page, "login-forgot"));
  EXPECT_EQ(messageText(&page, "login-error"), "Wrong email, username or password.");
  // A refused login keeps the typed password, here three spaces, so the user can correct it.
  EXPECT_EQ(find<QLineEdit>(&page, "login-password")->text(), "   ");

  // The password toggle.
  auto* password = find<QLineEdit>(&page, "login-password");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(find<QAbstractButton>(&page, "login-password-toggle")->toolTip(), "Show password");
  press(&page, "login-password-toggle");
  EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(find<QAbstractButton>(&page, "login-password-toggle")->toolTip(), "Hide password");
  // The hint must still be set while the password is shown as plain text.
  EXPECT_TRUE(password->inputMethodHints() & Qt::ImhNoPredictiveText);
}

TEST_F(Screens, LogInShowsTheNoticeOfTheSignedOutState) {
  // One way to reach a signed-out state, and the notice that the login page must then show.
  struct Case {
    const char* name;
    std::function<void()> reach;
    QString text;
  };
  const Case cases[] = {
      {"logged out",
       [&] {
         run(controller->login("ann", "pw"));
         run(controller->logout());
       },
       "You were logged out on this device."},
      {"deleted",
       [&] {
         run(controller->login("ann", "pw"));
         // Wrapped because run takes a task without a result. The lambda is named so that it lives
         // until run returns: the coroutine reads its captures through the lambda object.
         auto deleting = [&]() -> QCoro::Task<> { co_await controller->deleteAccount("pw"); };
         run(deleting());
       },
       QString::fromStdString("Your account is scheduled for deletion on " +
                              account::formatDate(1800000000000) + ". Log in to reactivate it.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is reached before the page is made, so the notice has to come from what the page
    // finds at creation. The cases share one controller and run in order, each with its own login.
    c.reach();
    LoginPage page(
        controller, [] {}, [] {}, [] {});
    EXPECT_EQ(messageText(&page, "login-notice"), c.text);
  }
  // The login text of the state fills the field once, at creation.
  controller->goToSignedOut();
  api->fail("login", AccountErrorCode::notVerified);
  // The refused login leaves its text in the controller's state, and the text has to survive the
  // step to the login screen.
  run(controller->login("ann@example.org", "pw"));
  controller->goToLogin();
  settle();
  LoginPage page(
      controller, [] {}, [] {}, [] {});
  EXPECT_EQ(find<QLineEdit>(&page, "login-id")->text(), "ann@example.org");
}

TEST_F(Screens, SignUpValidatesAndShowsTheStrength) {
  SignUpPage page(
      controller, [] {}, [] {});
  // An empty password has no strength to show, so the label exists but is hidden.
  EXPECT_TRUE(find(&page, "signup-strength")->isHidden());
  type(&page, "signup-password", "abcdefgh1234");
  EXPECT_EQ(find<QLabel>(&page, "signup-strength")->text(), "Weak: add words, digits or symbols.");
  EXPECT_FALSE(find(&page, "signup-strength")->isHidden());
  type(&page, "signup-username", "a");
  type(&page, "signup-email", "nope");
  // Both bad fields must be reported by the same press, and the request must not be sent.
  press(&page, "signup-submit");
  EXPECT_EQ(messageText(&page, "signup-username-error").toStdString(), account::kUsernameRule);
  EXPECT_EQ(messageText(&page, "signup-email-error"), "Enter a valid email address.");
  EXPECT_EQ(api->count("signup"), 0);
  // A weak password still signs up.
  type(&page, "signup-username", "ann");
  type(&page, "signup-email", "ann@example.org");
  press(&page, "signup-submit");
  EXPECT_EQ(api->count("signup"), 1);
}

TEST_F(Screens, TheEmailCheckShowsWhatTheStateSays) {
  // Brings the controller to the email check before the page is made, so the page starts with the
  // waiting element and without the button for a user who has verified.
  run(controller->signUp("ann@example.org", "pw", "ann"));  // the wait runs
  CheckEmailPage page(controller, [] {});
  EXPECT_TRUE(visible(&page, "check-email-waiting"));
  EXPECT_FALSE(find(&page, "check-email-verified"));
  EXPECT_TRUE(messageText(&page, "check-email-message").contains("ann@example.org"));
  controller->goToSignedOut();
  // The second way to the email check is a login refused as not verified. The page made earlier
  // stays in use, so this also checks that it follows the state and swaps its elements.
  api->fail("login", AccountErrorCode::notVerified);
  run(controller->login("ann", "pw"));
  settle();
  EXPECT_FALSE(find(&page, "check-email-waiting"));
  EXPECT_TRUE(enabled(&page, "check-email-verified"));
  EXPECT_FALSE(find(&page, "check-email-resent"));
  // The resent message must be absent before this press and present after it.
  press(&page, "check-email-resend");
  EXPECT_TRUE(visible(&page, "check-email-resent"));
  EXPECT_FALSE(find(&page, "check-email-manual"));
  press(&page, "check-email-other");
  EXPECT_TRUE(std::holds_alternative<account::SignedOut>(controller->state()));
  // Without the state: the message is empty and both buttons are disabled.
  EXPECT_FALSE(enabled(&page, "check-email-verified"));
  EXPECT_FALSE(enabled(&page, "check-email-resend"));
}

TEST_F(Screens, TheLockOutEndsOnItsTimer) {
  // The 20 s is the lock time that the server's answer carries; the page's message and its timer
  // both depend on it.
  api->fail("login", AccountErrorCode::locked, 20s);
  run(controller->login("ann", "pw"));
  {
    // The inner block destroys this page before the next lock begins, so a second page with its
    // own timer can be tested.
    LockedPage page(controller, scheduler, scheduler.clock());
    EXPECT_EQ(find<QLabel>(&page, "locked-message")->text(),
              "This account is locked for now. Try again in 20 seconds.");
    // Tests both sides of the limit: at 19,999 ms the account is still locked, and one more
    // millisecond makes the full 20,000.
    scheduler.advance(19'999ms);
    EXPECT_TRUE(std::holds_alternative<account::Locked>(controller->state()));
    scheduler.advance(1ms);
    EXPECT_TRUE(std::holds_alternative<account::SignedOut>(controller->state()));
  }
  // A lock that has already ended unlocks at once; zero reads "1 second".
  api->fail("login", AccountErrorCode::locked, 0s);
  run(controller->login("ann", "pw"));
  LockedPage page(controller, scheduler, scheduler.clock());
  EXPECT_EQ(find<QLabel>(&page, "locked-message")->text(),
            "This account is locked for now. Try again in 1 second.");
  // The unlock goes through the scheduler even when nothing is left to wait for, so the message
  // could still be read above; advancing by zero runs the timer.
  scheduler.advance(0ms);
  EXPECT_TRUE(std::holds_alternative<account::SignedOut>(controller->state()));
}

TEST_F(Screens, RecoveryRefusesBadInputAndADeadLink) {
  ForgotPasswordPage forgot(controller, [] {});
  // An address without an at sign is refused by the form itself, so the API count stays at zero.
  type(&forgot, "forgot-email", "no-at-sign");
  press(&forgot, "forgot-submit");
  EXPECT_EQ(messageText(&forgot, "forgot-email-error"), "Enter a valid email address.");
  EXPECT_EQ(api->count("forgotPassword"), 0);
  type(&forgot, "forgot-email", "ann@example.org");
  press(&forgot, "forgot-submit");
  EXPECT_EQ(api->count("forgotPassword"), 1);
  EXPECT_TRUE(messageText(&forgot, "forgot-result").startsWith("If an account uses that address"));
  // Once the link is sent the form is gone, not merely disabled, so a second request cannot be
  // made from this page.
  EXPECT_FALSE(find(&forgot, "forgot-submit"));

  auto browser = std::make_shared<NoBrowser>();
  int done = 0, back = 0;
  // Carries the token in its query, so the checks below can tell the full address from the
  // shortened one.
  const std::string web = "https://live.example.org/account/reset?t=secret-token";
  ResetPasswordPage reset(
      controller, "secret-token", web, browser, [&] { ++done; }, [&] { ++back; });
  // An empty password is stopped before the request.
  press(&reset, "reset-submit");
  EXPECT_EQ(messageText(&reset, "reset-password-error"), "Enter your password.");
  EXPECT_EQ(api->count("resetPassword"), 0);
  // An expired token blocks the field and the button for good, while the link to the web page must
  // stay usable.
  api->fail("resetPassword", AccountErrorCode::tokenExpired);
  type(&reset, "reset-password", "new pass 1");
  press(&reset, "reset-submit");
  EXPECT_EQ(messageText(&reset, "reset-error"),
            "This link has expired. Request a new one from the app.");
  EXPECT_FALSE(enabled(&reset, "reset-password"));
  EXPECT_FALSE(enabled(&reset, "reset-submit"));
  EXPECT_TRUE(enabled(&reset, "reset-web"));
  // The address is created with the page but stays hidden until opening the browser has failed.
  EXPECT_TRUE(find(&reset, "reset-address")->isHidden());
  press(&reset, "reset-web");
  // The opener must get the whole address, token included, or the web page could not finish the
  // reset.
  EXPECT_EQ(browser->opened, std::vector<std::string>{web});
  EXPECT_FALSE(find(&reset, "reset-address")->isHidden());
  EXPECT_EQ(find<QLabel>(&reset, "reset-address")->text(),
            "https://live.example.org/account/reset");
  // Back lies past the rail's collapse toggle, which overhangs the page's
  // start in the band it floats over.
  const QRect toggle(0, sidebar::kToggleTop, sidebar::kToggleOverhang, sidebar::kToggleSide);
  // The page needs a size and must be shown, with its events processed, before its layout gives
  // the back button a real position.
  reset.resize(640, 480);
  reset.show();
  QApplication::processEvents();
  QWidget* backButton = find(&reset, "account-back");
  // The button's position is relative to its own parent, so it is mapped to the page, where the
  // toggle's rectangle is also measured.
  EXPECT_FALSE(
      QRect(backButton->mapTo(&reset, QPoint(0, 0)), backButton->size()).intersects(toggle));
  press(&reset, "account-back");
  EXPECT_EQ(back, 1);
  // Leaving by the back button must not count as a finished reset.
  EXPECT_EQ(done, 0);
}

TEST_F(Screens, TheAccountPageBySection) {
  run(controller->login("ann", "pw"));
  auto screenName = std::make_shared<profile::ScreenNameService>(
      std::make_shared<servers::testing::MemoryPlainStore>());
  run(screenName->load());
  // Set before the page is made, so the checked button shows that the page reads the current
  // status.
  run(screenName->setStatus(profile::PresenceStatus::doNotDisturb));
  AccountPage page(controller, screenName.get(), nullptr);
  settle();
  EXPECT_FALSE(find(&page, "account-back")) << "no close action: no back button";
  ASSERT_TRUE(find(&page, "status-popup")) << "the presence choice on the profile card";
  EXPECT_TRUE(find<QAbstractButton>(&page, "status-dnd")->isChecked());
  EXPECT_EQ(find<QLabel>(&page, "account-username")->text(), "ann");
  EXPECT_TRUE(find(&page, "account-session-s1"));
  EXPECT_FALSE(find(&page, "account-session-logout-s1")) << "this device";
  // The only session is this device, so the page says that there are no others.
  EXPECT_TRUE(find(&page, "account-sessions-none"));
  // Both password fields are empty, and both must be reported without a request.
  press(&page, "account-password-submit");
  EXPECT_EQ(messageText(&page, "account-current-password-error"), "Enter your password.");
  EXPECT_EQ(messageText(&page, "account-new-password-error"), "Enter your password.");
  EXPECT_EQ(api->count("changePassword"), 0);
  // A wrong current password is named so; a change empties both fields.
  api->fail("changePassword", AccountErrorCode::badCredentials);
  type(&page, "account-current-password", "wrong one");
  type(&page, "account-new-password", "a new password 1");
  press(&page, "account-password-submit");
  settle();
  EXPECT_EQ(messageText(&page, "account-password-error"), "That password is not right.");
  // A refused change keeps what was typed. That is why only the current password is entered again
  // below; the new one is still in its field.
  EXPECT_EQ(find<QLineEdit>(&page, "account-current-password")->text(), "wrong one");
  type(&page, "account-current-password", "pw");
  press(&page, "account-password-submit");
  settle();
  EXPECT_EQ(messageText(&page, "account-password-result"),
            "Password changed. Other devices were logged out.");
  // Success has to empty both fields, so that no password stays on the page.
  EXPECT_EQ(find<QLineEdit>(&page, "account-current-password")->text(), "");
  EXPECT_EQ(find<QLineEdit>(&page, "account-new-password")->text(), "");
  press(&page, "account-export");
  EXPECT_TRUE(find(&page, "account-export-result"));

  // The profile's label column holds its longest label whole at a larger
  // font too, and its values still line up.
  api->account.createdAtMs = 1'700'000'000'000;
  // A larger font makes the labels wider, so a column with a fixed width would cut off the longest
  // one.
  QFont large = page.font();
  large.setPixelSize(20);
  page.setFont(large);
  // Reloads the profile so that the creation time set on the scripted account reaches the page as
  // its own row.
  run(controller->refreshProfile());
  settle();
  ASSERT_TRUE(find(&page, "account-since"));
  const auto labels = page.findChildren<QLabel*>("account-row-label");
  // An assertion and not an expectation, since the loop reads the first label and would fail on an
  // empty list.
  ASSERT_EQ(labels.size(), 3);
  for (const QLabel* l : labels) {
    // Each label must be at least as wide as its text, and as wide as the first label, or the
    // values beside them would not start at the same place.
    EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->text().toStdString();
    EXPECT_EQ(l->width(), labels[0]->width()) << l->text().toStdString();
  }

  // A scheduled deletion: the banner, the profile, export and "Log out" only.
  api->account.status = account::AccountStatus::deletionPending;
  // The scripted account has changed on the server side only; the page learns of it through this
  // refresh.
  run(controller->refreshProfile());
  settle();
  EXPECT_TRUE(find(&page, "account-deletion-banner"));
  EXPECT_FALSE(find(&page, "account-change-password"));
  EXPECT_FALSE(find(&page, "account-logout-everywhere"));
  EXPECT_TRUE(find(&page, "account-logout"));
  api->account.status = account::AccountStatus::active;
  press(&page, "account-reactivate");
  settle();
  // Reactivating leads back to the normal signed-in state, so the banner goes and the password
  // section returns.
  EXPECT_TRUE(std::holds_alternative<account::SignedIn>(controller->state()));
  EXPECT_FALSE(find(&page, "account-deletion-banner"));
  EXPECT_TRUE(find(&page, "account-change-password"));
}

TEST_F(Screens, TheFlowShowsTheScreenOfTheStateAndClosesOnSignIn) {
  int closes = 0;
  AccountFlowPage::Options options;
  options.start = account::AccountStart::signUp;
  options.closeOnSignedIn = true;
  options.onClose = [&] { ++closes; };
  AccountFlowPage flow(controller, scheduler, scheduler.clock(), options);
  EXPECT_EQ(flow.shown(), AccountFlowPage::Shown::signUp);
  press(&flow, "signup-login");
  settle();
  EXPECT_EQ(flow.shown(), AccountFlowPage::Shown::login);
  // Kept to compare the pointer later: the same object means that the screen was not rebuilt and
  // the typed text not lost.
  QWidget* loginScreen = flow.screen();
  type(&flow, "login-id", "ann");
  type(&flow, "login-password", "pw");
  // A success that takes 500 ms, which leaves time to look at the flow while the login runs.
  api->steps["login"].push_back({std::nullopt, 500ms});
  press(&flow, "login-submit");
  EXPECT_EQ(flow.screen(), loginScreen) << "busy keeps the same screen";
  EXPECT_EQ(find<QLineEdit>(&flow, "login-id")->text(), "ann");
  scheduler.advance(500ms);
  settle();
  // The sign-in happened while the flow was open, so it asks to close exactly once.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(flow.shown(), AccountFlowPage::Shown::account);

  // Already signed in: the account page, and no close without a transition.
  AccountFlowPage again(controller, scheduler, scheduler.clock(), options);
  EXPECT_EQ(again.shown(), AccountFlowPage::Shown::account);
  EXPECT_EQ(closes, 1);
  run(controller->logout());
  api->fail("login", AccountErrorCode::locked, 5s);
  run(controller->login("ann", "pw"));
  EXPECT_EQ(again.shown(), AccountFlowPage::Shown::locked);
  // Ends the lock of 5 s, after which the flow must choose a signed-out screen again.
  scheduler.advance(5s);
  settle();
  // No button was pressed in this second flow, so its choice is still the sign-up screen from the
  // options.
  EXPECT_EQ(again.shown(), AccountFlowPage::Shown::signUp) << "the screen chosen before";
}

TEST_F(Screens, TheScopeLendsItsGuardToEveryScreenBelow) {
  account::AccountLiveAccess access(controller, scheduler.clock(), {});
  auto* screen = new LoginPage(
      controller, [] {}, [] {}, [] {});
  // Adding the screen to the scope's layout makes the scope its parent, so the scope also deletes
  // it.
  LiveAccessScope scope(&access, screen);
  // Starts from a button deep inside the page, so the search has to climb several parents to reach
  // the scope.
  EXPECT_EQ(LiveAccessScope::maybeOf(find(screen, "login-submit")), &access);
  QWidget outside;
  // A widget with no scope above it gives null, not the guard of a scope elsewhere.
  EXPECT_EQ(LiveAccessScope::maybeOf(&outside), nullptr);
  access.dispose();
}

// Runs the link page through successful and failed outcomes, with a new page, opener and counter
// for each case.
TEST_F(Screens, TheLinkPageByKindAndOutcome) {
  using account::AccountLinkKind;
  // The failure is empty for a success. The last text is the label of the closing button, which
  // offers the login only when the link worked.
  struct Case {
    AccountLinkKind kind;
    const char* op;
    std::optional<AccountErrorCode> failure;
    const char* text;
    const char* done;
  };
  const Case cases[] = {
      {AccountLinkKind::verify, "verify", std::nullopt,
       "Your email is verified. Log in to continue.", "Log in"},
      {AccountLinkKind::emailConfirm, "confirmEmail", std::nullopt,
       "Your new email address is confirmed.", "Log in"},
      {AccountLinkKind::verify, "verify", AccountErrorCode::tokenExpired,
       "This link has expired. Request a new one from the app.", "Close"},
      {AccountLinkKind::emailConfirm, "confirmEmail", AccountErrorCode::tokenInvalid,
       "This link is not valid, or it was already used.", "Close"},
      {AccountLinkKind::verify, "verify", AccountErrorCode::network,
       "Could not reach the server. Check your connection, or finish on the web page.", "Close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Must be scripted before the page is made, because the page starts its request by itself,
    // without a press.
    if (c.failure) api->fail(c.op, *c.failure);
    auto opener = std::make_shared<NoBrowser>();
    int done = 0;
    AccountLinkPage page(controller, {c.kind, "tok-secret", "live.example.org"}, opener,
                         [&] { ++done; });
    settle();
    // The checks below read the final screen, so the case stops here if the request has not
    // finished.
    ASSERT_FALSE(page.working());
    EXPECT_EQ(messageText(&page, c.failure ? "link-error" : "link-result"), c.text);
    EXPECT_EQ(labelOf(&page, "link-done"), c.done);
    if (c.failure) {
      // No browser: the address is shown without its query, so the token stays out.
      press(&page, "link-web");
      ASSERT_EQ(opener->opened.size(), 1u);
      // The browser still gets the token, since the web page needs it to finish the job.
      EXPECT_NE(opener->opened[0].find("tok-secret"), std::string::npos);
      ASSERT_TRUE(visible(&page, "link-address"));
      // indexOf gives -1 when the text does not occur, so the visible address must not contain the
      // token.
      EXPECT_EQ(find<QLabel>(&page, "link-address")->text().indexOf("tok-secret"), -1);
    }
    // The closing button must call back once, whether the link worked or failed.
    press(&page, "link-done");
    EXPECT_EQ(done, 1);
  }
}

}  // namespace
}  // namespace qv::account_ui

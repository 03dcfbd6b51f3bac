/*
 * Exercises the friend-call overlay with a real call controller on top of a fake backend and
 * virtual time. A test pushes a call state or an end into the backend, the controller takes it up,
 * and the overlay shows a card, a banner or a notice that is looked up by object name. Clicks
 * travel the other way and are read from the backend's counters. After a change the scheduler has
 * to run and then the Qt event loop, before widgets are inspected. The last test stands apart and
 * checks a scope that builds its content from the external-call guard's flag.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QtTest/QTest>

#include "audio/lean_audio_adaptation.h"
#include "base/ui/overlay.h"
#include "base/ui/scope.h"
#include "base/virtual_scheduler.h"
#include "calls/call_diag.h"
#include "conversations/conversations_exception.h"
#include "feature_api/ui/web/web_theme.h"
#include "social/server_friend_calls.h"
#include "social/testing/friend_calls_fakes.h"
#include "social/ui/call_notice.h"
#include "social/ui/external_call_scope.h"
#include "social/ui/friend_call_overlay.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/v2_hello.h"

namespace qv::chats::ui {
namespace {

using namespace std::chrono_literals;
using calls::CallPhase;
using calls::CallState;
using conv::CallInfo;
using testing::FakeFriendCallsBackend;

// The tests expect the other side of such a call to read as "Bo".
CallInfo direct(const std::string& id, bool placedByMe = false, bool video = false) {
  return testing::testCall(id, placedByMe, video);
}

// The size of members drives the subtitle: {"bo", "cy"} is expected to give "2 in call", while
// {"bo"} alone gives no count.
CallInfo group(const std::string& id, std::vector<std::string> members, bool placedByMe = false) {
  return testing::testGroupCall(id, std::move(members), placedByMe);
}

// Member order matters here: what the controller and the backend are built from is declared ahead
// of them, so it is constructed earlier and destroyed later.
struct FriendCallOverlayTest : ::testing::Test {
  FriendCallOverlayTest() {
    // The sink is set through a free function and would outlast the fixture, so the destructor
    // puts an empty one back.
    calls::setCallDiagSink([](const std::string&) {});
    ServerFriendCalls::Hooks hooks;
    hooks.join = [this](CallInfo) -> QCoro::Task<> {
      // Reads joinDelay when a join starts, so a test has to set it before pushing the state that
      // joins. At zero the hook finishes without suspending.
      if (joinDelay.count() > 0) co_await scheduler.delay(joinDelay);
    };
    hooks.leave = []() -> QCoro::Task<> { co_return; };
    ServerFriendCalls::Options options;
    // Answers that no other application holds a call, so accepting and joining are not held up by
    // one.
    options.externalCalls.query = []() -> QCoro::Task<bool> { co_return false; };
    // A constant in place of a random value keeps the controller's timing repeatable.
    options.jitter = [] { return 0.5; };
    controller = std::make_unique<ServerFriendCalls>(std::move(hooks), store, ringtone, alert,
                                                     scheduler, scheduler.clock(), options);
    // Source of the "Crew" that group cards and banners are expected to show.
    backend->groupNames["g1"] = "Crew";
    controller->bind(backend);
    root.resize(900, 640);
    // The style sheet's QWidget#root selector matches on this name, so the background stays off
    // the child widgets.
    root.setObjectName(QStringLiteral("root"));
    root.setStyleSheet(
        QStringLiteral("QWidget#root{background:%1;}").arg(web::css(web::colors::pageBackground)));
    messages = new qv::ui::OverlayLayer(&root);
    // Registered on root before the overlay exists, so the layer is already in place when the
    // overlay is built beneath root.
    qv::ui::setScope<qv::ui::OverlayLayer>(&root, messages);
    auto* home = new QLabel(QStringLiteral("Home"));
    home->setAlignment(Qt::AlignCenter);
    home->setStyleSheet(QStringLiteral("color:#B2C4DA;font-size:28px;"));
    overlay = new FriendCallOverlay(
        *controller, home, [] { return std::optional<std::string>("me"); }, scheduler, &root);
    // Root gets no layout here, so the overlay is sized by hand to the 900 by 640 set above.
    overlay->setGeometry(root.rect());
    // Qt stacks a newer sibling on top, so without this the overlay would cover the message layer.
    messages->raise();
    root.show();
    settle();
  }
  ~FriendCallOverlayTest() override {
    // The overlay works on *controller, so it goes before dispose() runs. Deleting it also takes
    // it out of root's children, so root does not delete it a second time.
    delete overlay;
    v2::testing::capture(controller->dispose());
    calls::setCallDiagSink({});
    calls::setCallDiagHook({});
  }

  // Advancing by zero runs work that is due now without moving the clock; the Qt pass afterwards
  // handles events which that work posted.
  void settle() {
    scheduler.advance(0ms);
    QApplication::processEvents();
  }
  void advance(base::Millis by) {
    scheduler.advance(by);
    QApplication::processEvents();
  }
  // Goes through the backend and not straight to the overlay, so the controller's handling of the
  // state is covered too.
  void set(CallState state) {
    backend->setState(std::move(state));
    settle();
  }
  // Null stands for both "no such widget" and "hidden", so one EXPECT_FALSE covers either.
  // isVisibleTo asks about visibility relative to root, whether or not root itself is on screen.
  QWidget* shown(const char* key) const {
    auto* w = root.findChild<QWidget*>(QString::fromUtf8(key));
    return w && w->isVisibleTo(&root) ? w : nullptr;
  }
  // Gives an empty string when the widget is missing, hidden or not a QLabel, so a text comparison
  // fails cleanly instead of dereferencing null.
  QString text(const char* key) const {
    auto* label = qobject_cast<QLabel*>(shown(key));
    return label ? label->text() : QString();
  }
  // Saves a picture for people to look at; no test compares it, and a failed save fails nothing.
  void grab(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
    QDir().mkpath(dir);
    root.grab().save(dir + "/" + name + ".png");
  }

  // Declared first because the backend's initializer below already takes it.
  base::VirtualScheduler scheduler;
  std::shared_ptr<FakeFriendCallsBackend> backend =
      std::make_shared<FakeFriendCallsBackend>(scheduler);
  testing::FakeIncomingCallUi alert;
  testing::MemoryPlainStore store;
  calls::alert::PluginRingtonePlayer ringtone;
  base::Millis joinDelay{0};
  std::unique_ptr<ServerFriendCalls> controller;
  QWidget root;
  // Root owns this layer through Qt's parent link, so the destructor does not delete it.
  qv::ui::OverlayLayer* messages = nullptr;
  FriendCallOverlay* overlay = nullptr;
};

TEST_F(FriendCallOverlayTest, CardsForRingsInAndOut) {
  struct Case {
    const char* name;
    CallState state;
    const char* card;  // null: no card
    QString title;
    QString subtitle;
    // Buttons that must be visible. One left out is not checked, so the video ring without a
    // decline entry does not say that the button is absent.
    std::vector<const char*> buttons;
  };
  // The third value of the state decides between this device and another one: c5 rings out with
  // true and gets a card, c7 rings out with false and gets none.
  const Case cases[] = {
      {"voice ring",
       {CallPhase::ringingIn, direct("c1"), false},
       "incoming-call",
       "Bo is calling",
       "Voice call",
       {"incoming-call-decline", "incoming-call-accept"}},
      {"video ring",
       {CallPhase::ringingIn, direct("c2", false, true), false},
       "incoming-call",
       "Bo is calling",
       "Video call",
       {"incoming-call-accept"}},
      {"group ring with two in the call",
       {CallPhase::ringingIn, group("c3", {"bo", "cy"}), false},
       "incoming-call",
       "Crew",
       "Bo is calling the group · 2 in call",
       {"incoming-call-decline"}},
      {"group ring with one in the call",
       {CallPhase::ringingIn, group("c4", {"bo"}), false},
       "incoming-call",
       "Crew",
       "Bo is calling the group",
       {}},
      {"own ring",
       {CallPhase::ringingOut, direct("c5", true), true},
       "outgoing-call",
       "Calling Bo...",
       "Ringing",
       {"outgoing-call-cancel"}},
      {"own group ring",
       {CallPhase::ringingOut, group("c6", {}, true), true},
       "outgoing-call",
       "Calling Crew...",
       "Ringing the group",
       {"outgoing-call-cancel"}},
      {"another device rings out",
       {CallPhase::ringingOut, direct("c7", true), false},
       nullptr,
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(CallState{});
    set(c.state);
    if (!c.card) {
      EXPECT_FALSE(shown("incoming-call") || shown("outgoing-call"));
      EXPECT_FALSE(shown("call-dim"));
      continue;
    }
    // A missing card ends the whole test, not just this case, and the trace above names the case
    // that did it.
    ASSERT_TRUE(shown(c.card));
    EXPECT_TRUE(shown("call-dim"));
    EXPECT_EQ(text("call-card-title"), c.title);
    EXPECT_EQ(text("call-card-subtitle"), c.subtitle);
    for (const char* button : c.buttons) EXPECT_TRUE(shown(button)) << button;
  }
  set(CallState{CallPhase::ringingIn, group("c8", {"bo", "cy"}), false});
  grab("friend_call_incoming_group");
  set(CallState{});
  set(CallState{CallPhase::ringingOut, direct("c9", true), true});
  grab("friend_call_outgoing");
}

TEST_F(FriendCallOverlayTest, ButtonsRunTheControllersOperations) {
  set(CallState{CallPhase::ringingIn, direct("c1"), false});
  QTest::mouseClick(shown("incoming-call-accept"), Qt::LeftButton);
  settle();
  EXPECT_EQ(backend->count("accept"), 1);
  // Relies on the incoming card still standing after accept, as no new state is pushed in between.
  QTest::mouseClick(shown("incoming-call-decline"), Qt::LeftButton);
  settle();
  EXPECT_EQ(backend->count("decline"), 1);
  set(CallState{});
  set(CallState{CallPhase::ringingOut, direct("c2", true), true});
  QTest::mouseClick(shown("outgoing-call-cancel"), Qt::LeftButton);
  settle();
  EXPECT_EQ(backend->count("cancel"), 1);
}

TEST_F(FriendCallOverlayTest, BannersForACallElsewhereAndWhileConnecting) {
  set(CallState{CallPhase::active, direct("c1"), false});
  ASSERT_TRUE(shown("call-elsewhere"));
  EXPECT_EQ(shown("call-elsewhere")->accessibleName(),
            "Your call with Bo is running on another device");
  QWidget* joinHere = shown("call-take-over");
  ASSERT_TRUE(joinHere);
  EXPECT_EQ(joinHere->accessibleName(), "Join the call on this device");
  grab("friend_call_elsewhere");
  QTest::mouseClick(joinHere, Qt::LeftButton);
  settle();
  EXPECT_EQ(backend->count("takeOver"), 1);

  set(CallState{CallPhase::active, group("c2", {"bo", "cy"}), false});
  EXPECT_EQ(shown("call-elsewhere")->accessibleName(),
            "The call in Crew is running on another device");

  // Holds the join open, so that the connecting banner stays up long enough to be seen.
  joinDelay = 5000ms;
  set(CallState{});
  set(CallState{CallPhase::active, direct("c3"), true});
  EXPECT_FALSE(shown("call-elsewhere"));
  ASSERT_TRUE(shown("call-connecting"));
  const auto labels = shown("call-connecting")->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Connecting to the call...");
  grab("friend_call_connecting");
  // Exactly the join delay: the hook returns and the banner goes.
  advance(5s);
  EXPECT_FALSE(shown("call-connecting"));
}

TEST_F(FriendCallOverlayTest, EndNoticesShowForFourSecondsAndWaitBehindACard) {
  backend->end({direct("c1"), calls::CallEndReason::hungUp, false});
  settle();
  EXPECT_EQ(text("call-notice"), "Bo ended the call.");
  grab("friend_call_notice");
  // 3999 ms plus the 1 ms below make 4000, which pins the moment of disappearance to the
  // millisecond.
  advance(3999ms);
  EXPECT_TRUE(shown("call-notice"));
  advance(1ms);
  EXPECT_FALSE(shown("call-notice"));

  // An end this device caused tells nothing.
  backend->end({direct("c2"), calls::CallEndReason::hungUp, true});
  settle();
  EXPECT_FALSE(shown("call-notice"));

  // Behind a card the notice waits; it shows when the card goes if still due.
  set(CallState{CallPhase::ringingIn, direct("c3"), false});
  backend->end({direct("c4"), calls::CallEndReason::declined, false});
  settle();
  EXPECT_FALSE(shown("call-notice"));
  // The four seconds run from the end of the call, not from the first showing: two pass behind the
  // card, which leaves two on screen.
  advance(2s);
  set(CallState{});
  EXPECT_EQ(text("call-notice"), "Bo declined the call.");
  advance(2s);
  EXPECT_FALSE(shown("call-notice"));
}

TEST_F(FriendCallOverlayTest, ATimerClearsOnlyItsOwnNotice) {
  backend->end({direct("c1"), calls::CallEndReason::busy, false});
  settle();
  advance(2s);
  // A media failure replaces it and stays ten seconds.
  set(CallState{CallPhase::active, direct("c2"), true});
  v2::testing::capture(controller->giveUp());
  settle();
  EXPECT_EQ(text("call-notice"), "Call ended: could not reconnect");
  // Four seconds after the busy notice, when its own timer is due. The newer text must survive
  // that.
  advance(2s);
  EXPECT_EQ(text("call-notice"), "Call ended: could not reconnect");
  // 2000 + 7999 + 1 ms make the ten seconds, counted from the second notice.
  advance(7999ms);
  EXPECT_TRUE(shown("call-notice"));
  advance(1ms);
  EXPECT_FALSE(shown("call-notice"));
}

TEST_F(FriendCallOverlayTest, FailedActionsLeaveANoticeUntilTheNext) {
  set(CallState{CallPhase::ringingIn, direct("c1"), false});
  backend->script("accept", {.error = conv::ConversationsException("in_call", 4429)});
  QTest::mouseClick(shown("incoming-call-accept"), Qt::LeftButton);
  settle();
  set(CallState{});
  EXPECT_EQ(text("call-notice"), "You are already in a call.");
  // Far past both the four and the ten second limits, so this notice has no timer of that kind.
  advance(60s);
  EXPECT_EQ(text("call-notice"), "You are already in a call.");

  // Without an account: the controller's own sentence.
  set(CallState{CallPhase::active, direct("c2"), false});
  controller->bind(std::shared_ptr<FriendCallsBackend>());
  set(CallState{CallPhase::active, direct("c2"), false});
  // Asks the text function directly; nothing is read off the overlay here.
  EXPECT_EQ(callUnavailableText(FriendCallsUnavailable()), "Calls are not available right now.");
  EXPECT_EQ(callUnavailableText(ExternalCallBlocked()), "Finish your other call first");
}

TEST_F(FriendCallOverlayTest, AnotherApplicationsCallIsATransientMessage) {
  // Emitted on the controller's own failure channel, so no other application's call has to be
  // simulated.
  controller->failures().emit(CallFailure{std::nullopt, ExternalCallBlocked::kMessage});
  settle();
  EXPECT_FALSE(shown("call-notice"));
  ASSERT_TRUE(shown("call-blocked-phone"));
  EXPECT_EQ(qobject_cast<QLabel*>(shown("call-blocked-phone"))->text(),
            "Finish your other call first");
  grab("friend_call_blocked_phone");
}

TEST_F(FriendCallOverlayTest, ADevelopmentBuildMarksTheSubtitle) {
  // Set before the ring arrives, so the card is built with the mark. The table test above expects
  // a bare "Voice call" and so depends on running without it.
  v2::markDevBuildFromVersion("2.4.0-dev.3");
  set(CallState{CallPhase::ringingIn, direct("c1"), false});
  EXPECT_EQ(text("call-card-subtitle"), "DEV BUILD - Voice call");
}

TEST(ExternalCallScopeTest, BuildsWithTheGuardsFlag) {
  audio::ExternalCallGuard guard;
  std::vector<bool> built;
  ExternalCallScope scope(
      [&](QWidget* parent, bool active) {
        built.push_back(active);
        return new QLabel(active ? "busy" : "free", parent);
      },
      &guard);
  // Comparing the whole vector also proves that the builder ran exactly once.
  EXPECT_EQ(built, std::vector<bool>{false});
  EXPECT_EQ(qobject_cast<QLabel*>(scope.content())->text(), "free");
}

}  // namespace
}  // namespace qv::chats::ui

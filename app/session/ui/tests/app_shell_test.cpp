// The main screen offscreen: the join latch, suspension, the display kept
// awake, the chat placements and toggle, the info bar, and grabs of its
// four states.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>

#include "base/ui/hit_audit.h"
#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "feature_api/hubs.h"
#include "listening/onboarding/hls_onboarding_controller.h"
#include "listening/tests/fake_snapshot_source.h"
#include "listening/tests/onboarding_fakes.h"
#include "native_visualizer/testing/visualizer_stand_in.h"
#include "persistence/lifecycle_policy.h"
#include "reader/reader_controller.h"
#include "session/ui/app_shell.h"
#include "session/ui/session_section.h"
#include "session/ui/tests/session_test_support.h"
#include "settings/settings_modal.h"

namespace qv::session_ui {
namespace {

using namespace testing;  // NOLINT: the shared helpers
using room_media::SessionPhase;
using shell::MobileView;
using shell::ShellIntent;
using shell::ShellIntentKind;
using shell::ShellState;

// Keeps every awake request in order, so a test reads the wish now in force from the back of the
// list and can tell "never asked" from "asked for false".
struct FakeLifecycle final : persistence::LifecyclePolicy {
  std::vector<bool> sent;
  QCoro::Task<void> setForegroundAwake(bool awake) override {
    sent.push_back(awake);
    co_return;
  }
};

// Builds a voice session from the initial state: the session is copied out, its phase replaced and
// put back, so its other fields keep their initial values. The room name and the count in the
// status text come back in FourStates as "Lobby - Public" and "5 listeners"; change them together.
ShellState connected(MobileView view = MobileView::script,
                     SessionPhase phase = SessionPhase::connected) {
  auto state = ShellState::initial("", "  Ana  ", false);
  auto session = state.session;
  session.phase = phase;
  return state.copyWith({.session = session,
                         .activeView = view,
                         .roomDisplayName = std::string("Lobby"),
                         .statusText = std::string("Live • 5 listening")});
}

// Reads the accessible name, what a screen reader would say, rather than the painted text. The
// widget must exist and have an accessible interface, since the result is used without a check.
QString spoken(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

// Hosts one AppShell on fakes and a virtual clock, and records what it sends out. The shell gets
// pointers to the members above it, so it is declared last: members die in reverse order, and the
// shell goes while those fakes still live. The callbacks capture this, so a rig must stay where it
// was built.
struct ShellRig {
  base::VirtualScheduler sched;
  listening::testing::FakeSnapshotSource source;
  FakeLifecycle lifecycle;
  FakeTimeshift timeshift;
  // Depth 1 leaves the main screen on top; the tests set 2 to put another page over it.
  base::ValueNotifier<int> depth{1};
  shell::ShellActions actions;
  std::vector<ShellIntent> intents;
  int callChats = 0;
  int settingsShown = 0;
  std::vector<bool> stageHidden;
  std::unique_ptr<AppShell> shell;

  // Returns with the screen sized, shown and pumped, so a test starts after the first layout and
  // the work put off until after the first frame. Anything that must be in the inputs has to be a
  // parameter here, as the inputs are moved into the shell.
  explicit ShellRig(ShellState state, QSize size = {1200, 800}, bool withChat = true,
                    reader::ReaderController* reader = nullptr, bool withView = false) {
    AppShellInputs in;
    in.state = std::move(state);
    in.onIntent = [this](const ShellIntent& i) { intents.push_back(i); };
    in.scheduler = &sched;
    in.actions = &actions;
    in.pageDepth = &depth;
    in.lifecycle = &lifecycle;
    in.timeshift = &timeshift;
    in.reader = reader;
    in.serverTitle = QStringLiteral("Hushlantern Community");
    if (withChat) {
      in.chatDeps.source = &source;
      in.chatDeps.scheduler = &sched;
      in.chatDeps.clock = &sched.clock();
    }
    // Counts the request instead of opening a dialog, which keeps the settings out of these tests.
    in.showSettings = [this](QWidget*, settings::SettingsDialogInputs) { ++settingsShown; };
    in.stageHidden = [this](bool hidden) { stageHidden.push_back(hidden); };
    if (withView) {
      in.stageView = [](QWidget* parent) {
        auto* view = new QWidget(parent);
        view->setObjectName(QStringLiteral("visualizer-view"));
        return view;
      };
    }
    shell = std::make_unique<AppShell>(std::move(in));
    shell->resize(size);
    shell->show();
    pump();
  }
  template <typename T = QWidget>
  T* key(const char* name) const {
    // Searches afresh on each call, because a layout change may replace the widget; the answer is
    // null when none has that name.
    return find<T>(shell.get(), name);
  }
  // False covers both an absent widget and one hidden by itself or by a parent. Where the
  // difference matters, tests check key() for null instead.
  bool shown(const char* name) const {
    auto* w = key(name);
    return w != nullptr && w->isVisible();
  }
};

// Listening to a stream, the HLS overlay lies over the whole stage whatever
// it shows; End Call, the chat toggle and the overlay's own Retry take the
// pointer where they are seen.
TEST(AppShell, TheHlsOverlayLeavesTheHeaderToThePointer) {
  // The playing pass and the failing pass each get a new rig, so no overlay state carries over.
  for (const bool failing : {false, true}) {
    ShellRig rig(connected().copyWith({.hlsOnly = true}));
    auto probe = std::make_shared<listening::testing::ScriptedProbe>(rig.sched);
    // Live plays, no archive: no question how to tune in.
    probe->answer = [](const QUrl& url, bool) {
      return listening::ManifestProbeResult{url.toString().contains("archive")
                                                ? listening::ManifestStatus::notStarted
                                                : listening::ManifestStatus::playable,
                                            200, std::nullopt, std::nullopt};
    };
    auto player = std::make_shared<listening::testing::ScriptedPlayer>();
    // The stored exception is what turns this pass into the failed playback that offers Retry.
    if (failing) player->failure = std::make_exception_ptr(std::runtime_error("no"));
    auto config = std::make_shared<listening::HlsOnboardingConfig>();
    config->livePlaylistUrl = "https://o/streams/s1/live.m3u8";
    config->archivePlaylistUrl = "https://o/streams/s1/archive.m3u8";
    config->probe = probe;
    config->player = player;
    rig.shell->setHlsOnboarding(config);
    // Onboarding moves on by turns of timers and posted events, so 500 ms of virtual time are
    // given in five steps with a pump after each; one long advance would leave the event loop no
    // turn in between.
    for (int i = 0; i < 5; ++i) {
      rig.sched.advance(std::chrono::milliseconds(100));
      pump();
    }
    // Makes sure the pass reached the state it is meant to test; without this the pointer checks
    // could succeed on the wrong overlay.
    ASSERT_EQ(rig.shown("hls-retry"), failing);
    // Retry exists only in the failing pass, so the playing pass names End Call a second time to
    // fill the third place.
    for (const char* key : {"end-call", "chat-toggle", failing ? "hls-retry" : "end-call"}) {
      QWidget* control = rig.key(key);
      ASSERT_NE(control, nullptr) << key;
      const QPoint centre = control->mapTo(rig.shell.get(), control->rect().center());
      // childAt gives the deepest visible child, which may be a label or icon inside the control,
      // so a descendant counts as a hit too. An overlay lying on top would be returned in its
      // place.
      QWidget* hit = rig.shell->childAt(centre);
      EXPECT_TRUE(hit == control || control->isAncestorOf(hit))
          << key << (failing ? " failed" : "");
    }
    // Goes beyond the three named controls: each control the audit finds covered becomes a failure
    // naming both it and its cover.
    for (const auto& c : ui::coveredControls(rig.shell.get()))
      ADD_FAILURE() << (failing ? "failed: " : "playing: ")
                    << ui::describeWidget(c.control).toStdString() << " covered by "
                    << ui::describeWidget(c.cover).toStdString();
  }
}

// The seek row comes with the playback (paused here), after the screen was
// laid out; the bar is placed then, at the foot of the stage, at the size
// the window opens at.
TEST(AppShell, TheSeekBarShowsWhenItsRowComesLater) {
  ShellRig rig(connected().copyWith({.hlsOnly = true}), {1280, 720});
  EXPECT_FALSE(rig.shell->seekBar()->isVisible());
  // Paused 20 s behind a live edge at 120 s, which puts playback at 100 s; this is what brings the
  // row.
  rig.timeshift.hls(listening::PlaybackPhase::paused, 120, 20);
  pump();
  TimeshiftSeekBar* bar = rig.shell->seekBar();
  ASSERT_NE(bar->row(), nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_GE(bar->width(), 400);
  EXPECT_GT(bar->height(), 0);
  EXPECT_TRUE(rig.shell->rect().contains(bar->geometry()));
  QWidget* slider = bar->row()->slider();
  const QPoint centre = slider->mapTo(rig.shell.get(), slider->rect().center());
  // Here the slider itself must be hit, so neither the stage nor an overlay may lie over its
  // centre.
  EXPECT_EQ(rig.shell->childAt(centre), slider);
  // Back at the live edge, with nothing behind, the bar has to leave again.
  rig.timeshift.hls(listening::PlaybackPhase::live, 130, 0);
  pump();
  EXPECT_FALSE(bar->isVisible());
}

// The visualizer's view fills the stage under the reader's overlay, and is
// told of the suspension once per change, after the frame.
TEST(AppShell, TheStageHoldsTheVisualizerViewAndTellsItOfTheSuspension) {
  ShellRig rig(connected(), {1200, 800}, true, nullptr, true);
  ASSERT_NE(rig.shell->stage(), nullptr);
  QWidget* view = rig.shell->stage()->view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->objectName(), "visualizer-view");
  EXPECT_EQ(view->size(), rig.shell->stage()->size());
  // The first report, not suspended, has already arrived during the rig's own pump.
  EXPECT_EQ(rig.stageHidden, std::vector<bool>{false});
  // The gate is one object for the whole process and the claim is keyed by the rig's address, so
  // the claim must be released before the test ends or it would outlast the rig.
  auto& gate = feature::BackgroundSuspendGate::instance();
  gate.claim(&rig, true);
  rig.sched.advance(base::Millis(250));
  pump();
  // Changes the state while still suspended. The list below must gain no second true, which shows
  // that reports follow changes of suspension and not each update.
  rig.shell->setState(rig.shell->state().copyWith({.statusText = std::string("Live")}));
  pump();
  EXPECT_EQ(rig.stageHidden, (std::vector<bool>{false, true}));
  gate.claim(&rig, false);
  pump();
  EXPECT_EQ(rig.stageHidden, (std::vector<bool>{false, true, false}));
}

// A subtitle with room beside it stays on one line; it wraps only when
// narrower than its text.
TEST(AppShell, TheHeaderSubtitleWrapsOnlyWhenNarrow) {
  QWidget host;
  auto* column = new QHBoxLayout(&host);
  auto* subtitle = new HeaderSubtitle(QStringLiteral("quorvanta-live - Public"),
                                      QStringLiteral("1 listener"), 15.68, &host);
  column->addWidget(subtitle, 1);
  auto* label = find<QLabel>(subtitle, "room-subtitle");
  ASSERT_NE(label, nullptr);
  // One line's height is the measure: a height under two of them means a single line, two or more
  // means the text wrapped.
  const int line = label->fontMetrics().lineSpacing();
  host.resize(1000, 80);
  host.show();
  pump();
  EXPECT_LT(label->heightForWidth(label->width()), 2 * line) << label->width();
  host.resize(120, 200);
  pump();
  EXPECT_GE(label->heightForWidth(label->width()), 2 * line);
}

// The times run from the first tap: the second at 1500 ms is dropped, the third at 1500 + 600 =
// 2100 ms passes. It also shows that a dropped tap does not restart the two seconds, as the latch
// would then hold until 3500 ms.
TEST(AppShell, TwoTapsInTwoSecondsGiveOneIntent) {
  ShellRig rig(ShellState::initial("", "  Ana  ", false));
  rig.shell->join(ShellIntentKind::joinVoice);
  rig.sched.advance(base::Millis(1500));
  rig.shell->join(ShellIntentKind::joinVoice);
  ASSERT_EQ(rig.intents.size(), 1u);
  EXPECT_EQ(rig.intents[0].roomId, "quorvanta-live");
  // The state was made with "  Ana  "; the intent carries the name without the spaces around it.
  EXPECT_EQ(rig.intents[0].displayName, "Ana");
  rig.sched.advance(base::Millis(600));
  rig.shell->join(ShellIntentKind::listenHls);
  ASSERT_EQ(rig.intents.size(), 2u);
  EXPECT_EQ(rig.intents[1].kind, ShellIntentKind::listenHls);
  // A join that starts releases the latch at once.
  rig.shell->setState(rig.shell->state().copyWith({.joining = true}));
  EXPECT_FALSE(rig.shell->joinLatched());
  rig.shell->join(ShellIntentKind::joinVoice);  // joining: dropped
  EXPECT_EQ(rig.intents.size(), 2u);
}

// Leaving the screen waits 250 ms, while coming back happens at once. No pump is used here, so the
// visibility must change directly from the gate or the scheduler.
TEST(AppShell, SuspensionFadesFirstAndLeavesTheScreenAfter250ms) {
  ShellRig rig(connected());
  auto& gate = feature::BackgroundSuspendGate::instance();
  ASSERT_TRUE(rig.shown("shell-stage-bounds"));
  gate.claim(&rig, true);
  rig.sched.advance(base::Millis(200));
  // The suspended flag turns on with the claim, while the stage is still shown for the fade.
  EXPECT_TRUE(rig.shell->suspended());
  EXPECT_TRUE(rig.shown("shell-stage-bounds"));
  gate.claim(&rig, false);
  // 200 + 400 = 600 ms after the first claim, well past its 250 ms; a hide timer left running
  // after the release would have fired by now.
  rig.sched.advance(base::Millis(400));
  EXPECT_TRUE(rig.shown("shell-stage-bounds"));  // never left the screen

  // The second claim waits its full 250 ms; nothing of the earlier 200 ms is counted.
  gate.claim(&rig, true);
  rig.sched.advance(base::Millis(250));
  EXPECT_TRUE(rig.shell->hiddenBySuspension());
  EXPECT_FALSE(rig.shown("shell-stage-bounds"));
  auto* stage = rig.shell->stage();
  gate.claim(&rig, false);
  EXPECT_TRUE(rig.shown("shell-stage-bounds"));
  EXPECT_EQ(rig.shell->stage(), stage);  // kept alive, not rebuilt
}

// Each case is checked four times: at the start, with the app in the background, after its return,
// and after the screen is destroyed. The wish must drop in the background and come back by itself
// from the unchanged state.
TEST(AppShell, DisplayStaysAwakeOnlyInAVoiceSession) {
  const struct {
    const char* name;
    ShellState state;
    bool awake;
  } cases[] = {
      {"idle", ShellState::initial("", "", false), false},
      {"hls", ShellState::initial("", "", false).copyWith({.hlsOnly = true}), false},
      {"connected", connected(), true},
      {"reconnecting", connected(MobileView::script, SessionPhase::reconnecting), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRig rig(c.state);
    // Guards the back() calls below, which need at least one request.
    ASSERT_FALSE(rig.lifecycle.sent.empty());
    EXPECT_EQ(rig.lifecycle.sent.back(), c.awake);
    rig.shell->setLifecycleResumed(false);
    EXPECT_FALSE(rig.lifecycle.sent.back());
    rig.shell->setLifecycleResumed(true);
    EXPECT_EQ(rig.lifecycle.sent.back(), c.awake);
    // The fake belongs to the rig and outlives the shell, so it can still be read after the reset.
    // The last request must be false, or the display would stay awake with no screen left to
    // release it.
    auto* lifecycle = &rig.lifecycle;
    rig.shell.reset();
    EXPECT_FALSE(lifecycle->sent.back());
  }
}

// The header after its layout changed with the window: End Call ends at
// the header's right margin and its face shows once along its row (a
// stale copy of the bar beside the buttons was once seen after the games).
TEST(AppShell, HeaderButtonsFollowTheWidthAndDrawOnce) {
  ShellRig rig(connected(), {1400, 900});
  // Goes narrower, back to the first width, then narrower still, so the header is laid out again
  // in both directions.
  for (const QSize size : {QSize(1280, 720), QSize(1400, 900), QSize(1000, 700)}) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    rig.shell->resize(size);
    pump();
    auto* end = rig.key("end-call");
    ASSERT_NE(end, nullptr);
    const QRect at(end->mapTo(rig.shell.get(), QPoint(0, 0)), end->size());
    // QRect::right() is the last column inside the rectangle, hence the extra 1. In a window 1280
    // wide, a button whose last column is 1255 leaves 1280 - 1255 - 1 = 24, the widest margin
    // allowed.
    EXPECT_LE(rig.shell->width() - at.right() - 1, 24);
    const QImage shot = rig.shell->grab().toImage();
    const int y = at.center().y();
    // Samples the button's face 4 pixels in from its left edge. Widget coordinates are used as
    // image pixels here, so the grab must have a device pixel ratio of 1.
    const QColor face = shot.pixelColor(at.left() + 4, y);
    int elsewhere = 0;
    // Walks the whole row outside the button. The check needs a face colour that nothing else on
    // that row uses, since one equal pixel is enough to fail.
    for (int x = 0; x < shot.width(); ++x) {
      if ((x < at.left() || x > at.right()) && shot.pixelColor(x, y) == face) ++elsewhere;
    }
    EXPECT_EQ(elsewhere, 0) << "End Call's face beside it";
  }
}

// The chat is docked with a resize handle at 1200, laid over the stage at 1000, and a view of its
// own at 700.
TEST(AppShell, ChatPlacementsByWidth) {
  const struct {
    int width;
    MobileView view;
    const char* panel;
    bool handle;
  } cases[] = {
      {1200, MobileView::script, "desktop-chat-panel", true},
      {1000, MobileView::script, "overlay-chat-panel", false},
      {700, MobileView::chat, "phone-chat-panel", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel);
    ShellRig rig(connected(c.view), {c.width, 800});
    // The wide layouts start with the chat closed and need the toggle; at 700 the state's active
    // view already selects it.
    if (c.width >= 950) click(rig.key("chat-toggle"));
    pump();
    EXPECT_TRUE(rig.shown(c.panel));
    EXPECT_EQ(rig.shown("desktop-chat-resize-handle"), c.handle);
  }
  // Outside a session the chat never shows and the toggle is absent.
  ShellRig idle(ShellState::initial("", "", false));
  EXPECT_EQ(idle.key("chat-toggle"), nullptr);
}

// The same toggle has three effects: on a phone it asks for the chat view by intent, during a
// friend call it calls the given callback, and otherwise it opens the screen's own chat.
TEST(AppShell, ChatToggleByLayoutAndDuringAFriendCall) {
  ShellRig phone(connected(MobileView::script), {480, 800});
  click(phone.key("chat-toggle"));
  ASSERT_EQ(phone.intents.size(), 1u);
  EXPECT_EQ(phone.intents[0].kind, ShellIntentKind::selectView);
  EXPECT_EQ(phone.intents[0].view, MobileView::chat);
  // The intent is only recorded and the state is not fed back, so the phone still shows the script
  // view with its End Call button.
  EXPECT_NE(phone.key("mobile-script-end-call"), nullptr);
  click(phone.key("mobile-script-end-call"));
  EXPECT_EQ(phone.intents.back(), ShellIntent::leaveIntent());

  ShellRig call(connected());
  call.shell->setOpenCallChat([&] { ++call.callChats; });
  click(call.key("chat-toggle"));
  EXPECT_EQ(call.callChats, 1);
  // The callback takes the place of the screen's own chat, so that one must stay closed.
  EXPECT_FALSE(call.shell->chatOpen());
  EXPECT_FALSE(call.shown("desktop-chat-panel"));
}

TEST(AppShell, ResizeHandleStoresTheClampedWidth) {
  ShellRig rig(connected());
  click(rig.key("chat-toggle"));
  pump();
  auto* handle = rig.key("desktop-chat-resize-handle");
  ASSERT_NE(handle, nullptr);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  // sendEvent delivers before it returns and leaves the event with the caller, so it may live on
  // the stack. With no pump after it, the stored width and the panel must both be at 360 already.
  QApplication::sendEvent(handle, &left);
  EXPECT_EQ(rig.shell->chatWidth(), 360);
  EXPECT_EQ(rig.key("desktop-chat-panel")->width(), 360);
  // Keeps the composer's text across a change of placement.
  rig.shell->composerText()->setPlainText("half a thought");
  // Going from 1200 to 1000 moves the chat from the docked panel to the overlay. The text is read
  // through the shell, so it must not be lost with the old panel.
  rig.shell->resize(1000, 800);
  pump();
  EXPECT_TRUE(rig.shown("overlay-chat-panel"));
  EXPECT_EQ(rig.shell->composerText()->toPlainText(), "half a thought");
}

// Another page on top takes the stage off the screen, and its removal brings the stage back.
TEST(AppShell, CoveredAndSettingsAndActions) {
  ShellRig rig(connected());
  rig.depth.set(2);
  pump();
  EXPECT_FALSE(rig.shown("shell-stage-bounds"));
  rig.depth.set(1);
  pump();
  EXPECT_TRUE(rig.shown("shell-stage-bounds"));
  rig.actions.openSettings();
  EXPECT_EQ(rig.settingsShown, 1);
  // The actions object outlives the shell. It must be unbound by the shell's destruction,
  // otherwise a later openSettings() would call into a destroyed screen.
  auto* actions = &rig.actions;
  rig.shell.reset();
  EXPECT_FALSE(actions->bound());
}

// Makes reader controllers without a real visualizer or text measuring. They are given the
// pipeline, clock and scheduler by reference, so this rig has to outlive them; its scheduler is
// separate from the one in ShellRig.
struct ReaderRig {
  base::VirtualScheduler sched;
  visualizer::testing::FixedMetricsSentencePipeline pipeline{sched};
  std::unique_ptr<reader::ReaderController> make() {
    return std::make_unique<reader::ReaderController>(
        std::make_unique<visualizer::testing::RecordingVisualizerController>(), pipeline,
        [](const reader::CueBadge&, double s) {
          // A badge is twice as wide as high, 20 by 10 for an s of 10, so layouts do not depend on
          // installed fonts.
          return reader::BadgeSize{2 * s, s};
        },
        sched.clock(), sched);
  }
};

TEST(AppShell, ReaderActivityFollowsTheStageAfterTheFrame) {
  ReaderRig readers;
  auto reader = readers.make();
  ShellRig rig(connected(), {1200, 800}, true, reader.get());
  EXPECT_TRUE(reader->active());
  rig.depth.set(2);               // covered by another page
  EXPECT_TRUE(reader->active());  // only after the frame
  pump();
  EXPECT_FALSE(reader->active());
  rig.depth.set(1);
  pump();
  EXPECT_TRUE(reader->active());

  // With the stage switched off the caption shows the reader's line.
  rig.shell->setState(rig.shell->state().copyWith({.stageVisible = false}));
  pump();
  EXPECT_FALSE(reader->active());
  reader->caption().set("Hello there");
  auto* caption = rig.key("simple-live-caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(caption->isVisible());
  // The cast is unchecked and relies on this name being given to a LiveCaption.
  EXPECT_EQ(spoken(static_cast<LiveCaption*>(caption)->label()), "Hello there");

  // A new reader hears the current activity again.
  auto next = readers.make();
  // Set active first, so that the false below can only come from the shell passing on that the
  // stage is switched off.
  next->setActive(true);
  rig.shell->setReader(next.get());
  pump();
  EXPECT_FALSE(next->active());
}

// The bar is built without a shell and never shown, so the checks ask whether its buttons exist,
// not whether they are visible.
TEST(ConnectionInfoBarView, EndCallOnlyInAFriendCall) {
  auto room = connected();
  ConnectionInfoBar roomBar(
      room, QStringLiteral("Server"), [] {}, [] {});
  EXPECT_NE(find(&roomBar, "info-bar-back-to-call"), nullptr);
  EXPECT_EQ(find(&roomBar, "info-bar-end-call"), nullptr);
  ConnectionInfoBar callBar(
      room.copyWith({.friendCallName = std::string("Ana")}), QStringLiteral("Server"), [] {},
      [] {});
  EXPECT_NE(find(&callBar, "info-bar-end-call"), nullptr);
  EXPECT_FALSE(ConnectionInfoBar::shows(ShellState::initial("", "", false), "Server"));
}

// Each block has its own rig, destroyed before the next is built. The images are saved and not
// compared with anything; what can fail is the checks before each grab.
TEST(AppShellScreens, FourStates) {
  {
    ShellRig rig(
        ShellState::initial("", "", false).copyWith({.statusText = std::string("Not connected")}));
    EXPECT_TRUE(rig.shown("livestream-title"));
    EXPECT_TRUE(rig.shown("room-selector"));
    EXPECT_TRUE(rig.shown("headphone-notice"));
    EXPECT_EQ(spoken(rig.key("join-live")), "Live");
    EXPECT_EQ(spoken(rig.key("join-stream")), "Stream");
    grabTo(rig.shell.get(), "main_screen_idle_1200");
  }
  {
    ShellRig rig(
        ShellState::initial("", "", false).copyWith({.statusText = std::string("Not connected")}),
        {480, 860});
    // On the phone width the two buttons are stacked with Live on top. y() is relative to the
    // parent, so the comparison needs both in the same container.
    EXPECT_TRUE(rig.key("join-live")->y() < rig.key("join-stream")->y());
    grabTo(rig.shell.get(), "main_screen_phone_480");
  }
  {
    ShellRig rig(connected());
    click(rig.key("chat-toggle"));
    pump();
    EXPECT_TRUE(rig.shown("desktop-chat-panel"));
    EXPECT_EQ(rig.key<QLabel>("room-subtitle")->text(), "Lobby - Public");
    EXPECT_EQ(rig.key<QLabel>("room-listeners")->text(), "5 listeners");
    // End Call goes by a different name in the phone script layout; whichever button exists must
    // be read out the same way.
    EXPECT_EQ(spoken(rig.key("mobile-script-end-call") ? rig.key("mobile-script-end-call")
                                                       : rig.key("end-call")),
              "End Call");
    grabTo(rig.shell.get(), "main_screen_session_docked_chat");
  }
  {
    // Waiting for the host puts the message card where the stage would be, so the stage must be
    // hidden while the card is visible.
    ShellRig rig(
        ShellState::initial("", "", false).copyWith({.hlsOnly = true, .hlsWaiting = true}));
    auto* card = rig.key("hls-waiting-message");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(spoken(card).startsWith("The Host has not begun the livestream yet."));
    EXPECT_FALSE(rig.shown("shell-stage-bounds"));
    grabTo(rig.shell.get(), "main_screen_hls_waiting");
  }
}

}  // namespace
}  // namespace qv::session_ui

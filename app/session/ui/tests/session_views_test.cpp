// The audio toolbar, the listening controls and the session section
// offscreen over scripted ports.
#include <gtest/gtest.h>

#include <QTest>

#include <QAccessible>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "accounts/live_access.h"
#include "accounts/ui/live_access_scope.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/web_buttons.h"
#include "room/room_catalog.h"
#include "session/ui/session_section.h"
#include "session/ui/tests/session_test_support.h"

namespace qv::session_ui {
namespace {

using namespace testing;  // NOLINT: the shared helpers
using listening::PlaybackPhase;
using shell::ShellIntentKind;

// A toolbar in its own window over fakes. The fakes are declared before the window, and members
// are destroyed in reverse, so the window and the controls it owns as a child go first, while the
// ports they point to still exist. Keep that order when adding members.
struct Toolbar {
  FakeAudio audio;
  FakeTimeshift timeshift;
  QWidget window;
  AudioControls* controls = nullptr;
  int settingsOpened = 0;

  explicit Toolbar(bool inSession, bool canSpeak = true, int width = 600) {
    window.resize(width, 200);
    controls = new AudioControls({.audio = &audio,
                                  .timeshift = &timeshift,
                                  .openSettings = [this] { ++settingsOpened; },
                                  .inSession = inSession,
                                  .canSpeak = canSpeak},
                                 &window);
    controls->resize(width, 60);
    window.show();
    pump();
  }
  // Looks the widget up by object name on each call, so a test sees the toolbar as it is now; a
  // name with no widget gives null, which is how the tests check that an item is absent.
  QWidget* key(const char* name) const { return find(&window, name); }
};

TEST(AudioControls, ItemsFollowTheSessionAndTheRail) {
  const struct {
    bool inSession, canSpeak;
    int width;
    bool mic, audio, gear, row;
  } cases[] = {
      {true, true, 600, true, true, true, false},
      {true, false, 600, false, true, true, false},  // HLS-only or listen-only
      {false, true, 600, false, false, true, false},
      {false, true, 720, false, false, false, true},  // the wide rail: one "Settings" row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Toolbar t(c.inSession, c.canSpeak, c.width);
    EXPECT_EQ(t.key("rail-mic") != nullptr, c.mic);
    EXPECT_EQ(t.key("rail-audio") != nullptr, c.audio);
    EXPECT_EQ(t.key("rail-settings") != nullptr, c.gear);
    EXPECT_EQ(t.key("rail-settings-row") != nullptr, c.row);
  }
  Toolbar t(false, true, 720);
  auto* row = t.key("rail-settings-row");
  EXPECT_EQ(row->accessibleName(), "Settings");
  EXPECT_EQ(row->height(), 48);
  click(row);
  EXPECT_EQ(t.settingsOpened, 1);
}

TEST(AudioControls, TheHorizontalRowWrapsRightAligned) {
  Toolbar t(true);
  auto* mic = t.key("rail-mic");
  auto* gear = t.key("rail-settings");
  EXPECT_EQ(mic->y(), gear->y());
  // QRect::right() is left + width - 1, so one is added to get the true edge: a gear 40 wide at x
  // 560 has right() 599 and touches the edge of a toolbar 600 wide.
  EXPECT_EQ(gear->geometry().right() + 1, t.key("audio-toolbar")->width());
  // In session there are three items, microphone, audio and settings, since a stopped stream adds
  // no play/pause. The gear is the one pushed to the second line, and it must still end at the
  // right edge.
  t.controls->resize(mic->width() + gear->width(), 200);  // room for two a row
  pump();
  EXPECT_LT(mic->y(), gear->y());
  EXPECT_EQ(gear->geometry().right() + 1, t.key("audio-toolbar")->width());
}

// Runs inside a Navigator rather than the plain Toolbar window because the refusal message is read
// from the navigator's overlay. The microphone starts muted, so its name offers to unmute while
// its checked state reports the mute.
TEST(AudioControls, MicrophoneLabelsAndTheFeedbackLock) {
  ui::Navigator nav;
  nav.resize(600, 400);
  FakeAudio audio;
  audio.current.localMuted = true;
  AudioControls* controls = nullptr;
  nav.push(std::make_unique<ui::Route>("main", ui::Route::Kind::page, [&](QWidget* p) {
    controls = new AudioControls({.audio = &audio, .inSession = true}, p);
    return controls;
  }));
  nav.show();
  pump();
  auto* mic = find(&nav, "rail-mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->toolTip(), "Toggle Mic Mute");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(mic)->text(QAccessible::Name),
            "Unmute Microphone");
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(mic)->state().checked);

  audio.locked = true;
  click(mic);
  EXPECT_TRUE(audio.mutes.empty());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(mic)->state().checked)
      << "a refused unmute leaves it on";
  ASSERT_NE(nav.overlay().message(), nullptr);
  EXPECT_EQ(nav.overlay().message()->text(),
            "Feedback detected. Use headphones to speak. Connect headphones to unmute.");

  audio.locked = false;
  click(mic);
  EXPECT_EQ(audio.mutes, std::vector<bool>{false});
  EXPECT_EQ(QAccessible::queryAccessibleInterface(mic)->text(QAccessible::Name), "Mute Microphone");
}

TEST(AudioControls, IncomingAudioRestoresTheRememberedVolume) {
  Toolbar t(true);
  auto* out = t.key("rail-audio");
  EXPECT_EQ(out->toolTip(), "Toggle Headphone/Audio Mute");
  // Set by the test and not by a click, so it does not appear in volumes below; it is the level
  // that the second click has to bring back.
  t.audio.setVolume(1.4);
  // Deafened, it offers to undo that and reads as on.
  auto spoken = [&] {
    // State::checked is a one-bit integer field, so the comparison turns it into the bool that the
    // expected pairs hold.
    const QAccessibleInterface* a = QAccessible::queryAccessibleInterface(t.key("rail-audio"));
    return std::make_pair(a->text(QAccessible::Name).toStdString(), a->state().checked != 0);
  };
  EXPECT_EQ(spoken(), std::make_pair(std::string("Mute Incoming Audio"), false));
  click(out);
  EXPECT_EQ(spoken(), std::make_pair(std::string("Unmute Incoming Audio"), true));
  click(out);
  EXPECT_EQ(spoken(), std::make_pair(std::string("Mute Incoming Audio"), false));
  // Muting is sent as a volume of 0 and unmuting as the remembered 1.4. The outer parentheses keep
  // the macro from splitting the braced list at its comma.
  EXPECT_EQ(t.audio.volumes, (std::vector<double>{0, 1.4}));
  // A remembered level of 0.01 would come back all but silent, so the restore gives 0.05 instead
  // of the exact old value.
  t.audio.setVolume(0.01);
  click(out);
  click(out);
  EXPECT_EQ(t.audio.volumes.back(), 0.05);
}

TEST(AudioControls, PlayPauseFollowsTheListeningStreams) {
  Toolbar t(true);
  EXPECT_EQ(t.key("timeshift-play-pause"), nullptr);  // stopped
  // The arguments are the phase, the length of the window in seconds and how far behind live the
  // playback is, also in seconds: 120 and 0 mean two minutes to go back through, played at the
  // live edge.
  t.timeshift.hls(PlaybackPhase::live, 120, 0);
  pump();
  ASSERT_NE(t.key("timeshift-play-pause"), nullptr);
  EXPECT_EQ(t.key("timeshift-play-pause")->toolTip(), "Pause");
  // A status of the same shape follows in place (the toolbar has no row).
  t.timeshift.hls(PlaybackPhase::live, 121, 0.5);
  t.timeshift.hls(PlaybackPhase::paused, 122, 0);
  pump();
  EXPECT_EQ(t.key("timeshift-play-pause")->toolTip(), "Play");
}

TEST(Timeshift, PlayPauseAndTheHlsSeekRow) {
  FakeTimeshift port;
  // Stopped and no room timeshift: no play/pause.
  EXPECT_FALSE(timeshiftItemFor(true, port));
  port.hls(PlaybackPhase::live, 120, 0);
  TimeshiftSeekBar bar(&port);
  bar.show();
  ASSERT_TRUE(bar.item());
  EXPECT_TRUE(bar.item()->playing);
  EXPECT_EQ(bar.row(), nullptr);  // at the live edge the floating bar shows nothing

  port.hls(PlaybackPhase::paused, 120, 0);
  ASSERT_NE(bar.row(), nullptr);
  EXPECT_EQ(bar.row()->slider()->accessibleName(), "Timeshift position");
  EXPECT_EQ(bar.row()->label()->text(), "0s behind live");
  auto* button = timeshiftPlayPauseButton(*bar.item(), &bar);
  EXPECT_EQ(button->toolTip(), "Play");
  EXPECT_EQ(button->objectName(), "timeshift-play-pause");
  click(button);
  EXPECT_EQ(port.pauses, 1);

  SeekRow* row = bar.row();
  // dragTo takes seconds from the old end of the window. 114 of 120 leaves 6 seconds to live,
  // which is near enough to the end that the release goes live instead of seeking; 60 of 120 is
  // not, and is sent as a seek to 60 seconds behind.
  row->dragTo(114);                 // 95 %
  EXPECT_TRUE(port.seeks.empty());  // nothing sought while dragging
  row->release();
  EXPECT_EQ(port.lives, 1);
  row->dragTo(60);
  EXPECT_EQ(row->label()->text(), "60s behind live");
  row->release();
  EXPECT_EQ(port.seeks, std::vector<long long>{60});
}

TEST(Timeshift, AKeyOrAClickBesideTheHandleSeeksAtOnce) {
  FakeTimeshift port;
  port.hls(PlaybackPhase::paused, 120, 20);  // at 100 of 120
  TimeshiftSeekBar bar(&port);
  bar.resize(420, 40);
  bar.show();
  ASSERT_NE(bar.row(), nullptr);
  QSlider* slider = bar.row()->slider();
  slider->setFocus();
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<long long> seeks;
    int lives;
  };
  // The slider counts tenths of a second from the oldest point and seeks are sent as seconds
  // behind live, so from 100 of 120: Home goes to 0 and sends 120, PageDown to 90 and sends 30,
  // Left to 99 and sends 21, and a value of 400 is 40 seconds and sends 80. End reaches 120, which
  // asks for live and sends no seek.
  const Case cases[] = {
      {"Home: the oldest", [&] { QTest::keyClick(slider, Qt::Key_Home); }, {120}, 0},
      {"PageDown: ten seconds back", [&] { QTest::keyClick(slider, Qt::Key_PageDown); }, {30}, 0},
      {"Left: a second back", [&] { QTest::keyClick(slider, Qt::Key_Left); }, {21}, 0},
      {"End: live", [&] { QTest::keyClick(slider, Qt::Key_End); }, {}, 1},
      {"a value set by assistive technology", [&] { slider->setValue(400); }, {80}, 0},
  };
  for (const Case& c : cases) {
    port.seeks.clear();
    port.lives = 0;
    // Puts the slider back to 100 of 120, so the expected numbers do not depend on the order of
    // the cases.
    port.hls(PlaybackPhase::paused, 120, 20);
    c.act();
    EXPECT_EQ(port.seeks, c.seeks) << c.what;
    EXPECT_EQ(port.lives, c.lives) << c.what;
  }
  port.seeks.clear();
  port.hls(PlaybackPhase::paused, 120, 20);
  // Where exactly the click lands depends on the style's groove and handle, so the test asks for
  // one seek further back than the current 20 seconds and not for an exact number.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(3, slider->height() / 2));
  ASSERT_EQ(port.seeks.size(), 1u) << "a click far left of the handle";
  EXPECT_GT(port.seeks[0], 20);
  // The bar following the playback moves the slider and seeks nothing.
  port.seeks.clear();
  // 130 - 40 is 90 seconds, or 900 tenths. If this move were taken for the user's, a status update
  // would send a seek of its own.
  port.hls(PlaybackPhase::paused, 130, 40);
  EXPECT_EQ(slider->value(), 900);
  EXPECT_TRUE(port.seeks.empty());
}

TEST(Timeshift, RealtimeRowScrubsWhileDragging) {
  FakeTimeshift port;
  port.snapshot.mode = listening::ListeningMode::realtime;
  listening::RealtimeTimeshiftStatus status;
  status.enabled = true;
  status.recorded = true;
  status.playing = false;
  port.room(status);  // window 0: the slider runs to 60
  TimeshiftSeekBar bar(&port);
  ASSERT_TRUE(bar.item());
  EXPECT_FALSE(bar.item()->playing);
  ASSERT_NE(bar.row(), nullptr);
  EXPECT_EQ(bar.row()->kind(), SeekRowKind::realtime);
  EXPECT_EQ(bar.row()->slider()->maximum(), 600);  // tenths of a second
  // Unlike the HLS row, each move is sent while dragging and the release sends the last position
  // once more, hence 10, 15, 15. Scrubs carry the position from the old end, whereas HLS seeks
  // carry the distance from live: 15 of 60 is shown as 45 seconds behind.
  bar.row()->dragTo(10);
  bar.row()->dragTo(15);
  EXPECT_EQ(bar.row()->label()->text(), "45s behind live");
  bar.row()->release();
  EXPECT_EQ(port.scrubs, (std::vector<double>{10, 15, 15}));
  bar.item()->onToggle();
  EXPECT_EQ(port.toggles, 1);
}

// ---- Session section ---------------------------------------------------

struct CatalogApi final : room::RoomCatalogApi {
  std::vector<room::PublicRoom> rooms;
  QCoro::Task<std::vector<room::PublicRoom>> fetchRooms(std::optional<std::string>,
                                                        std::optional<std::string>) override {
    co_return rooms;
  }
  void dispose() override {}
};

// One flag drives both answers: with allow false the guest is locked and ensureAccount resolves to
// false. asks counts the ensureAccount calls, which lets a test tell a refused join from one that
// never asked.
struct FakeLiveAccess final : account::LiveAccess {
  bool allow = true;
  int asks = 0;
  base::Broadcast<> changed;
  bool guestLocked() const override { return !allow; }
  QCoro::Task<bool> ensureAccount(QWidget*) override {
    ++asks;
    co_return allow;
  }
  QCoro::Task<> prompt(QWidget*) override { co_return; }
  QCoro::Task<> serverRequiresAccount(QWidget*) override { co_return; }
  QCoro::Task<> showRefusal(QWidget*, v2::V2Refusal) override { co_return; }
  base::Broadcast<>& changes() override { return changed; }
};

struct SectionRig {
  ui::Navigator nav;
  FakeLiveAccess access;
  SessionSection* section = nullptr;
  std::vector<ShellIntentKind> joins;

  explicit SectionRig(shell::ShellState state, int width = 1000,
                      room::RoomCatalogService* catalogue = nullptr) {
    nav.resize(width, 700);
    // The route's page is the scope, with the section inside it; this is how the join button's
    // account question reaches the fake.
    nav.push(std::make_unique<ui::Route>("main", ui::Route::Kind::page, [&, state](QWidget* p) {
      section = new SessionSection(
          state, [this](ShellIntentKind k) { joins.push_back(k); }, catalogue);
      return new account_ui::LiveAccessScope(&access, section, p);
    }));
    nav.show();
    pump();
    section->rebuild();
  }
  QWidget* key(const char* name) const { return find(&nav, name); }
};

shell::ShellState idle(std::string status = "Not connected") {
  return shell::ShellState::initial("", "Ana", false).copyWith({.statusText = status});
}

TEST(SessionSectionView, JoinButtonsStackAtFourEighty) {
  // The two sides of the limit: at 480 the buttons stack, so live is above stream, and at 481 live
  // is no longer above it.
  for (const int width : {480, 481}) {
    SectionRig rig(idle(), width);
    auto* live = rig.key("join-live");
    auto* stream = rig.key("join-stream");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->y() < stream->y(), width == 480) << width;
    EXPECT_EQ(stream->toolTip().toStdString(), shell::kStreamTooltip);
  }
}

TEST(SessionSectionView, StreamJoinsAtOnceAndNothingReactsWhileJoining) {
  SectionRig rig(idle());
  click(rig.key("join-stream"));
  EXPECT_EQ(rig.joins, std::vector<ShellIntentKind>{ShellIntentKind::listenHls});
  rig.section->setState(idle().copyWith({.joining = true}));
  pump();
  EXPECT_FALSE(rig.key("join-stream")->isEnabled());
  EXPECT_FALSE(rig.key("join-live")->isEnabled());
  click(rig.key("join-stream"));
  EXPECT_EQ(rig.joins.size(), 1u);
}

TEST(SessionSectionView, LiveAsksTheAccountThenTheDialog) {
  const struct {
    const char* choose;  // the dialog's button, or none to cancel
    bool allow;
    std::vector<ShellIntentKind> joins;
    int dialogs;
  } cases[] = {
      {"live-join-mic-on", true, {ShellIntentKind::joinVoice}, 1},
      {"live-join-mic-off", true, {ShellIntentKind::listenRealtime}, 1},
      {"live-join-cancel", true, {}, 1},
      {nullptr, false, {}, 0},  // a guest stops at the account prompt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choose ? c.choose : "guest");
    SectionRig rig(idle());
    rig.access.allow = c.allow;
    click(rig.key("join-live"));
    pump();
    // One question in each case, the guest's too: the account comes first, and the dialog opens on
    // a yes alone.
    EXPECT_EQ(rig.access.asks, 1);
    auto* modal = rig.key("live-join-modal");
    EXPECT_EQ(modal != nullptr, c.dialogs == 1);
    // Without a modal choose is null, so the lookup by name must stay inside this check.
    // Cancelling leaves joins empty.
    if (modal != nullptr) {
      EXPECT_EQ(modal->accessibleName(), "Join live");
      click(find(&rig.nav, c.choose));
      pump();
    }
    EXPECT_EQ(rig.joins, c.joins);
  }
}

TEST(SessionSectionView, RowsTextsAndTheCountdownHeard) {
  SectionRig rig(idle("Waiting for Ana... 4:44 left"));
  auto* label = rig.section->statusLine()->label();
  EXPECT_EQ(label->text(), "Waiting for Ana... 4:44 left");
  // The text counts in seconds while the name is coarser, 4:44 being heard as 4:30, so a screen
  // reader is not given a new name with each tick.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name),
            "Waiting for Ana... 4:30 left");
  rig.section->setState(idle("Not connected"));
  EXPECT_EQ(rig.section->statusLine()->label()->accessibleName(), "Not connected");
  EXPECT_FALSE(rig.section->statusLine()->announced());
  EXPECT_NE(find(&rig.nav, "headphone-notice"), nullptr);
  EXPECT_EQ(find(&rig.nav, "headphone-notice")->accessibleName().toStdString(),
            shell::kHeadphoneAdvice);
  // Without a catalogue the selector offers the launch room only.
  auto* select = find<QComboBox>(&rig.nav, "room-selector");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->count(), 1);
  EXPECT_EQ(select->currentText(), "quorvanta-live");

  auto session = idle("Live • 5 listening");
  // The phase sits in the inner snapshot, so that is copied, changed and put back through
  // copyWith. Once connected, the section has to be empty even though the state still carries a
  // status text.
  auto snapshot = session.session;
  snapshot.phase = room_media::SessionPhase::connected;
  rig.section->setState(session.copyWith({.session = snapshot}));
  EXPECT_TRUE(rig.section->empty());
}

TEST(SessionSectionView, RoomSelectorOverTheCatalogue) {
  CatalogApi api;
  room::PublicRoom lobby{.id = "lobby", .title = "Lobby"};
  room::PublicRoom back{.id = "back", .title = "Back room", .isPrivate = true};
  back.liveCapacity.liveCount = 3;
  back.liveCapacity.liveLimit = 8;
  room::PublicRoom deck{.id = "deck", .title = "Deck"};
  api.rooms = {lobby, back, deck};
  room::RoomCatalogService catalogue(api, "gone", std::nullopt);
  catalogue.refresh();
  pump();
  SectionRig rig(idle(), 1000, &catalogue);
  auto* select = find<QComboBox>(&rig.nav, "room-selector");
  ASSERT_NE(select, nullptr);
  // The catalogue's selection (the built-in room) is not among its rooms:
  // the first room shows as selected.
  EXPECT_EQ(select->currentData().toString(), "lobby");
  const int backIndex = select->findData(QStringLiteral("back"));
  ASSERT_GE(backIndex, 0);
  EXPECT_EQ(select->itemText(backIndex), QString::fromUtf8("Back room (private) · 3/8 live"));

  // Walked with the keyboard as a screen reader user does: each arrow
  // chooses a room, and the section, rebuilt with the choice, leaves the
  // keyboard on the drop-down for the next key.
  rig.nav.activateWindow();
  // Qt reports a focus widget only while one of the application's windows is active, so the focus
  // checks below would fail without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.nav));
  select->setFocus();
  const struct {
    Qt::Key key;
    const char* room;
  } steps[] = {{Qt::Key_Down, "back"}, {Qt::Key_Down, "deck"}, {Qt::Key_Up, "back"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.room);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The key goes to whatever holds the focus and not to select, so a rebuild that dropped the
    // focus would be caught at the next step.
    QTest::keyClick(QApplication::focusWidget(), step.key);
    pump();
    select = find<QComboBox>(&rig.nav, "room-selector");
    EXPECT_EQ(select->currentData().toString(), step.room);
    EXPECT_EQ(catalogue.selectedRoomId(), step.room);
    EXPECT_TRUE(select->hasFocus());
  }
  catalogue.dispose();
}

}  // namespace
}  // namespace qv::session_ui

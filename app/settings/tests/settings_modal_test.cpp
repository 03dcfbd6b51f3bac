/*
 * Drives the settings dialog through a real widget tree and checks what it shows, what it locks
 * and what it asks of the audio controller. A test fills the rig's inputs, calls open(), then
 * publishes audio state or clicks widgets, and calls settle() so that deferred work runs before
 * the checks. Widgets are found by element id, and several ids carry the current value, so finding
 * one already proves what is selected. Requests reach a recording controller whose call list is
 * compared as text. Tests of in-place updates also compare screenshots with a second dialog opened
 * in the final state.
 */
#include "settings/settings_modal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>

#include "audio/drive_mode.h"
#include "audio/input_channel_settings.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/platform_voice_processing.h"
#include "audio/voice_signals.h"
#include "base/callback_error.h"
#include "feature_api/testing/recording_module.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/call_tuning.h"
#include "settings/participants_list.h"
#include "settings/tests/settings_rig.h"
#include "settings/voice_sections.h"
#include "settings/voice_setup_section.h"

namespace qv::settings {
namespace {

using audio_setup::AudioSetupState;
using room_media::AudioDeviceInfo;
using testing::byId;
using testing::settle;

// The connection log as the dialog reads it, with any number of entries.
struct LogSource {
  // Newest last. The dialog gets a copy through observed(), so entries added here stay unseen
  // until changed is emitted.
  std::vector<app::DiagnosticEntry> entries;
  base::Broadcast<> changed;
  // Pairs a reader with a subscription, both capturing this, so the source must stay at one
  // address and outlive whoever holds the result.
  ObservedLog observed() {
    return {[this] { return entries; },
            [this](std::function<void()> fn) { return changed.subscribe(std::move(fn)); }};
  }
  // Appends entries numbered from 0 and one thousand apart in time, then signals once for the
  // whole batch. fill(200) ends at "event 199"; a second call would start again at "event 0".
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      entries.push_back({1700000000000 + i * 1000, "log", "event " + std::to_string(i), nullptr});
    }
    changed.emit();
  }
};

// A screen with everything the dialog needs: two inputs, one output, and callbacks that write what
// they receive into the vectors below. The inputs point into the rig itself, so the callbacks hold
// this and the rig has to outlive the dialog.
struct DialogRig : testing::ScreenRig {
  explicit DialogRig(int width = 1280) : ScreenRig(width) {
    AudioSetupState s;
    s.devices = {AudioDeviceInfo::of("mic-1", "USB Microphone", true),
                 AudioDeviceInfo::of("mic-2", "Headset Microphone", true),
                 AudioDeviceInfo::of("spk-1", "Speakers", false)};
    // Two listed inputs with mic-1 chosen give the input select the id "input-device-mic-1-2": the
    // chosen device, then the number of inputs. The tests look selects up by such ids.
    s.preferences.inputDeviceId = "mic-1";
    audio.publish(s);
    inputs.audio = &audio;
    inputs.qualityTier = &tier;
    inputs.frameRate = &frameRate;
    inputs.shell.connectionLog = log.observed();
    inputs.copyText = [this](const std::string& text) { copied.push_back(text); };
    inputs.shell.dvrWindowChanged = [this](std::int64_t s) { dvrChanges.push_back(s); };
    inputs.visualizerChanged = [this](bool on) { visualizer.push_back(on); };
    inputs.openWizard = [this](QWidget*) { ++wizards; };
  }
  // Shows the dialog as a detached coroutine, since awaiting it would last until the dialog
  // closes. Changes to inputs belong before this call. Can be called again after a close, which
  // gives a new dialog.
  SettingsModal* open() {
    base::runDetached(showSettingsModal(page(), inputs), "test settings");
    settle();
    return modal();
  }
  // The screens' classes carry no meta-object: found by element id.
  SettingsModal* modal() {
    // Null when no widget has this id. The downcast is unchecked, so the id must belong to a
    // SettingsModal and nothing else.
    return static_cast<SettingsModal*>(window.findChild<QWidget*>("settings-modal"));
  }
  QString text(const char* id) {
    auto* label = byId<QLabel>(&window, QString::fromUtf8(id));
    return label ? label->text() : QStringLiteral("<none>");
  }
  web::SettingsRange* range(const char* id) {
    return byId<web::SettingsRange>(&window, QString::fromUtf8(id));
  }
  // The text line of a range, such as "Master Volume: 123%", read from the label found inside it.
  QString rangeLine(const char* id) {
    auto* r = range(id);
    return r ? r->findChild<QLabel*>()->text() : QStringLiteral("<none>");
  }
  QComboBox* select(const QString& id) { return byId<QComboBox>(&window, id); }
  // The assertion leaves only this helper when the button is missing; the calling test carries on
  // with a recorded failure.
  void clickButton(const char* id) {
    auto* button = byId<web::ButtonShell>(&window, QString::fromUtf8(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
    settle();
  }

  // Empty means no tier is known yet, and the quality line then shows its "Auto" wording.
  audio::TextNotifier tier{""};
  // With no value the dialog shows "--" in place of a rate.
  base::ValueNotifier<std::optional<std::string>> frameRate{std::nullopt};
  LogSource log;
  SettingsDialogInputs inputs;
  // One item per copy, so a copy of an empty log still counts as an empty string.
  std::vector<std::string> copied;
  std::vector<std::int64_t> dvrChanges;
  std::vector<bool> visualizer;
  int wizards = 0;
};

TEST(SettingsModal, ColumnsStackAtSixHundredAndStandSideBySideAbove) {
  // One pixel above the limit: 601 stands side by side, 600 stacks. The test then crosses the
  // limit in both directions on the same open dialog, so the layout has to follow a resize and not
  // just the width at opening.
  DialogRig rig(601);
  ASSERT_NE(rig.open(), nullptr);
  EXPECT_NE(byId(&rig.window, QStringLiteral("settings-columns-side")), nullptr);
  rig.resize(600);
  EXPECT_NE(byId(&rig.window, QStringLiteral("settings-columns-stacked")), nullptr);
  EXPECT_EQ(byId(&rig.window, QStringLiteral("settings-columns-side")), nullptr);
  testing::saveGrab(rig.window, "settings_dialog_600");
  rig.resize(1280);
  EXPECT_NE(byId(&rig.window, QStringLiteral("settings-columns-side")), nullptr);
  // Opening asks for a fresh device list before any other request to the controller.
  EXPECT_EQ(rig.audio.calls.front(), "refreshDevices");
}

// Runs a table of inputs, each row on its own rig. Panel and archive need an active session
// besides their own inputs, while the space above the frame rate depends on the session alone: 24
// without one, 16 with one.
TEST(SettingsModal, SessionPanelsAndTheSpaceAboveTheFrameRate) {
  struct Case {
    const char* name;
    bool sessionActive;
    bool panel;
    bool archive;  // a service and a room: a known role that is not a listener
    bool panelShown;
    bool archiveShown;
    int space;
  };
  // Just has to be non-null. The archive builder below leaves its service parameter unnamed and
  // unused, so nothing in this test reads through the pointer.
  listening::ArchiveService* archive = reinterpret_cast<listening::ArchiveService*>(0x10);
  for (const Case& c : std::vector<Case>{
           {"no session", false, false, false, false, false, 24},
           {"listener", true, true, false, true, false, 16},
           {"speaker", true, true, true, true, true, 16},
           {"archive without a session", false, false, true, false, false, 24},
       }) {
    DialogRig rig;
    rig.inputs.sessionActive = c.sessionActive;
    if (c.panel) {
      rig.inputs.shell.roomPanel = [](QWidget* parent) {
        return new QLabel("Participants", parent);
      };
    }
    if (c.archive) {
      rig.inputs.shell.archiveService = archive;
      rig.inputs.shell.roomId = "room-7";
    }
    // Stays empty unless the builder runs, so the check on it also proves that the builder is not
    // called in the rows where the archive is hidden.
    std::string archiveRoom;
    rig.inputs.sections.archive = [&](QWidget* parent, listening::ArchiveService&,
                                      const std::string& room) {
      archiveRoom = room;
      return new QLabel("Archive", parent);
    };
    rig.open();
    EXPECT_EQ(byId(&rig.window, "settings-room-panel") != nullptr, c.panelShown) << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-archive") != nullptr, c.archiveShown) << c.name;
    EXPECT_EQ(archiveRoom, c.archiveShown ? "room-7" : "") << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-fps-space")->height(), c.space) << c.name;
  }
}

TEST(SettingsModal, FrameRateFeedbackWarningAndSections) {
  DialogRig rig;
  std::optional<std::string> warning = "Feedback detected.";
  base::Broadcast<> warningChanged;
  // The first function reads the current warning and the second subscribes to changes. The signal
  // carries no value, so the variable has to be changed before the signal is emitted.
  rig.inputs.shell.feedbackWarning = {
      [&] { return warning; },
      [&](std::function<void()> fn) { return warningChanged.subscribe(std::move(fn)); }};
  rig.inputs.sections.desktopBackground = [](QWidget* p) { return new QLabel("Desktop", p); };
  int builtOrder = 0;
  std::vector<std::string> order;
  // Makes a builder that notes its name when it runs. The name is captured by value because the
  // returned builder outlives this call, while order is shared by reference between all four.
  auto section = [&](const char* name) {
    return [&order, name](QWidget* p) {
      order.push_back(name);
      return new QLabel(name, p);
    };
  };
  rig.inputs.sections.platformVoice = section("platform");
  rig.inputs.sections.driveMode = section("drive");
  rig.inputs.sections.callTuning = section("tuning");
  rig.inputs.sections.update = section("update");
  (void)builtOrder;
  rig.open();
  EXPECT_EQ(rig.text("settings-fps"), "Visualizer frame rate: -- FPS");
  // There is no settle() before the next check, so the label has to follow the notifier within
  // this very call.
  rig.frameRate.set("58 FPS");
  EXPECT_EQ(rig.text("settings-fps"), "Visualizer frame rate: 58 FPS");
  EXPECT_NE(byId(&rig.window, "settings-feedback-notice"), nullptr);
  EXPECT_NE(byId(&rig.window, "settings-desktop"), nullptr);
  // Without a preferences service the notification section hides itself.
  EXPECT_NE(rig.window.findChild<QWidget*>("notification-settings"), nullptr);
  EXPECT_NE(rig.window.findChild<QWidget*>("legal-links"), nullptr);
  // This is the order in which the builders ran; the next test compares positions on the screen.
  EXPECT_EQ(order, (std::vector<std::string>{"platform", "drive", "tuning", "update"}));
  // An empty warning counts as no warning: the notice must go away, not stay as an empty box.
  warning = "";
  warningChanged.emit();
  settle();
  EXPECT_EQ(byId(&rig.window, "settings-feedback-notice"), nullptr);
}

// The voice sections and the participants list in their places.
TEST(SettingsModal, SectionsInTheirSlots) {
  DialogRig rig(1280);
  room_media::CallTuning tuning;
  room_media::CallDiagLog diag(rig.scheduler.clock());
  audio::PlatformVoiceProcessing platform;
  audio::InputChannelSettings inputChannels;
  audio::DriveModeSettings drive;
  audio::VoiceFxCallFlag voiceFx;
  // Carries plain pointers to the locals above, so the sections work on the same objects that the
  // test holds.
  VoiceSettingsObjects objects;
  objects.tuning = &tuning;
  objects.diagLog = &diag;
  objects.platformVoice = &platform;
  objects.inputChannels = &inputChannels;
  objects.driveMode = &drive;
  objects.voiceFx = &voiceFx;
  objects.scheduler = &rig.scheduler;
  addVoiceSections(rig.inputs.sections, objects);
  rig.inputs.sessionActive = true;
  // Builds a list of two people, the local one and a host with a measured round trip. It is given
  // the same drive and voiceFx objects as the voice sections, so both parts of the dialog share
  // one state.
  rig.inputs.shell.roomPanel = [&](QWidget* parent) -> QWidget* {
    ParticipantsListInputs in;
    room_media::ParticipantState me;
    me.participantId = "me";
    me.displayName = "Amy";
    room_media::ParticipantState host;
    host.participantId = "h1";
    host.displayName = "Zoe";
    host.isHost = true;
    host.rttMs = 48;
    host.health = room_media::NetworkHealth::good;
    in.participants = {me, host};
    in.localId = "me";
    return new ParticipantsList(in, drive, voiceFx, parent);
  };
  rig.open();
  for (const char* id : {"participants-list", "platform-voice-section", "drive-mode-section",
                         "call-tuning-section"}) {
    EXPECT_NE(byId(&rig.window, id), nullptr) << id;
  }
  // Maps to window coordinates because the sections may have different parents, and a plain y()
  // counts from the parent.
  auto top = [&](const char* id) {
    return byId(&rig.window, id)->mapTo(&rig.window, QPoint()).y();
  };
  EXPECT_LT(top("participants-list"), top("platform-voice-section"));
  EXPECT_LT(top("platform-voice-section"), top("drive-mode-section"));
  EXPECT_LT(top("drive-mode-section"), top("call-tuning-section"));
  testing::saveGrab(rig.window, "settings_dialog_sections");
}

// Two modules each bring one settings section. The host gets toys first, yet games, which carries
// 0, must stand above toys, which carries 100. The games builder throws, which must cost neither
// its own block nor the one after it.
TEST(SettingsModal, FeatureSectionsInTheHostsOrderKeyedByModuleAndSlot) {
  base::VirtualScheduler scheduler;
  auto hooks = std::make_shared<feature::testing::HookLog>();
  auto toys = std::make_shared<feature::testing::RecordingModule>("toys", hooks);
  auto games = std::make_shared<feature::testing::RecordingModule>("games", hooks);
  toys->sections = {
      {"toys", "Haptic devices",
       [](QWidget* p, feature::FeatureHostApi&) -> QWidget* { return new QLabel("toys body", p); },
       100}};
  games->sections = {
      {"games", "Games",
       [](QWidget*, feature::FeatureHostApi&) -> QWidget* { throw std::runtime_error("broken"); },
       0}};
  // A store in which every read finds nothing and every write is dropped, enough for a host that
  // has to remember nothing.
  struct NoStore : feature::AppPersistence {
    QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
    QCoro::Task<> write(std::string, std::string) override { co_return; }
  };
  std::vector<std::string> reports;
  // Has to be in place before the dialog opens, because the games builder throws while the
  // sections are being built. It collects the place of each report and ignores the message.
  base::ScopedCallbackErrorHandler errors(
      [&](std::string_view where, std::string_view) { reports.emplace_back(where); });
  // Declared before the rig, so it is destroyed after the window that points to it.
  feature::FeatureHost host({toys, games}, std::make_shared<NoStore>(), scheduler.clock());
  DialogRig rig;
  // Set on the window before opening, so the dialog finds the host when it builds its sections.
  feature::ui::setFeatureHostScope(&rig.window, &host);
  rig.open();
  QWidget* gamesBlock = byId(&rig.window, "feature-settings-games-games");
  QWidget* toysBlock = byId(&rig.window, "feature-settings-toys-toys");
  ASSERT_NE(gamesBlock, nullptr);
  ASSERT_NE(toysBlock, nullptr);
  EXPECT_LT(gamesBlock->y(), toysBlock->y());
  EXPECT_NE(toysBlock->findChild<QLabel*>(), nullptr);
  // The exception is reported exactly once, and the report names the section that failed.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("games"), std::string::npos);
}

TEST(SettingsModal, LogShowsTheNewestAndCopiesEverythingOldestFirst) {
  DialogRig rig;
  rig.open();
  EXPECT_EQ(rig.text("settings-log-empty"),
            "Connection details will appear here if you have a problem connecting.");
  // The button works on an empty log too: it copies an empty string instead of doing nothing.
  rig.clickButton("settings-copy-diagnostics");
  ASSERT_EQ(rig.copied.size(), 1u);
  EXPECT_EQ(rig.copied[0], "");

  rig.log.fill(200);
  settle();
  QWidget* list = byId(&rig.window, "settings-log");
  ASSERT_NE(list, nullptr);
  const auto lines = list->findChildren<QLabel*>("settings-log-line");
  // The list stops at 150 lines, newest first. Of the entries 0 to 199 the first line is 199 and
  // the last is 50.
  ASSERT_EQ(lines.size(), 150);
  EXPECT_TRUE(lines.front()->text().endsWith("log: event 199"));
  EXPECT_TRUE(lines.back()->text().endsWith("log: event 50"));
  // The list keeps a bounded height, so 150 lines cannot stretch the dialog.
  EXPECT_LE(list->height(), 200);
  rig.clickButton("settings-copy-diagnostics");
  ASSERT_EQ(rig.copied.size(), 2u);
  const std::string& all = rig.copied[1];
  // The copy is not cut to 150: 200 entries joined by newlines hold 199 of them, with none after
  // the last. Entry 0, too old for the list, is in the text, and entry 199 ends it.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 199);
  EXPECT_NE(all.find("log: event 0\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with("log: event 199"));
  testing::saveGrab(rig.window, "settings_dialog_1280");
}

// Tries two ways of closing at four calibration steps, eight dialogs in all. Both ways must close
// it every time, but the controller is told to cancel only at measuringVoice; complete, failed and
// idle leave nothing to stop.
TEST(SettingsModal, CloseButtonAndEscapeCloseCancellingOnlyARunningCalibration) {
  struct Way {
    const char* name;
    std::function<void(DialogRig&)> close;
  };
  const std::vector<Way> ways = {
      {"close button", [](DialogRig& rig) { rig.clickButton("settings-close"); }},
      // Wherever the keyboard is: the dialog took it when it opened.
      {"escape",
       [](DialogRig& rig) {
         ASSERT_NE(QApplication::focusWidget(), nullptr);
         ASSERT_TRUE(rig.modal()->isAncestorOf(QApplication::focusWidget()) ||
                     rig.modal() == QApplication::focusWidget());
         // The key goes to whichever widget holds the focus, not to the dialog itself, so it has
         // to find its way up from there.
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         settle();
       }},
  };
  for (const Way& way : ways) {
    for (auto [step, cancels] :
         std::vector<std::pair<CalibrationStep, bool>>{{CalibrationStep::measuringVoice, true},
                                                       {CalibrationStep::complete, false},
                                                       {CalibrationStep::failed, false},
                                                       {CalibrationStep::idle, false}}) {
      SCOPED_TRACE(std::string(way.name) + " at " + std::string(audio_setup::stepName(step)));
      DialogRig rig;
      // The keyboard starts beside the navigator, as on the rail's button.
      auto* beside = new QPushButton("Settings", &rig.window);
      beside->show();
      rig.window.activateWindow();
      // A widget gets the keyboard focus only in an active window, so the setFocus() below depends
      // on this wait.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
      beside->setFocus();
      ASSERT_TRUE(beside->hasFocus());
      AudioSetupState::Changes c;
      c.step = step;
      // Published before opening, so the dialog comes up with the calibration already at this
      // step.
      rig.audio.publish(c);
      rig.open();
      ASSERT_TRUE(rig.modalOpen());
      way.close(rig);
      EXPECT_FALSE(rig.modalOpen());
      const bool cancelled =
          std::count(rig.audio.calls.begin(), rig.audio.calls.end(), "cancelCalibration") > 0;
      EXPECT_EQ(cancelled, cancels);
    }
  }
}

// Stays suspended until the modal closes, so it is run detached. The modal's content is a bare
// widget with no key handling of its own.
QCoro::Task<> openModalAbove(QWidget* context) {
  co_await web::showWebModal(context, [](QWidget* parent) { return new QWidget(parent); });
}

TEST(SettingsModal, EscapeLeavesItOpenUnderAModalAboveIt) {
  DialogRig rig;
  rig.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
  AudioSetupState::Changes c;
  // A running calibration makes a wrong close visible twice, in the navigator's depth and as a
  // cancel request in the call list.
  c.step = CalibrationStep::measuringVoice;
  rig.audio.publish(c);
  rig.open();
  // A dialog above that ignores Escape, and Escape reaching the settings.
  base::runDetached(openModalAbove(rig.modal()), "test modal above");
  settle();
  ASSERT_EQ(rig.navigator->depth(), 3u);
  EXPECT_FALSE(rig.modal()->isAncestorOf(QApplication::focusWidget()));
  // Sent straight to the settings, past the focused modal. The dialog must notice that it is not
  // on top and ignore the key, so the depth stays at 3.
  QTest::keyClick(rig.modal(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(rig.navigator->depth(), 3u);
  EXPECT_EQ(std::count(rig.audio.calls.begin(), rig.audio.calls.end(), "cancelCalibration"), 0);
  // Once it goes the keyboard is back with the settings, and Escape closes them.
  rig.navigator->pop();
  settle();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(rig.modalOpen());
}

TEST(SettingsModal, OneActionAtATimeBehindTheBusyFlag) {
  DialogRig rig;
  // Makes each audio request last 500 ms of the rig's clock, which leaves time to look at the
  // dialog while it is busy.
  rig.audio.slow = base::Millis(500);
  rig.open();
  QComboBox* quality = rig.select("audio-quality");
  ASSERT_NE(quality, nullptr);
  // Emits the signal Qt sends when a user picks an entry. Setting the index from code would not
  // emit it, and the dialog would see no choice.
  Q_EMIT quality->activated(2);
  settle();
  EXPECT_TRUE(rig.modal()->busy());
  EXPECT_FALSE(rig.select("audio-quality")->isEnabled());
  EXPECT_FALSE(rig.select("input-device-mic-1-2")->isEnabled());
  // A second action while busy is dropped.
  rig.modal()->run([&]() -> QCoro::Task<> { return rig.audio.setMonitoring(true); });
  rig.advance(500);
  EXPECT_FALSE(rig.modal()->busy());
  EXPECT_EQ(std::count(rig.audio.calls.begin(), rig.audio.calls.end(), "setQuality opus_high"), 1);
  EXPECT_EQ(std::count(rig.audio.calls.begin(), rig.audio.calls.end(), "setMonitoring on"), 0);

  // A failing action clears the flag too.
  rig.audio.failNext = "Audio settings changed but could not be saved.";
  Q_EMIT rig.select("audio-quality")->activated(1);
  settle();  // the choice is reported after the combo box's signals
  rig.advance(500);
  EXPECT_FALSE(rig.modal()->busy());
  EXPECT_EQ(rig.text("voice-setup-status"), "Audio settings changed but could not be saved.");
}

// The busy flag and the recording steps lock controls in place; what the
// screen shows is what a build in that state shows.
TEST(SettingsModal, LocksFollowInPlaceAsABuildWouldShowThem) {
  auto routeChange = [](DialogRig& rig) {
    AudioSetupState::Changes route;
    route.activeRoute = "Wired headphones";
    rig.audio.publish(route);
    settle();
  };
  auto startSlowAction = [](DialogRig& rig) {
    rig.modal()->run([&rig]() -> QCoro::Task<> { return rig.audio.setMonitoring(true); });
    settle();
  };
  DialogRig inPlace;
  inPlace.audio.slow = base::Millis(500);
  inPlace.open();
  routeChange(inPlace);
  // Taken after the route change, so it measures the locking alone. The count must be the same
  // when the lock sets in and when it is lifted again.
  const int builds = inPlace.modal()->columnBuilds();
  startSlowAction(inPlace);
  EXPECT_EQ(inPlace.modal()->columnBuilds(), builds);
  EXPECT_FALSE(inPlace.select("input-device-mic-1-2")->isEnabled());
  EXPECT_FALSE(byId(&inPlace.window, "settings-monitoring")->isEnabled());

  DialogRig built;
  built.audio.slow = base::Millis(500);
  built.open();
  startSlowAction(built);
  routeChange(built);
  const QImage a = byId(&inPlace.window, "settings-columns")->grab().toImage();
  const QImage b = byId(&built.window, "settings-columns")->grab().toImage();
  EXPECT_EQ(a, b);

  // Only this dialog's clock moves, so its action ends and the same widgets become usable again.
  inPlace.advance(500);
  EXPECT_FALSE(inPlace.modal()->busy());
  EXPECT_EQ(inPlace.modal()->columnBuilds(), builds);
  EXPECT_TRUE(inPlace.select("audio-quality")->isEnabled());
  EXPECT_TRUE(byId(&inPlace.window, "settings-monitoring")->isEnabled());

  // One step that locks the quality select and one that does not. The first dialog is opened in
  // that state, the second gets the state while it is open.
  for (CalibrationStep step : {CalibrationStep::measuringNoise, CalibrationStep::idle}) {
    DialogRig early;
    AudioSetupState::Changes c;
    c.step = step;
    early.audio.publish(c);
    early.open();
    DialogRig late;
    late.open();
    late.audio.publish(c);
    settle();
    EXPECT_EQ(late.select("audio-quality")->isEnabled(), step == CalibrationStep::idle);
    EXPECT_EQ(byId(&early.window, "settings-columns")->grab().toImage(),
              byId(&late.window, "settings-columns")->grab().toImage())
        << audio_setup::stepName(step);
  }
}

TEST(SettingsModal, DeviceSelects) {
  DialogRig rig;
  AudioSetupState::Changes c;
  auto prefs = rig.audio.state().preferences;
  // A stored id that matches no listed device. The select falls back to the system default and
  // carries null in its id instead of the stale name.
  prefs.inputDeviceId = "gone";
  c.preferences = prefs;
  rig.audio.publish(c);
  rig.open();
  QComboBox* input = rig.select("input-device-null-2");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->currentText(), "System default");
  // Entry 0 is the system default and the devices follow in list order, so index 2 is mic-2. Its
  // new id proves that the choice was stored and shown; entry 0 then sends null.
  Q_EMIT input->activated(2);
  settle();
  EXPECT_NE(rig.select("input-device-mic-2-2"), nullptr);
  Q_EMIT rig.select("input-device-mic-2-2")->activated(0);
  settle();
  EXPECT_EQ(rig.audio.calls.back(), "setInputDevice null");
  EXPECT_NE(rig.select("output-device-null-1"), nullptr);

  // A plugged-in device refills the drop-downs without building the
  // columns anew, and picking it sends its id.
  const int builds = rig.modal()->columnBuilds();
  AudioSetupState::Changes plugged;
  // The new microphone sits between the two known ones, so index 2 now means mic-3 and no longer
  // mic-2. A select that kept its old index table would send the wrong device.
  plugged.devices = std::vector<AudioDeviceInfo>{
      AudioDeviceInfo::of("mic-1", "USB Microphone", true),
      AudioDeviceInfo::of("mic-3", "Headset", true), AudioDeviceInfo::of("mic-2", "Other", true),
      AudioDeviceInfo::of("spk-1", "Speakers", false)};
  rig.audio.publish(plugged);
  settle();
  EXPECT_EQ(rig.modal()->columnBuilds(), builds);
  QComboBox* refilled = rig.select("input-device-null-3");
  ASSERT_NE(refilled, nullptr);
  EXPECT_EQ(refilled->currentText(), "System default");
  // The system default plus three inputs; the output device is not among them.
  ASSERT_EQ(refilled->count(), 4);
  EXPECT_EQ(refilled->itemText(2), "Headset");
  Q_EMIT refilled->activated(2);
  settle();
  EXPECT_EQ(rig.audio.calls.back(), "setInputDevice mic-3");
  EXPECT_NE(rig.select("input-device-mic-3-3"), nullptr);

  // Without outputs the output select is gone; the input select stays.
  AudioSetupState::Changes inputsOnly;
  // The chosen mic-3 disappears as well, so the input select falls back to null with a single
  // device left to offer.
  inputsOnly.devices = std::vector<AudioDeviceInfo>{AudioDeviceInfo::of("mic-1", "Mic", true)};
  rig.audio.publish(inputsOnly);
  settle();
  EXPECT_EQ(rig.select("output-device-null-0"), nullptr);
  EXPECT_NE(rig.select("input-device-null-1"), nullptr);
}

TEST(SettingsModal, MasterVolumeShowsThePendingValueAndStoresOnRelease) {
  DialogRig rig;
  AudioSetupState::Changes c;
  auto prefs = rig.audio.state().preferences;
  // Shown as a rounded percentage: 1.234 becomes 123%.
  prefs.outputVolume = 1.234;
  c.preferences = prefs;
  rig.audio.publish(c);
  rig.open();
  EXPECT_EQ(rig.rangeLine("master-volume"), "Master Volume: 123%");
  QSlider* slider = rig.range("master-volume")->slider();
  // Imitates a drag. While the slider is held down a new value is pending and shown but not sent;
  // letting go emits sliderReleased, and that stores it.
  slider->setSliderDown(true);
  slider->setValue(40);
  settle();
  EXPECT_EQ(rig.rangeLine("master-volume"), "Master Volume: 200%");
  // One slider position is worth 5%: position 40 is 200%, a volume of 2.0, and position 10 further
  // down is 50%, a volume of 0.5.
  EXPECT_EQ(rig.modal()->pendingVolume(), 2.0);
  EXPECT_EQ(std::count_if(rig.audio.calls.begin(), rig.audio.calls.end(),
                          [](const std::string& s) { return s.starts_with("setOutputVolume"); }),
            0);
  slider->setSliderDown(false);
  settle();
  EXPECT_EQ(rig.audio.calls.back(), "setOutputVolume 2.00");
  EXPECT_FALSE(rig.modal()->pendingVolume());
  EXPECT_EQ(rig.rangeLine("master-volume"), "Master Volume: 200%");

  // A refused store puts the slider back on the stored volume.
  rig.audio.failNext = "Audio settings changed but could not be saved.";
  slider->setSliderDown(true);
  slider->setValue(10);
  settle();
  EXPECT_EQ(rig.rangeLine("master-volume"), "Master Volume: 50%");
  slider->setSliderDown(false);
  settle();
  EXPECT_EQ(rig.audio.calls.back(), "setOutputVolume 0.50");
  EXPECT_FALSE(rig.modal()->busy());
  EXPECT_FALSE(rig.modal()->pendingVolume());
  EXPECT_EQ(rig.rangeLine("master-volume"), "Master Volume: 200%");
  EXPECT_EQ(slider->value(), 40);
}

TEST(SettingsModal, StoredPreferencesShowWithoutBuildingTheColumnsAnew) {
  DialogRig rig;
  rig.open();
  // Volume, monitoring and quality change in a single publish below, and the build count must not
  // move for any of them.
  const int builds = rig.modal()->columnBuilds();
  AudioSetupState::Changes c;
  auto prefs = rig.audio.state().preferences;
  prefs.outputVolume = 0.5;
  prefs.monitoring = true;
  prefs.quality = AudioQuality::opusStudio;
  c.preferences = prefs;
  rig.audio.publish(c);
  settle();
  EXPECT_EQ(rig.modal()->columnBuilds(), builds);
  EXPECT_EQ(rig.rangeLine("master-volume"), "Master Volume: 50%");
  EXPECT_EQ(rig.select("audio-quality")->currentText(), "Studio (160 kbps)");
  auto* monitoring = byId<web::SettingsCheckRow>(&rig.window, "settings-monitoring");
  ASSERT_NE(monitoring, nullptr);
  EXPECT_TRUE(monitoring->box()->checked());
  // A tap asks for the opposite of what is shown.
  monitoring->click();
  rig.advance(500);
  EXPECT_EQ(rig.audio.calls.back(), "setMonitoring off");
}

TEST(SettingsModal, DvrWindowAndVisualizer) {
  for (bool sessionActive : {false, true}) {
    DialogRig rig;
    // 5400 seconds, which the select shows as its 30 minute entry with the id "dvr-1800".
    rig.inputs.shell.dvrWindowSeconds = 90 * 60;
    rig.inputs.sessionActive = sessionActive;
    rig.open();
    QComboBox* dvr = rig.select("dvr-1800");
    ASSERT_NE(dvr, nullptr);
    EXPECT_EQ(dvr->currentText(), "30 Minutes (Recommended)");
    // The window can be changed only outside a session, so the pick below is tried in that case
    // alone. The visualizer switch works in both.
    EXPECT_EQ(dvr->isEnabled(), !sessionActive);
    if (!sessionActive) {
      Q_EMIT dvr->activated(2);
      settle();
      EXPECT_EQ(rig.dvrChanges, std::vector<std::int64_t>{3600});
      EXPECT_NE(rig.select("dvr-3600"), nullptr);
    }
    auto* visualizer = byId<web::SettingsCheckRow>(&rig.window, "settings-visualizer");
    visualizer->click();
    settle();
    // The visualizer starts switched on, so the first tap reports off.
    EXPECT_EQ(rig.visualizer, std::vector<bool>{false});
    EXPECT_FALSE(byId<web::SettingsCheckRow>(&rig.window, "settings-visualizer")->box()->checked());
  }
  DialogRig rig;
  // With no one to receive a change the select is locked, even outside a session.
  rig.inputs.shell.dvrWindowChanged = nullptr;
  rig.open();
  EXPECT_FALSE(rig.select("dvr-1800")->isEnabled());
}

TEST(SettingsModal, QualityLineAndRoute) {
  DialogRig rig;
  rig.open();
  EXPECT_EQ(rig.text("audio-quality-line"), "Auto: Standard, up to High on a clean direct link.");
  rig.tier.set("High (96 kbps)");
  settle();
  EXPECT_EQ(rig.text("audio-quality-line"), "Audio quality: High (96 kbps)");
  // Without a route there is no line at all, not an empty one.
  EXPECT_EQ(byId(&rig.window, "active-audio-route"), nullptr);
  AudioSetupState::Changes route;
  route.activeRoute = "Wired headphones";
  rig.audio.publish(route);
  settle();
  EXPECT_EQ(rig.text("active-audio-route"), "Active audio: Wired headphones");

  // Calibration steps that record lock the quality, not the devices.
  AudioSetupState::Changes measuring;
  // This lock is narrower than the busy flag, which disables the device selects too.
  measuring.step = CalibrationStep::measuringNoise;
  rig.audio.publish(measuring);
  settle();
  EXPECT_FALSE(rig.select("audio-quality")->isEnabled());
  EXPECT_TRUE(rig.select("input-device-mic-1-2")->isEnabled());
}

// The route note and the tier line change text on the same column widgets,
// and show what a dialog opened in that state shows.
TEST(SettingsModal, RouteAndTierFollowInPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> route;
    std::optional<std::string> note;
    const char* shown;  // null: no route line
  };
  DialogRig rig;
  rig.open();
  QWidget* mic = byId(&rig.window, "settings-mic-column");
  QWidget* output = byId(&rig.window, "settings-output-column");
  QWidget* inputSelect = rig.select("input-device-mic-1-2");
  const int builds = rig.modal()->columnBuilds();
  for (const Case& c : std::vector<Case>{
           {"route", "Wired headphones", std::nullopt, "Active audio: Wired headphones"},
           {"route and note", "Bluetooth headset", "Calls use the headset microphone.",
            "Active audio: Bluetooth headset\nCalls use the headset microphone."},
           {"note alone", std::nullopt, "Speech goes to the earpiece.",
            "Speech goes to the earpiece."},
           {"neither", std::nullopt, std::nullopt, nullptr},
       }) {
    // Publishes a copy of the whole state instead of a set of changes, so a row can clear the
    // route and the note as well as set them.
    AudioSetupState s = rig.audio.state();
    s.activeRoute = c.route;
    s.routeNote = c.note;
    rig.audio.publish(s);
    settle();
    EXPECT_EQ(rig.modal()->columnBuilds(), builds) << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-mic-column"), mic) << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-output-column"), output) << c.name;
    EXPECT_EQ(rig.select("input-device-mic-1-2"), inputSelect) << c.name;
    EXPECT_EQ(rig.text("active-audio-route"), c.shown ? QString::fromUtf8(c.shown) : "<none>")
        << c.name;

    DialogRig built;
    built.audio.publish(s);
    built.open();
    EXPECT_EQ(byId(&rig.window, "settings-columns")->grab().toImage(),
              byId(&built.window, "settings-columns")->grab().toImage())
        << c.name;
  }
  rig.tier.set("Studio (160 kbps)");
  settle();
  EXPECT_EQ(rig.modal()->columnBuilds(), builds);
  EXPECT_EQ(rig.text("audio-quality-line"), "Audio quality: Studio (160 kbps)");
}

// The shown widget whose id starts with `prefix`, or null.
template <typename T = QWidget>
T* shownByPrefix(QWidget& root, const char* prefix) {
  const QRegularExpression id(QStringLiteral("^") + QString::fromUtf8(prefix));
  for (T* w : root.findChildren<T*>(id)) {
    // isVisibleTo ignores whether the root itself is shown. The check is needed because
    // findChildren returns hidden widgets as well.
    if (w->isVisibleTo(&root)) return w;
  }
  return nullptr;
}

// Outputs coming and going, the recording window and the visualizer switch
// change the same column widgets too, and show what a dialog opened in
// that state shows. The cases run in order on one dialog.
TEST(SettingsModal, OutputsDvrAndVisualizerFollowInPlace) {
  struct Case {
    const char* name;
    // What happens on the open dialog, as a user or the system would cause it; state below sets up
    // the same result on a rig that has not been opened yet.
    std::function<void(DialogRig&)> change;  // on the open dialog
    std::function<void(DialogRig&)> state;   // the same, before opening
    const char* output;                      // the shown output select's id, null: none
    const char* dvr;
    bool visualizer;
  };
  auto devices = [](bool outputs) {
    std::vector<AudioDeviceInfo> list = {AudioDeviceInfo::of("mic-1", "USB Microphone", true),
                                         AudioDeviceInfo::of("mic-2", "Headset Microphone", true)};
    if (outputs) {
      list.push_back(AudioDeviceInfo::of("spk-1", "Speakers", false));
      list.push_back(AudioDeviceInfo::of("spk-2", "Monitor Speakers", false));
    }
    // Copies the list into the returned function, which runs long after this call. Publishing
    // works before and after opening, so one function serves as both change and state.
    return [list](DialogRig& rig) {
      AudioSetupState::Changes c;
      c.devices = list;
      rig.audio.publish(c);
    };
  };
  auto pickWindow = [](DialogRig& rig) {
    QComboBox* dvr = shownByPrefix<QComboBox>(rig.window, "dvr-");
    ASSERT_NE(dvr, nullptr);
    // Looks the entry up by its stored value of 3600 seconds, so the test does not depend on its
    // position in the list.
    Q_EMIT dvr->activated(dvr->findData(QVariant(qlonglong{3600})));
  };
  // Flips whatever is shown, so the result depends on the cases before it: the first tap switches
  // off, the second on.
  auto tapVisualizer = [](DialogRig& rig) {
    byId<web::SettingsCheckRow>(&rig.window, "settings-visualizer")->click();
  };
  const std::vector<Case> cases = {
      {"outputs gone", devices(false), devices(false), nullptr, "dvr-1800", true},
      {"outputs back", devices(true), devices(true), "output-device-null-2", "dvr-1800", true},
      {"recording window", pickWindow,
       [](DialogRig& rig) { rig.inputs.shell.dvrWindowSeconds = 3600; }, "output-device-null-2",
       "dvr-3600", true},
      {"visualizer off", tapVisualizer, [](DialogRig& rig) { rig.inputs.visualizerShown = false; },
       "output-device-null-2", "dvr-3600", false},
      {"visualizer on", tapVisualizer, [](DialogRig& rig) { rig.inputs.visualizerShown = true; },
       "output-device-null-2", "dvr-3600", true},
  };
  DialogRig rig;
  rig.open();
  QWidget* mic = byId(&rig.window, "settings-mic-column");
  QWidget* output = byId(&rig.window, "settings-output-column");
  QWidget* inputSelect = rig.select("input-device-mic-1-2");
  // Held across all cases. The id of this select changes with the window, but the widget must stay
  // the same, so its name is read through this pointer later.
  QWidget* dvr = shownByPrefix(rig.window, "dvr-");
  QWidget* visualizer = byId(&rig.window, "settings-visualizer");
  const int builds = rig.modal()->columnBuilds();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    c.change(rig);
    settle();
    EXPECT_EQ(rig.modal()->columnBuilds(), builds) << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-mic-column"), mic) << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-output-column"), output) << c.name;
    EXPECT_EQ(rig.select("input-device-mic-1-2"), inputSelect) << c.name;
    EXPECT_EQ(shownByPrefix(rig.window, "dvr-"), dvr) << c.name;
    EXPECT_EQ(byId(&rig.window, "settings-visualizer"), visualizer) << c.name;
    QComboBox* outputSelect = shownByPrefix<QComboBox>(rig.window, "output-device");
    EXPECT_EQ(outputSelect ? outputSelect->objectName() : QStringLiteral("<none>"),
              c.output ? QString::fromUtf8(c.output) : QStringLiteral("<none>"))
        << c.name;
    EXPECT_EQ(dvr->objectName(), QString::fromUtf8(c.dvr)) << c.name;
    EXPECT_EQ(byId<web::SettingsCheckRow>(&rig.window, "settings-visualizer")->box()->checked(),
              c.visualizer)
        << c.name;

    DialogRig built;
    // Replays every state up to this one, because the open dialog has gathered them all. For
    // "visualizer off" that means outputs gone, outputs back, a window of 3600 and then the switch
    // off.
    for (std::size_t j = 0; j <= i; ++j) cases[j].state(built);
    built.open();
    EXPECT_EQ(byId(&rig.window, "settings-columns")->grab().toImage(),
              byId(&built.window, "settings-columns")->grab().toImage())
        << c.name;
  }
  // What was reported: the window once, then each tap the opposite of the shown state.
  EXPECT_EQ(rig.dvrChanges, std::vector<std::int64_t>{3600});
  EXPECT_EQ(rig.visualizer, (std::vector<bool>{false, true}));
  // The drop-down shown again sends the picked device.
  QComboBox* outputSelect = rig.select("output-device-null-2");
  ASSERT_NE(outputSelect, nullptr);
  // Index 2 is spk-2, after the system default and spk-1. The select was out of use while there
  // were no outputs, so this proves that it works again with the new list.
  Q_EMIT outputSelect->activated(2);
  settle();
  EXPECT_EQ(rig.audio.calls.back(), "setOutputDevice spk-2");
}

TEST(SettingsModal, VoiceSetupSection) {
  DialogRig rig;
  // Someone who is speaking cannot recalibrate: the button is disabled and its label says why,
  // while its accessible name keeps the usual purpose.
  rig.inputs.shell.speakingInSession = true;
  AudioSetupState::Changes done;
  done.step = CalibrationStep::complete;
  rig.audio.publish(done);
  rig.open();
  auto* calibrate = byId<web::ButtonShell>(&rig.window, "voice-setup-calibrate");
  ASSERT_NE(calibrate, nullptr);
  EXPECT_EQ(calibrate->findChild<QLabel*>()->text(), "Leave voice chat to recalibrate");
  EXPECT_FALSE(calibrate->isEnabled());
  EXPECT_EQ(calibrate->accessibleName(),
            "Optional: calibrate your microphone for better voice quality");
  EXPECT_EQ(rig.text("voice-setup-status"), "Calibration saved.");

  // The levels exist only after the refine button is pressed; a second press at the end of the
  // test removes them again.
  EXPECT_EQ(byId(&rig.window, "voice-output-levels"), nullptr);
  rig.clickButton("voice-setup-refine");
  ASSERT_NE(byId(&rig.window, "voice-output-levels"), nullptr);
  // Every reported position sends all five with only the moved one changed.
  QSlider* clarity = rig.range("voice-level-3")->slider();
  clarity->setSliderDown(true);
  // Three moves during one drag give three requests, and letting go adds none. The master volume
  // differs: it is sent once, on release.
  for (int v : {10, 30, 55}) clarity->setValue(v);
  clarity->setSliderDown(false);
  settle();
  std::vector<std::string> sent;
  for (const auto& call : rig.audio.calls) {
    if (call.starts_with("setVoiceDspSettings")) sent.push_back(call);
  }
  ASSERT_EQ(sent.size(), 3u);
  // The levels are numbered from 0 in this order, so voice-level-3 is the clarity. The other four
  // keep their values while clarity goes from 10 to 55.
  EXPECT_EQ(
      sent[0],
      R"(setVoiceDspSettings {"trim":0.0,"assist":6.0,"loud":20.0,"clarity":10.0,"noise":0.0})");
  EXPECT_EQ(
      sent[2],
      R"(setVoiceDspSettings {"trim":0.0,"assist":6.0,"loud":20.0,"clarity":55.0,"noise":0.0})");
  EXPECT_EQ(rig.rangeLine("voice-level-3"), "Speech clarity: 55%");
  // A noise level of 0 is shown as a word, not as 0%.
  EXPECT_EQ(rig.rangeLine("voice-level-4"), "Noise reduction: Automatic");

  // A running calibration locks the button and dims the levels.
  AudioSetupState::Changes running;
  running.step = CalibrationStep::measuringVoice;
  rig.audio.publish(running);
  settle();
  // The levels stay on the screen while they are locked.
  EXPECT_FALSE(byId(&rig.window, "voice-output-levels")->isEnabled());
  EXPECT_EQ(byId(&rig.window, "voice-setup-status"), nullptr);  // no status text
  rig.clickButton("voice-setup-refine");
  EXPECT_EQ(byId(&rig.window, "voice-output-levels"), nullptr);
}

TEST(SettingsModal, CalibrateOpensTheWizardAndANewDialogHidesTheLevels) {
  DialogRig rig;
  rig.open();
  auto* calibrate = byId<web::ButtonShell>(&rig.window, "voice-setup-calibrate");
  EXPECT_EQ(calibrate->findChild<QLabel*>()->text(), "Calibrate microphone");
  calibrate->click();
  settle();
  EXPECT_EQ(rig.wizards, 1);
  // Opens the levels before closing, so the check after the second open() proves that a new dialog
  // does not remember them.
  rig.clickButton("voice-setup-refine");
  rig.clickButton("settings-close");
  rig.open();
  EXPECT_EQ(byId(&rig.window, "voice-output-levels"), nullptr);
}

TEST(SettingsModal, JoinClosesFirst) {
  DialogRig rig;
  // Starts as true, so the test also fails if the join callback is never called.
  bool openWhenJoining = true;
  rig.inputs.join = [&]() -> QCoro::Task<> {
    // Notes whether the dialog is still open at the moment the join begins, which a check after
    // the event could not tell.
    openWhenJoining = rig.modalOpen();
    co_return;
  };
  rig.open();
  base::runDetached(rig.modal()->join(), "test join");
  settle();
  EXPECT_FALSE(openWhenJoining);
  EXPECT_FALSE(rig.modalOpen());
}

}  // namespace
}  // namespace qv::settings

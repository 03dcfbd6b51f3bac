/*
 * Drives the microphone, call tuning and drive mode sections as a user would: the widgets are
 * found by object name, clicked or changed, and the settings objects behind them are then read
 * back. VoiceRig owns those settings objects and replaces the loaders, the device status and the
 * clipboard with counters and plain fields. Time is virtual, so polling is checked to the
 * millisecond by advancing the scheduler. Most actions end in settle(), so that queued events are
 * handled before the next lookup.
 */
#include "settings/voice_sections.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "audio/drive_mode.h"
#include "audio/input_channel_settings.h"
#include "audio/platform_voice_processing.h"
#include "audio/voice_signals.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/call_tuning.h"
#include "settings/tests/settings_rig.h"

namespace qv::settings {
namespace {

using testing::byId;
using testing::settle;

// Fresh shared objects per test, the loaders counted, the clipboard kept.
struct VoiceRig : testing::ScreenRig {
  // The base is built first, so its scheduler already exists when the log takes its clock. The
  // settings bundle holds plain pointers to members of this rig, which keeps state from one test
  // out of the next.
  VoiceRig() : ScreenRig(900, 900), diag(scheduler.clock()) {
    objects.tuning = &tuning;
    objects.diagLog = &diag;
    objects.platformVoice = &platform;
    objects.inputChannels = &inputs;
    objects.driveMode = &drive;
    objects.voiceFx = &voiceFx;
    objects.scheduler = &scheduler;
    // Counts the call and finishes without suspending, so a section placed in a test has completed
    // its load when place() returns.
    objects.ensureCallTuningLoaded = [this]() -> QCoro::Task<> {
      ++tuningLoads;
      co_return;
    };
    objects.ensurePlatformVoiceLoaded = [this]() -> QCoro::Task<> {
      ++voiceLoads;
      co_return;
    };
    objects.copyText = [this](const std::string& text) {
      if (clipboardFails) throw std::runtime_error("no clipboard");
      clipboard.push_back(text);
    };
    // The fields are read anew on each call, so a test changes the simulated device by assigning
    // them and waiting for the next refresh.
    inputs.setStatusHook([this]() -> QCoro::Task<std::optional<engine::EncodableMap>> {
      ++statusReads;
      co_return engine::EncodableMap{{"inputName", deviceName},
                                     {"inputChannels", channels},
                                     {"stereoActive", false},
                                     {"guarded", guarded}};
    });
    tuning.setSaveHook([this](std::string json) { saved.push_back(std::move(json)); });
    layout = new QVBoxLayout(page());
    layout->addStretch(1);
  }
  // Inserts the section before the trailing stretch, which keeps the sections packed at the top.
  // show() is needed because the page is already visible, and a child added to a visible parent
  // stays hidden.
  template <class T>
  T* place(T* section) {
    layout->insertWidget(layout->count() - 1, section);
    section->show();
    settle();
    return section;
  }
  QString text(const char* id) {
    auto* label = byId<QLabel>(&window, QString::fromUtf8(id));
    return label ? label->text() : QStringLiteral("<none>");
  }
  QString buttonText(const char* id) {
    auto* b = byId<web::ButtonShell>(&window, QString::fromUtf8(id));
    if (b == nullptr) return QStringLiteral("<none>");
    return b->findChild<QLabel*>()->text();
  }
  void click(const char* id) {
    auto* b = byId<QAbstractButton>(&window, QString::fromUtf8(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
    settle();
  }
  // Selects by the stored data and not by the label, so a change in wording does not matter here.
  void choose(const char* id, const QVariant& value) {
    auto* combo = byId<QComboBox>(&window, QString::fromUtf8(id));
    ASSERT_NE(combo, nullptr) << id;
    const int index = combo->findData(value);
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    // Qt sends activated only for a choice made by the user, and setCurrentIndex does not count as
    // one, so the signal is sent by hand.
    Q_EMIT combo->activated(index);
    settle();
  }
  QVariant shown(const char* id) {
    auto* combo = byId<QComboBox>(&window, QString::fromUtf8(id));
    return combo ? combo->currentData() : QVariant();
  }

  room_media::CallTuning tuning;
  room_media::CallDiagLog diag;
  audio::PlatformVoiceProcessing platform;
  audio::InputChannelSettings inputs;
  audio::DriveModeSettings drive;
  audio::VoiceFxCallFlag voiceFx;
  VoiceSettingsObjects objects;
  QVBoxLayout* layout = nullptr;
  int tuningLoads = 0;
  int voiceLoads = 0;
  int statusReads = 0;
  std::string deviceName = "Laptop Microphone";
  int channels = 1;
  bool guarded = false;
  bool clipboardFails = false;
  std::vector<std::string> clipboard;
  std::vector<std::string> saved;
};

TEST(PlatformVoiceSection, InputsBoxFollowsTheDeviceWithinTwoSeconds) {
  VoiceRig rig;
  rig.place(new PlatformVoiceSection(rig.objects));
  EXPECT_EQ(rig.voiceLoads, 1);
  EXPECT_EQ(rig.statusReads, 1);
  EXPECT_NE(byId(&rig.window, "platform-echo-cancellation"), nullptr);
  EXPECT_NE(byId(&rig.window, "platform-noise-suppression"), nullptr);
  EXPECT_NE(byId(&rig.window, "platform-bluetooth-headset-mic"), nullptr);
  EXPECT_EQ(byId(&rig.window, "platform-noise-suppression")->accessibleName(), "Noise suppression");
  EXPECT_EQ(byId(&rig.window, "input-channels-box"), nullptr);

  // The device changes right after the section was built. Nothing may show at 1999 ms; the poll at
  // 2000 ms finds two channels and the box appears.
  rig.deviceName = "Scarlett 2i2";
  rig.channels = 2;
  rig.advance(1999);
  EXPECT_EQ(byId(&rig.window, "input-channels-box"), nullptr);
  rig.advance(1);
  ASSERT_NE(byId(&rig.window, "input-channels-box"), nullptr);
  EXPECT_EQ(rig.text("input-mode-status"), "In use now: mono (both inputs mixed).");
  testing::saveGrab(*rig.page(), "settings_platform_voice");

  rig.click("input-2-processed");
  EXPECT_FALSE(rig.inputs.input2Processed());
  // The row is looked up again after the click, because the change makes the section build new
  // rows.
  EXPECT_FALSE(byId<web::SettingsCheckRow>(&rig.window, "input-2-processed")->box()->checked());
  rig.click("platform-noise-suppression");
  EXPECT_TRUE(rig.platform.noiseSuppression());

  // The guarded state must replace the mono text at the next poll, with no action in the section.
  rig.guarded = true;
  rig.advance(2000);
  EXPECT_TRUE(rig.text("input-mode-status").startsWith("Speakers in use"));

  // Hidden: no polling.
  rig.page()->findChild<QWidget*>("platform-voice-section")->hide();
  // 6000 ms would be enough for three polls if hiding did not stop the timer.
  const int reads = rig.statusReads;
  rig.advance(6000);
  EXPECT_EQ(rig.statusReads, reads);
}

TEST(CallTuningSection, ChoicesEndTheFixAndAutomaticStoresNone) {
  VoiceRig rig;
  // The user's own 32 kbps lies under a temporary overlay of 40 ms packets, 250 ms jitter mode and
  // 24 kbps. The two bitrates differ, so the select shows which one is in force.
  rig.tuning.setOpusKbps(32);
  rig.tuning.setFixOverlay(true, 40, room_media::JitterMode::fixed250, 24);
  // Drops what the preparation saved, so that what is found later comes from choices made in the
  // section.
  rig.saved.clear();
  rig.place(new CallTuningSection(rig.objects));
  EXPECT_EQ(rig.tuningLoads, 1);
  // The fix's temporary values are what is in force.
  EXPECT_EQ(rig.shown("call-tuning-jitter").toInt(),
            static_cast<int>(room_media::JitterMode::fixed250));
  EXPECT_EQ(rig.shown("call-tuning-kbps").toInt(), 24);
  EXPECT_EQ(rig.shown("call-tuning-frame").toInt(), 40);

  // Changing the packet length alone ends the whole overlay, so the bitrate returns from 24 to the
  // stored 32.
  rig.choose("call-tuning-frame", 20);
  EXPECT_FALSE(rig.tuning.fixActive());
  EXPECT_EQ(rig.shown("call-tuning-kbps").toInt(), 32);
  EXPECT_EQ(rig.shown("call-tuning-frame").toInt(), 20);

  // The select uses 0 for "Automatic". It has to reach the settings as no value and the saved JSON
  // as null, never as a bitrate of 0.
  rig.choose("call-tuning-kbps", 0);
  EXPECT_EQ(rig.tuning.kbps(), std::nullopt);
  ASSERT_FALSE(rig.saved.empty());
  EXPECT_NE(rig.saved.back().find("\"kbps\":null"), std::string::npos) << rig.saved.back();
  EXPECT_EQ(rig.shown("call-tuning-kbps").toInt(), 0);
}

TEST(CallTuningSection, LiveNumbersCopyAndClear) {
  VoiceRig rig;
  rig.place(new CallTuningSection(rig.objects));
  EXPECT_EQ(rig.text("call-tuning-live"), "Live numbers appear here during a call.");
  rig.tuning.setLiveStats("peer a: rtt 40 ms loss 0.1%");
  settle();
  EXPECT_EQ(rig.text("call-tuning-live"), "peer a: rtt 40 ms loss 0.1%");
  testing::saveGrab(*rig.page(), "settings_call_tuning");

  rig.diag.add("call.start");
  rig.diag.add("call.media");
  // A copy that throws must not claim success: the button keeps its text. The next click works and
  // counts the two entries added above.
  rig.clipboardFails = true;
  rig.click("call-tuning-copy-log");
  EXPECT_EQ(rig.buttonText("call-tuning-copy-log"), "Copy call log");
  rig.clipboardFails = false;
  rig.click("call-tuning-copy-log");
  EXPECT_EQ(rig.buttonText("call-tuning-copy-log"), "Copied (2 lines)");
  ASSERT_EQ(rig.clipboard.size(), 1u);
  EXPECT_NE(rig.clipboard[0].find("call.media"), std::string::npos);
  // Clearing also resets the button, which would otherwise go on reporting an earlier copy.
  rig.click("call-tuning-clear-log");
  EXPECT_EQ(rig.buttonText("call-tuning-copy-log"), "Copy call log");
  EXPECT_EQ(rig.diag.length(), 0u);
}

TEST(DriveModeSection, SlidersClampTheChipAndTheSwitches) {
  VoiceRig rig;
  // All three stored values lie outside their ranges and come back at the nearest end: -80 as -45,
  // 9000 as 1500 and 20 as 80. The value label prints the setting itself, so "1500 ms" shows that
  // the settings object limits it, not just the slider.
  rig.drive.load(R"({"floorDb": -80, "holdMs": 9000, "hpfHz": 20})");
  rig.place(new DriveModeSection(rig.drive));
  auto slider = [&](const char* id) { return byId<QSlider>(&rig.window, id); };
  ASSERT_NE(slider("drive-floor"), nullptr);
  EXPECT_EQ(slider("drive-floor")->value(), -45);
  EXPECT_EQ(slider("drive-hold")->value(), 1500);
  EXPECT_EQ(slider("drive-rolloff")->value(), 80);
  EXPECT_EQ(rig.text("drive-hold-value"), "1500 ms");
  EXPECT_EQ(byId(&rig.window, "drive-mode-chip"), nullptr);

  // Listening to one participant in drive mode is enough for the chip.
  rig.drive.setListening("p7", true);
  settle();
  ASSERT_NE(byId(&rig.window, "drive-mode-chip"), nullptr);
  EXPECT_FALSE(rig.drive.mic());
  testing::saveGrab(*rig.page(), "settings_drive_mode");

  // A value set by code sends valueChanged just as a drag does, so this takes the path that writes
  // to the settings.
  slider("drive-floor")->setValue(-20);
  settle();
  EXPECT_DOUBLE_EQ(rig.drive.floorDb(), -20);
  EXPECT_EQ(rig.text("drive-floor-value"), "-20 dB");
  // The reset changes the settings only; the slider has to follow through the section's listener.
  rig.click("drive-reset");
  EXPECT_DOUBLE_EQ(rig.drive.floorDb(), -30);
  EXPECT_EQ(slider("drive-floor")->value(), -30);

  rig.click("drive-mode-my-mic");
  EXPECT_TRUE(rig.drive.mic());
  EXPECT_TRUE(byId<web::SettingsCheckRow>(&rig.window, "drive-mode-my-mic")->box()->checked());

  // The object name contains the participant id, so switches for several people can be told apart.
  auto* listener = rig.place(new DriveModeListenerSwitch(rig.drive, "p9"));
  (void)listener;
  rig.click("participant-drive-p9");
  EXPECT_TRUE(rig.drive.listening("p9"));
}

}  // namespace
}  // namespace qv::settings

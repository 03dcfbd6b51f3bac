/*
 * Runs the calibration dialog against a scripted audio service, with virtual time and frames drawn
 * by hand. The dialog asks the service to begin, advance or cancel, and shows whatever state the
 * service publishes back. Two things wait for a drawn frame: the start of the calibration and the
 * closing after completion. A test therefore opens the dialog, draws the first frame, and then
 * clicks and advances the clock to move through the steps.
 */
#include "settings/calibration_wizard.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

#include "base/ui/frames.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "settings/tests/settings_rig.h"

namespace qv::settings {
namespace {

using audio_setup::AudioSetupState;
using testing::byId;
using testing::settle;

// The manual frame source replaces the window's own, so nothing that waits for a frame happens
// until a test draws one. One microphone is published up front, before any dialog opens.
struct WizardRig : testing::ScreenRig {
  WizardRig() : ScreenRig(1280, 800) {
    ui::setFrameSource(&window, &frames);
    AudioSetupState s;
    s.devices = {room_media::AudioDeviceInfo::of("mic-1", "USB Microphone", true)};
    audio.publish(s);
  }
  void open(CalibrationWizardDialog::JoinAction join = {}) {
    // The coroutine that shows the dialog is started detached, so the test goes on while the
    // dialog is open instead of waiting for it to close.
    base::runDetached(showCalibrationWizard(page(), std::move(join), {}, audio), "test wizard");
    settle();
  }
  // Gives null once the dialog is gone. The cast is unchecked and relies on the object name
  // belonging to this type alone.
  CalibrationWizardDialog* wizard() {
    return static_cast<CalibrationWizardDialog*>(window.findChild<QWidget*>("calibration-wizard"));
  }
  // The first frame, then what it started.
  void firstFrame() {
    frames.drawFrame();
    settle();
  }
  QString text(const char* id) {
    auto* label = byId<QLabel>(&window, QString::fromUtf8(id));
    return label ? label->text() : QStringLiteral("<none>");
  }
  web::ButtonShell* button(const char* id) {
    return byId<web::ButtonShell>(&window, QString::fromUtf8(id));
  }
  QString label(const char* id) {
    auto* b = button(id);
    return b ? b->findChild<QLabel*>()->text() : QStringLiteral("<none>");
  }
  void click(const char* id) {
    auto* b = button(id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
    settle();
  }
  bool has(const char* id) { return byId(&window, QString::fromUtf8(id)) != nullptr; }
  // Matches the whole recorded text, so a call logged with its argument has to be given with it,
  // as in "setInputGain 0.50".
  int count(const std::string& call) {
    return static_cast<int>(std::count(audio.calls.begin(), audio.calls.end(), call));
  }

  ui::ManualFrames frames;
};

TEST(CalibrationWizard, RunsEveryStepAndClosesAfterTheFrameThatShowsCompletion) {
  WizardRig rig;
  rig.open();
  ASSERT_NE(rig.wizard(), nullptr);
  EXPECT_EQ(rig.count("beginCalibration"), 0);  // not before the first frame
  rig.firstFrame();
  EXPECT_EQ(rig.count("beginCalibration"), 1);
  EXPECT_EQ(rig.text("wizard-title"), "Step 1 of 8 \u00B7 Set your microphone level");
  EXPECT_FALSE(rig.has("wizard-record"));
  EXPECT_TRUE(rig.has("wizard-input-gain"));
  testing::saveGrab(rig.window, "calibration_wizard_step1");

  rig.click("wizard-continue");
  EXPECT_EQ(rig.text("wizard-title"), "Step 2 of 8 \u00B7 Room tone");
  EXPECT_EQ(rig.text("wizard-status"),
            "Each recording lasts 4 seconds. The next step opens automatically.");
  EXPECT_EQ(rig.label("wizard-record"), "Record \u00B7 4 seconds");
  EXPECT_TRUE(rig.button("wizard-record")->isEnabled());
  EXPECT_FALSE(rig.has("wizard-phrase"));
  testing::saveGrab(rig.window, "calibration_wizard_step2");

  rig.click("wizard-record");
  EXPECT_TRUE(rig.wizard()->recording());
  EXPECT_EQ(rig.text("wizard-status"), "Recording\u2026");
  EXPECT_FALSE(rig.button("wizard-record")->isEnabled());
  // Called directly because the record button is disabled during a take.
  rig.wizard()->record();  // a second take while one records is dropped
  rig.advance(4000);
  EXPECT_FALSE(rig.wizard()->recording());
  EXPECT_EQ(rig.text("wizard-title"), "Step 3 of 8 \u00B7 Normal speech");
  EXPECT_EQ(rig.text("wizard-phrase"),
            "Today I am setting up my microphone so my voice sounds clear, comfortable, and "
            "natural.");
  // One advance came from Continue and one from the end of the room tone take. A third would mean
  // that the dropped record() had counted.
  EXPECT_EQ(rig.count("advanceCalibration"), 2);

  // Steps 3 to 7 take one recording each. Advancing 8000 ms is enough for a take to end and the
  // next step to open, which leads to step 8.
  for (int take = 1; take <= 5; ++take) {
    rig.click("wizard-record");
    rig.advance(8000);
  }
  EXPECT_EQ(rig.text("wizard-title"), "Step 8 of 8 \u00B7 Tuning your voice");
  EXPECT_FALSE(rig.has("wizard-meter"));
  EXPECT_FALSE(rig.has("wizard-waveform"));
  EXPECT_FALSE(rig.button("wizard-retry-analysis")->isEnabled());
  EXPECT_TRUE(rig.button("wizard-cancel")->isEnabled());
  EXPECT_EQ(rig.text("wizard-status"), "Calculating microphone settings...");
  testing::saveGrab(rig.window, "calibration_wizard_step8");

  rig.advance(3000);
  EXPECT_EQ(rig.text("wizard-title"), "Calibration complete");
  // Completion is published but no frame has been drawn since, so the dialog is still open and the
  // user gets to see the final screen.
  EXPECT_TRUE(rig.modalOpen());
  rig.firstFrame();  // the frame that showed it
  EXPECT_FALSE(rig.modalOpen());
  // Closing after completion must not go through the cancel path.
  EXPECT_EQ(rig.count("cancelCalibration"), 0);
}

TEST(CalibrationWizard, ACompletionLeftFromAnEarlierRunDoesNotCloseIt) {
  WizardRig rig;
  AudioSetupState::Changes done;
  done.step = CalibrationStep::complete;
  // The service already says complete before the dialog exists. The dialog may close on a
  // completion only after its own run has begun, or it would vanish as soon as it opened.
  rig.audio.publish(done);
  rig.open();
  rig.audio.publish(AudioSetupState::Changes{});  // a level update still carrying complete
  rig.firstFrame();
  rig.firstFrame();
  EXPECT_TRUE(rig.modalOpen());
  EXPECT_EQ(rig.text("wizard-title"), "Step 1 of 8 \u00B7 Set your microphone level");
}

TEST(CalibrationWizard, LevelStepGainAutomaticAndRefusedDone) {
  WizardRig rig;
  rig.open();
  rig.firstFrame();
  struct Case {
    double gain;
    const char* line;
  };
  // The text is 20 * log10(gain): 15.85 gives 24.0 dB and 1.0 gives 0.0 dB. A gain of 0 has no
  // logarithm and shows the lower limit, -24.0 dB. The 1.0 case comes last, so the slider is at 0
  // dB when it is moved below.
  for (const Case& c : std::vector<Case>{{0, "Software input gain: -24.0 dB"},
                                         {15.85, "Software input gain: 24.0 dB"},
                                         {1.0, "Software input gain: 0.0 dB"}}) {
    AudioSetupState::Changes change;
    auto prefs = rig.audio.state().preferences;
    prefs.inputGain = c.gain;
    change.preferences = prefs;
    rig.audio.publish(change);
    settle();
    auto* range = byId<web::SettingsRange>(&rig.window, "wizard-input-gain");
    EXPECT_EQ(range->findChild<QLabel*>()->text(), c.line);
  }
  // A movement sets the gain at once: -6 dB.
  auto* range = byId<web::SettingsRange>(&rig.window, "wizard-input-gain");
  range->slider()->setValue(36);
  settle();
  // -6 dB is 10^(-6/20), about 0.501, recorded with two decimals as 0.50.
  EXPECT_EQ(rig.audio.calls.back(), "setInputGain 0.50");

  // The same button starts the automatic gain and then ends it as Done. While it runs, Continue
  // and the slider are locked. A refused Done leaves it running, so the label stays "Done" until
  // speech has been heard.
  rig.click("wizard-auto-gain");
  EXPECT_EQ(rig.label("wizard-auto-gain"), "Done");
  EXPECT_FALSE(rig.button("wizard-continue")->isEnabled());
  EXPECT_FALSE(byId<web::SettingsRange>(&rig.window, "wizard-input-gain")->slider()->isEnabled());
  rig.click("wizard-auto-gain");  // no speech yet: refused
  EXPECT_EQ(rig.label("wizard-auto-gain"), "Done");
  EXPECT_EQ(rig.text("wizard-title"), "Step 1 of 8 \u00B7 Set your microphone level");
  EXPECT_EQ(rig.text("wizard-status"),
            "I did not detect speech. Talk normally for a few seconds and press Done again.");
  rig.audio.speechHeard = true;
  rig.click("wizard-auto-gain");
  EXPECT_EQ(rig.label("wizard-auto-gain"), "Automatic");
  EXPECT_TRUE(rig.button("wizard-continue")->isEnabled());
}

TEST(CalibrationWizard, MeterColoursAndText) {
  struct Case {
    double peak;
    bool green;
    const char* text;
  };
  // Green covers -18.0 to -12.0 dBFS with both ends included; the values 0.1 dB outside, -18.1 and
  // -11.9, already lose it.
  for (const Case& c : std::vector<Case>{{-12.0, true, "-12.0 dBFS"},
                                         {-11.9, false, "-11.9 dBFS"},
                                         {-18.0, true, "-18.0 dBFS"},
                                         {-18.1, false, "-18.1 dBFS"},
                                         {-75, false, "-75.0 dBFS"}}) {
    PeakMeter meter;
    meter.setValue(c.peak);
    EXPECT_EQ(meter.fillColor() == QColor(0x22, 0xC5, 0x5E), c.green) << c.peak;
    EXPECT_EQ(meter.valueText(), c.text);
    EXPECT_EQ(meter.accessibleDescription(), c.text);
  }
  // -75 dBFS is the empty end of the meter.
  EXPECT_EQ(meterFill(-75), 0);
}

TEST(CalibrationWizard, LevelsAtTenHertzKeepTheNewestNinetySix) {
  WizardRig rig;
  rig.open();
  rig.firstFrame();
  std::vector<double> levels;
  for (int i = 0; i < 200; ++i) levels.push_back((i % 10) / 10.0);
  rig.audio.startLevels(levels);
  // Read after the first frame, so the rebuild that opens step 1 is not counted against the level
  // updates.
  const int rebuildsBefore = rig.wizard()->rebuilds();
  // One update per 100 ms makes 200 in 20000 ms. The history keeps the newest 96 and drops the
  // older 104.
  rig.advance(20000);  // 200 updates
  // Stopped before the paint counts below, so that no new level can cause a repaint there.
  rig.audio.stopLevels();
  EXPECT_EQ(rig.wizard()->history().levels().size(), 96u);
  // Level updates move the meter and the trace without rebuilding the step.
  EXPECT_EQ(rig.wizard()->rebuilds(), rebuildsBefore);
  auto* waveform = static_cast<LevelWaveform*>(byId(&rig.window, "wizard-waveform"));
  ASSERT_NE(waveform, nullptr);
  const int paints = waveform->repaints();
  rig.wizard()->repaint();
  settle();
  EXPECT_LE(waveform->repaints(), paints + 1);
  // The same newest level and count: no new drawing.
  waveform->setLevels(rig.wizard()->history().levels());
  settle();
  // The bound is still paints + 1 for both actions together, so setting unchanged levels must not
  // add a paint to the one allowed for the dialog's own repaint.
  EXPECT_LE(waveform->repaints(), paints + 1);
}

TEST(CalibrationWizard, FailuresRetryAndCancel) {
  WizardRig rig;
  rig.audio.grantPermission = false;
  rig.open();
  rig.firstFrame();
  // The permission request of the scripted service answers from its flag.
  EXPECT_EQ(rig.text("wizard-status"), "Microphone permission was not granted.");
  EXPECT_EQ(rig.label("wizard-retry"), "Retry microphone");
  rig.audio.grantPermission = true;
  rig.click("wizard-retry");
  // Retry begins the calibration anew rather than resuming it: one call for the refused attempt
  // and one for this.
  EXPECT_EQ(rig.count("beginCalibration"), 2);
  EXPECT_TRUE(rig.has("wizard-continue"));

  // Escape (back) cancels the calibration, then closes.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers at once and does not take ownership, which is why the event can live on the
  // stack.
  QCoreApplication::sendEvent(rig.wizard(), &escape);
  settle();
  EXPECT_EQ(rig.count("cancelCalibration"), 1);
  EXPECT_FALSE(rig.modalOpen());
  EXPECT_EQ(rig.audio.state().step, CalibrationStep::idle);
}

TEST(CalibrationWizard, JoinFromTheCompletionScreen) {
  WizardRig rig;
  int joins = 0;
  // The action counts through a reference to joins, so joins has to outlive the dialog's use of
  // it.
  rig.open([&]() -> QCoro::Task<> {
    ++joins;
    co_return;
  });
  rig.firstFrame();
  rig.click("wizard-continue");
  // Six takes cover steps 2 to 7, with the room tone included. That take lasts 4 s, and the rest
  // of its 8000 ms must not start another one.
  for (int take = 0; take <= 5; ++take) {
    rig.click("wizard-record");
    rig.advance(8000);
  }
  rig.advance(3000);
  // No frame is drawn after completion, which keeps the dialog open long enough to press Join.
  ASSERT_EQ(rig.text("wizard-title"), "Calibration complete");
  EXPECT_TRUE(rig.button("wizard-join")->isEnabled());
  rig.click("wizard-join");
  EXPECT_EQ(joins, 1);
  // Join closes the dialog by itself, without the frame that the automatic closing waits for.
  EXPECT_FALSE(rig.modalOpen());
}

}  // namespace
}  // namespace qv::settings

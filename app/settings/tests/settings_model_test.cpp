/*
 * Checks the code that turns settings state into what the settings screens show: number texts,
 * device lists, dialog lines, log text, wizard steps and meter geometry. No widget or service is
 * involved; a test fills in a plain state or passes bare values and compares the result, in most
 * places down to the exact wording. Several tests keep changing one AudioSetupState as they go, so
 * an expectation can depend on assignments made many statements earlier. Reordering the blocks
 * inside such a test changes what it proves.
 */
#include "settings/settings_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::settings {
namespace {

using room_media::AudioDeviceInfo;

// Sets only the device list; preferences, route and calibration step keep their defaults, so a
// test starts with no stored device choice.
AudioSetupState withDevices(std::vector<AudioDeviceInfo> devices) {
  AudioSetupState s;
  s.devices = std::move(devices);
  return s;
}

TEST(SettingsModel, NumberTextsAndRanges) {
  struct Case {
    double value;
    const char* fmt;
  };
  // One decimal at most, and a zero decimal is dropped: 36 gives "36". Both 0.04 and -0.04 round
  // to zero and must read "0", without a minus sign. 2.25 is exact in binary, so "2.3" pins
  // rounding half away from zero, where half-to-even would give "2.2".
  for (const Case& c : std::vector<Case>{{-17.5, "-17.5"},
                                         {36, "36"},
                                         {6, "6"},
                                         {0.04, "0"},
                                         {-0.04, "0"},
                                         {2.25, "2.3"},
                                         {-18, "-18"}}) {
    EXPECT_EQ(fmtNumber(c.value), c.fmt) << c.value;
  }
  // Ranges are picked by their place in kRefineRanges, so reordering that table breaks these lines
  // even if every range is still correct.
  const RefineRange& trim = kRefineRanges[0];
  const RefineRange& noise = kRefineRanges[4];
  EXPECT_EQ(refineValueText(trim, -17.5), "-17.5 dB");
  EXPECT_EQ(refineValueText(trim, 36), "36 dB");
  EXPECT_EQ(refineValueText(kRefineRanges[1], 6), "6 dB");
  // Only an exact 0 means automatic. The check looks at the raw value and not at the rounded text:
  // 0.04 also rounds to 0 but reads "0%".
  EXPECT_EQ(refineValueText(noise, 0), "Automatic");
  EXPECT_EQ(refineValueText(noise, 0.04), "0%");
  EXPECT_EQ(refineValueText(kRefineRanges[3], 55), "55%");

  SessionRefineSettings base;
  // The whole struct is compared, so a change that leaks into another field fails here as well as
  // a wrong clarity.
  const SessionRefineSettings moved = withRefineField(base, RefineField::clarity, 55);
  SessionRefineSettings expected = base;
  expected.clarity = 55;
  EXPECT_EQ(moved, expected);

  EXPECT_EQ(volumeText(1.234), "123%");
  EXPECT_EQ(volumeText(2.0), "200%");
  EXPECT_EQ(volumeText(1.0), "100%");
}

TEST(SettingsModel, DeviceSelectsAndTheirKeys) {
  AudioSetupState s = withDevices({AudioDeviceInfo::of("mic-1", "USB Mic", true),
                                   AudioDeviceInfo::of("mic-2", "Headset", true),
                                   AudioDeviceInfo::of("spk-1", "Speakers", false)});
  // Two microphones plus the leading "System default" entry make three items. The key joins the
  // selected id and the number of matching devices, not of items: "mic-2" and 2 give
  // "input-device-mic-2-2".
  s.preferences.inputDeviceId = "mic-2";
  DeviceSelect input = inputDeviceSelect(s);
  ASSERT_EQ(input.items.size(), 3u);
  EXPECT_EQ(input.items[0].first, std::nullopt);
  EXPECT_EQ(input.items[0].second, "System default");
  EXPECT_EQ(input.items[2].second, "Headset");
  EXPECT_EQ(input.value, "mic-2");
  EXPECT_EQ(input.key, "input-device-mic-2-2");

  // A stored device that is gone shows "System default".
  s.preferences.inputDeviceId = "unplugged";
  // The key changes along with the value: with no match the id part becomes "null", while the
  // count stays 2 because the devices themselves did not change.
  input = inputDeviceSelect(s);
  EXPECT_EQ(input.value, std::nullopt);
  EXPECT_EQ(input.key, "input-device-null-2");

  // The one speaker gives two items with the default entry, and the count in the key is 1.
  const auto output = outputDeviceSelect(s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->items.size(), 2u);
  EXPECT_EQ(output->key, "output-device-null-1");

  // No output device: no output select; the input select keeps its default.
  const AudioSetupState inputsOnly = withDevices({AudioDeviceInfo::of("mic-1", "Mic", true)});
  EXPECT_FALSE(outputDeviceSelect(inputsOnly));
  EXPECT_EQ(inputDeviceSelect(AudioSetupState{}).items.size(), 1u);
}

TEST(SettingsModel, DialogTexts) {
  // 90 minutes is 5400 seconds, which is not on offer, so the select falls back to 1800, the 30
  // minute choice. 0 and 43200 are kept as they are; 0 must not be mistaken for a missing value.
  EXPECT_EQ(dvrSelectValue(90 * 60), 1800);
  EXPECT_EQ(dvrSelectValue(0), 0);
  EXPECT_EQ(dvrSelectValue(43200), 43200);
  EXPECT_EQ(kDvrWindowChoices[0].label, std::string("30 Minutes (Recommended)"));
  EXPECT_EQ(qualityLine(""), "Auto: Standard, up to High on a clean direct link.");
  EXPECT_EQ(qualityLine("High (96 kbps)"), "Audio quality: High (96 kbps)");
  EXPECT_EQ(frameRateLine(std::nullopt), "Visualizer frame rate: -- FPS");
  EXPECT_EQ(frameRateLine("60 FPS"), "Visualizer frame rate: 60 FPS");

  AudioSetupState s;
  s.activeRoute = "Headphones";
  EXPECT_EQ(routeText(s), "Active audio: Headphones");
  s.routeNote = "Bluetooth input is mono.";
  EXPECT_EQ(routeText(s), "Active audio: Headphones\nBluetooth input is mono.");
  // With the route gone the note stands alone, with no label and no leading line break.
  s.activeRoute.reset();
  EXPECT_EQ(routeText(s), "Bluetooth input is mono.");
  // The host's own description reads as the sound system and the devices.
  s.routeNote.reset();
  s.devices = {room_media::AudioDeviceInfo::of("4", "USB Microphone", true),
               room_media::AudioDeviceInfo::of("1", "Speakers", false)};
  // Ids are looked up in the device list: 4 becomes "USB Microphone" and 1 becomes "Speakers". The
  // word "default" gets its own phrase, an id not in the list (9) stays as "input 9", and text
  // that does not have this form is shown unchanged.
  for (const auto& [route, shown] :
       {std::pair{"pulse input=4 output=1", "PulseAudio, USB Microphone to Speakers"},
        std::pair{"pulse input=default output=default",
                  "PulseAudio, the default input to the default output"},
        std::pair{"alsa input=9 output=1", "ALSA, input 9 to Speakers"},
        std::pair{"odd words", "odd words"}}) {
    s.activeRoute = route;
    EXPECT_EQ(routeText(s), std::string("Active audio: ") + shown) << route;
  }

  // The first flag outranks the second: with both set, the label asks the user to leave voice chat
  // first.
  EXPECT_EQ(calibrateLabel(true, true), "Leave voice chat to recalibrate");
  EXPECT_EQ(calibrateLabel(false, true), "Recalibrate microphone");
  EXPECT_EQ(calibrateLabel(false, false), "Calibrate microphone");

  // These steps are work in progress, so closing cancels them and the setup is locked even when
  // the first argument is false.
  for (CalibrationStep step : {CalibrationStep::permission, CalibrationStep::measuringNoise,
                               CalibrationStep::measuringVoice, CalibrationStep::fitting}) {
    EXPECT_TRUE(cancelsOnClose(step));
    EXPECT_TRUE(voiceSetupLocked(false, step));
  }
  // At rest the step alone locks nothing; here the first argument decides.
  for (CalibrationStep step :
       {CalibrationStep::idle, CalibrationStep::complete, CalibrationStep::failed}) {
    EXPECT_FALSE(cancelsOnClose(step));
    EXPECT_FALSE(voiceSetupLocked(false, step));
    EXPECT_TRUE(voiceSetupLocked(true, step));
  }

  AudioSetupState status;
  EXPECT_EQ(voiceSetupStatus(status), "");
  status.step = CalibrationStep::complete;
  EXPECT_EQ(voiceSetupStatus(status), "Calibration saved.");
  // The step is still complete at this point, so this shows that an error text replaces the
  // success message.
  status.error = "Voice DSP settings could not be applied.";
  EXPECT_EQ(voiceSetupStatus(status), "Voice DSP settings could not be applied.");
}

TEST(SettingsModel, LogLinesNewestFirstAndCopyOldestFirst) {
  std::vector<app::DiagnosticEntry> entries;
  // 200 entries one second apart, more than the 150 lines that are shown, so the cut-off is
  // exercised too.
  for (int i = 0; i < 200; ++i) {
    entries.push_back({1700000000000 + i * 1000, "log", "line " + std::to_string(i), nullptr});
  }
  // The token sits in the newest entry, which makes it the first shown line and part of the copied
  // text, so one entry checks that both outputs hide it.
  entries[199].message = "join token=abc123";
  const std::vector<std::string> shown = shownLogLines(entries);
  ASSERT_EQ(shown.size(), 150u);
  EXPECT_NE(shown.front().find("token=[redacted]"), std::string::npos) << shown.front();
  // The newest 150 of the entries 0 to 199 end at 199 - 149 = 50.
  EXPECT_NE(shown.back().find("line 50"), std::string::npos);
  const std::string copied = diagnosticsText(entries);
  // The copy has no 150 line limit: 200 lines need 199 separators, and none follows the last line.
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 199);
  // The search only accepts a match starting at position 40 or earlier, so the oldest entry has to
  // be in the first line.
  EXPECT_NE(copied.rfind("line 0", 40), std::string::npos);
  EXPECT_NE(copied.back(), '\n');
  EXPECT_EQ(copied.find("abc123"), std::string::npos);
  EXPECT_EQ(diagnosticsText({}), "");
}

TEST(SettingsModel, WizardStepsTitlesStatusAndButtons) {
  AudioSetupState s;
  s.step = CalibrationStep::measuringNoise;
  s.levelCheck = true;
  WizardView v = wizardView(s, false, false);
  EXPECT_EQ(v.title, "Step 1 of 8 \u00B7 Set your microphone level");
  EXPECT_TRUE(v.levelStep);
  EXPECT_EQ(v.status, "You should hear your microphone live through headphones.");
  ASSERT_EQ(v.buttons.size(), 3u);
  EXPECT_EQ(v.buttons[0].label, "Automatic");
  EXPECT_EQ(v.buttons[1].label, "Level is ready \u00B7 Continue");
  EXPECT_TRUE(v.buttons[1].enabled);
  // While automatic gain runs, the same button ends it and the way forward is blocked, so the user
  // cannot continue on a level that is still moving.
  s.autoGainActive = true;
  v = wizardView(s, false, false);
  EXPECT_EQ(v.buttons[0].label, "Done");
  EXPECT_FALSE(v.buttons[1].enabled);

  s.levelCheck = false;
  s.autoGainActive = false;
  // Same calibration step as before; clearing levelCheck alone moves the wizard from step 1 to
  // step 2.
  v = wizardView(s, false, false);
  EXPECT_EQ(v.title, "Step 2 of 8 \u00B7 Room tone");
  EXPECT_FALSE(v.phrase);
  EXPECT_EQ(v.status, "Each recording lasts 4 seconds. The next step opens automatically.");
  EXPECT_EQ(v.buttons[0], (WizardButton{WizardAction::record, "Record \u00B7 4 seconds", true}));
  // The first flag is enough to disable recording. The status changes to "Recording" when both
  // flags are set.
  EXPECT_FALSE(wizardView(s, true, false).buttons[0].enabled);
  EXPECT_EQ(wizardView(s, true, true).status, "Recording\u2026");

  s.step = CalibrationStep::measuringVoice;
  // An index past the end is limited to the last take, kTakes[5]. Take 5 is step 5 + 2 = 7, since
  // the level check comes first and the numbering starts at 1.
  s.calibrationTakeIndex = 9;  // shown as the last take
  v = wizardView(s, false, false);
  EXPECT_EQ(v.title, "Step 7 of 8 \u00B7 Comfortably loud speech");
  EXPECT_EQ(v.phrase, kTakes[5].phrase);
  EXPECT_EQ(v.buttons[0].label, "Record \u00B7 8 seconds");

  s.step = CalibrationStep::fitting;
  v = wizardView(s, false, false);
  EXPECT_EQ(v.title, "Step 8 of 8 \u00B7 Tuning your voice");
  EXPECT_FALSE(v.showMeters);
  EXPECT_EQ(v.status, "Preparing analysis...");
  // The retry button is already present while the analysis runs, but disabled; the second button
  // stays usable.
  EXPECT_EQ(v.buttons[0], (WizardButton{WizardAction::retryAnalysis, "Retry analysis", false}));
  EXPECT_TRUE(v.buttons[1].enabled);

  s.step = CalibrationStep::failed;
  s.levelCheck = true;  // a failure ends the level step
  // levelCheck is set, yet the status and the first button come from the failure, and the title
  // goes back to step 1.
  v = wizardView(s, false, false);
  EXPECT_EQ(v.status, "Microphone setup failed.");
  EXPECT_EQ(v.title, "Step 1 of 8 \u00B7 Set your microphone level");
  EXPECT_EQ(v.buttons[0].label, "Retry microphone");

  s.step = CalibrationStep::permission;
  s.levelCheck = false;
  v = wizardView(s, false, false);
  EXPECT_EQ(v.status, "Starting microphone and live headphone audio\u2026");
  EXPECT_FALSE(v.buttons[0].enabled);
}

TEST(SettingsModel, GainMeterAndWaveform) {
  // Zero gain has no finite decibel value, so the lower limit of -24 dB stands in. 15.85 is just
  // over +24 dB (20 * log10(15.85) is about 24.0006) and shows as 24.0.
  EXPECT_EQ(decibelText(gainDb(0), " dB"), "-24.0 dB");
  EXPECT_EQ(decibelText(gainDb(15.85), " dB"), "24.0 dB");
  EXPECT_EQ(decibelText(gainDb(1.0), " dB"), "0.0 dB");
  // 10^(-6/20) is about 0.501187.
  EXPECT_NEAR(gainOfDb(-6), 0.501187, 1e-6);

  struct Case {
    double dbfs;
    bool green;
  };
  // The green band includes both ends, -18 and -12; a tenth of a decibel outside either end is no
  // longer green.
  for (const Case& c : std::vector<Case>{
           {-12.0, true}, {-11.9, false}, {-18.0, true}, {-18.1, false}, {-15, true}}) {
    EXPECT_EQ(meterGreen(c.dbfs), c.green) << c.dbfs;
  }
  EXPECT_EQ(meterFill(-75), 0);
  EXPECT_EQ(meterFill(0), 1);
  EXPECT_EQ(decibelText(-75, " dBFS"), "-75.0 dBFS");
  AudioSetupState silent;
  // A level of zero reads as -120 dBFS instead of minus infinity.
  EXPECT_EQ(decibelText(meterValue(silent), " dBFS"), "-120.0 dBFS");
  AudioSetupState level;
  level.step = CalibrationStep::measuringNoise;
  level.levelCheck = true;
  level.level = 0.5;
  // In the level step a usable peak wins over the level: 0.5 alone would give 20 * log10(0.5),
  // about -6.02, but the reading is -14.2.
  level.inputPeakDbfs = -14.2;
  EXPECT_DOUBLE_EQ(meterValue(level), -14.2);
  // A peak at the floor while the level shows speech is no reading.
  level.inputPeakDbfs = -120.0;
  EXPECT_NEAR(meterValue(level), -6.0206, 1e-4);
  level.level = 0;
  EXPECT_EQ(decibelText(meterValue(level), " dBFS"), "-120.0 dBFS");
  level.level = 0.5;
  level.levelCheck = false;
  EXPECT_NEAR(meterValue(level), -6.0206, 1e-4);

  LevelHistory history;
  // Adds more values than the history keeps. The oldest one left is number 104 of 0 to 199, so 96
  // remain and the earlier ones were dropped from the front.
  for (int i = 0; i < 200; ++i) history.add(i / 200.0);
  ASSERT_EQ(history.levels().size(), kLevelHistory);
  EXPECT_DOUBLE_EQ(history.levels().front(), 104 / 200.0);

  // Without samples the trace is a flat line at half height from edge to edge, so there is
  // something to draw before the first level arrives.
  const auto flat = waveformPoints({}, 100, 100);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0].y, 50);
  EXPECT_EQ(flat[1].x, 100);
  // The middle is y = 50 and a full level reaches 48 away from it: 50 - 48 = 2, or 50 + 48 = 98
  // for the negated point. The 2.0 is cut to 1 first and so also gives 2. Three points over a
  // width of 100 lie 50 apart.
  const auto trace = waveformPoints({1.0, 1.0, 2.0}, 100, 100);
  EXPECT_DOUBLE_EQ(trace[0].y, 2);   // up
  EXPECT_DOUBLE_EQ(trace[1].y, 98);  // odd points negated
  EXPECT_DOUBLE_EQ(trace[2].y, 2);   // limited to 1
  EXPECT_DOUBLE_EQ(trace[1].x, 50);

  EXPECT_EQ(progressValueText(0.456), "46 percent");
}

}  // namespace
}  // namespace qv::settings

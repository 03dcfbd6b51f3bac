/*
 * Turns the audio setup state and the log into the texts, choices and numbers that the settings
 * dialog and the calibration wizard display. The functions take what they need as arguments and
 * return new values, without widgets or shared mutable state; only LevelHistory keeps data, in its
 * own list. The step tests at the top feed the lock and status helpers, and wizardView() reduces
 * the whole calibration state to one description of a page. The constant tables fix both the order
 * of the choices and the values accepted for them.
 */
#include "settings/settings_model.h"

#include <map>
#include <sstream>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "room_media/core/diagnostic_redaction.h"

namespace qv::settings {

// Names the steps during which a calibration is under way. The dialog cancels on these when it
// closes, and voiceSetupLocked() locks on the same set; complete and failed are left out because
// nothing is running then.
bool cancelsOnClose(CalibrationStep step) {
  return step == CalibrationStep::permission || step == CalibrationStep::measuringNoise ||
         step == CalibrationStep::measuringVoice || step == CalibrationStep::fitting;
}

// Either sign is enough: a stored profile from earlier, or a run that has just reached complete
// even if the preferences hold no profile yet.
bool isCalibrated(const AudioSetupState& state) {
  return state.preferences.nativeVoiceDspProfile.has_value() ||
         state.step == CalibrationStep::complete;
}

std::string frameRateLine(const std::optional<std::string>& rate) {
  return "Visualizer frame rate: " + (rate ? *rate : std::string("-- FPS"));
}

std::vector<std::string> shownLogLines(const std::vector<app::DiagnosticEntry>& entries) {
  std::vector<std::string> lines;
  const std::size_t shown = std::min(entries.size(), kShownLogLines);
  lines.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    // Walks backwards from the last entry: with 5 entries, i = 0 reads index 4 and i = 1 reads
    // index 3. The bound on shown keeps the subtraction from wrapping below zero.
    lines.push_back(room_media::toRedactedLine(entries[entries.size() - 1 - i]));
  }
  return lines;
}

// Takes all entries in stored order, with a line break between them and none at the end. They pass
// through the same redaction as the lines on screen; keep it that way, since this text leaves the
// application.
std::string diagnosticsText(const std::vector<app::DiagnosticEntry>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += '\n';
    text += room_media::toRedactedLine(entries[i]);
  }
  return text;
}

const std::array<DvrChoice, 9> kDvrWindowChoices = {{
    {1800, "30 Minutes (Recommended)"},
    {0, "Live Only (No DVR)"},
    {3600, "1 Hour"},
    {7200, "2 Hours"},
    {14400, "4 Hours"},
    {21600, "6 Hours"},
    {28800, "8 Hours"},
    {36000, "10 Hours"},
    {43200, "12 Hours"},
}};

// Maps a stored window onto one the drop-down can show: 7200 stays 7200 and 0 stays 0, which is a
// real choice, but 5400 is not in the table and becomes 1800. The fallback must therefore remain
// in the table itself.
std::int64_t dvrSelectValue(std::int64_t seconds) {
  for (const DvrChoice& c : kDvrWindowChoices) {
    if (c.seconds == seconds) return seconds;
  }
  return 1800;
}

const std::array<QualityChoice, 4> kQualityChoices = {{
    {AudioQuality::automatic, "Auto (recommended)"},
    {AudioQuality::opus, "Standard (lowest data)"},
    {AudioQuality::opusHigh, "High (96 kbps and up)"},
    {AudioQuality::opusStudio, "Studio (160 kbps)"},
}};

std::string qualityLine(std::string_view tier) {
  if (tier.empty()) return "Auto: Standard, up to High on a clean direct link.";
  return "Audio quality: " + std::string(tier);
}

namespace {

// Builds one drop-down from the devices of one direction. The value is set only when the stored
// device is present now; otherwise it stays empty, which matches the first item, the system
// default.
DeviceSelect deviceSelectOf(const AudioSetupState& state, bool inputs,
                            const std::optional<std::string>& stored, const char* prefix) {
  DeviceSelect select;
  select.items.emplace_back(std::nullopt, "System default");
  std::size_t count = 0;
  for (const auto& device : state.devices) {
    if (device.isInput != inputs) continue;
    ++count;
    select.items.emplace_back(device.id, device.name);
    if (stored && device.id == *stored) select.value = device.id;
  }
  // The key sums up the selection and the number of devices: two inputs with nothing selected give
  // "input-device-null-2", and selecting the one with id 4 gives "input-device-4-2".
  select.key = std::string(prefix) + "-" + (select.value ? *select.value : "null") + "-" +
               std::to_string(count);
  return select;
}

}  // namespace

DeviceSelect inputDeviceSelect(const AudioSetupState& state) {
  return deviceSelectOf(state, true, state.preferences.inputDeviceId, "input-device");
}

// Without a single output device there is no drop-down at all, unlike the input side, which then
// still offers the system default.
std::optional<DeviceSelect> outputDeviceSelect(const AudioSetupState& state) {
  const bool any = std::any_of(state.devices.begin(), state.devices.end(),
                               [](const auto& d) { return !d.isInput; });
  if (!any) return std::nullopt;
  return deviceSelectOf(state, false, state.preferences.outputDeviceId, "output-device");
}

std::string volumeText(double volume) {
  // Rounds to the nearest whole percent and does not clamp: 0.5 gives "50%" and 1.25 gives "125%".
  return std::to_string(static_cast<long long>(std::lround(volume * 100))) + "%";
}

namespace {

// The audio host describes its route for the logs ("pulse input=4
// output=default"): people read the sound system and the devices' names.
std::string readableRoute(const AudioSetupState& state, const std::string& route) {
  // The first word is the sound system, the others are key=value pairs. With an input of id 4
  // named "Desk mic", "pulse input=4 output=default" becomes "PulseAudio, Desk mic to the default
  // output".
  std::istringstream words(route);
  std::string api;
  words >> api;
  std::map<std::string, std::string> ends;
  for (std::string word; words >> word;) {
    const auto eq = word.find('=');
    // One word that is not a pair makes the whole text unknown, and it is then shown unchanged
    // instead of half translated.
    if (eq == std::string::npos || eq == 0) return route;
    ends[word.substr(0, eq)] = word.substr(eq + 1);
  }
  // Both ends are required, which also means the ends[...] lookups below find existing entries and
  // insert none.
  if (api.empty() || !ends.contains("input") || !ends.contains("output")) return route;
  static const std::map<std::string, std::string> kSystems = {{"pulse", "PulseAudio"},
                                                              {"alsa", "ALSA"},
                                                              {"jack", "JACK"},
                                                              {"wasapi", "WASAPI"},
                                                              {"core", "Core Audio"}};
  const auto system = kSystems.find(api);
  auto device = [&state](const std::string& id, bool input) {
    if (id == "default") return std::string(input ? "the default input" : "the default output");
    for (const auto& d : state.devices)
      if (d.isInput == input && d.id == id && !d.name.empty()) return d.name;
    // A device that is not listed, or has no name, is shown by its id, such as "input 4".
    return std::string(input ? "input " : "output ") + id;
  };
  return (system == kSystems.end() ? api : system->second) + ", " + device(ends["input"], true) +
         " to " + device(ends["output"], false);
}

}  // namespace

// Puts the route and the note on separate lines; with only one of them there is no line break, and
// with neither the text is empty.
std::string routeText(const AudioSetupState& state) {
  std::string text;
  if (state.activeRoute) text = "Active audio: " + readableRoute(state, *state.activeRoute);
  if (state.routeNote) {
    if (!text.empty()) text += '\n';
    text += *state.routeNote;
  }
  return text;
}

std::string fmtNumber(double value) {
  // Rounds to one decimal before choosing the format, so that 3.04 counts as whole and prints "3",
  // while 2.25 prints "2.3".
  const double rounded = std::round(value * 10) / 10;
  char buffer[64];
  if (rounded == std::floor(rounded)) {
    std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f", rounded);
  }
  std::string text(buffer);
  // A small negative value such as -0.04 rounds to negative zero, which printf writes with its
  // sign.
  if (text == "-0") text = "0";
  return text;
}

const std::array<RefineRange, 5> kRefineRanges = {{
    {RefineField::trim, "Output trim", -18, 36, 0.5, " dB"},
    {RefineField::assist, "Quiet voice boost", 0, 18, 0.5, " dB"},
    {RefineField::loud, "Loud voice control", 0, 40, 1, "%"},
    {RefineField::clarity, "Speech clarity", 0, 100, 1, "%"},
    {RefineField::noise, "Noise reduction", 0, 100, 1, "%"},
}};

// The reading half of a pair with withRefineField(). A new RefineField needs a case in both, or
// its value would read as 0 and its changes would be lost.
double refineValue(const SessionRefineSettings& s, RefineField field) {
  switch (field) {
    case RefineField::trim:
      return s.trim;
    case RefineField::assist:
      return s.assist;
    case RefineField::loud:
      return s.loud;
    case RefineField::clarity:
      return s.clarity;
    case RefineField::noise:
      return s.noise;
  }
  return 0;
}

std::string refineValueText(const RefineRange& range, double value) {
  // Zero noise reduction means that the level is chosen automatically, not that it is off; for the
  // other fields zero is an ordinary number, such as "0%".
  if (range.field == RefineField::noise && value == 0) return "Automatic";
  return fmtNumber(value) + range.unit;
}

// Works on its own copy, so the caller's settings stay as they were until it uses the result.
SessionRefineSettings withRefineField(SessionRefineSettings s, RefineField field, double value) {
  switch (field) {
    case RefineField::trim:
      s.trim = value;
      break;
    case RefineField::assist:
      s.assist = value;
      break;
    case RefineField::loud:
      s.loud = value;
      break;
    case RefineField::clarity:
      s.clarity = value;
      break;
    case RefineField::noise:
      s.noise = value;
      break;
  }
  return s;
}

std::string calibrateLabel(bool speakingInSession, bool calibrated) {
  if (speakingInSession) return "Leave voice chat to recalibrate";
  return calibrated ? "Recalibrate microphone" : "Calibrate microphone";
}

bool voiceSetupLocked(bool busy, CalibrationStep step) {
  return busy || cancelsOnClose(step);
}

// An error takes precedence over the saved message, even when an earlier calibration is still
// stored.
std::string voiceSetupStatus(const AudioSetupState& state) {
  if (state.error) return *state.error;
  return isCalibrated(state) ? "Calibration saved." : std::string();
}

// Indexed by the calibration take index, so the order must match the order of recording. The
// number of takes is also built into the clamp and the step titles in wizardView(). A null phrase
// means there is nothing to read aloud, and the last number is the length in seconds.
const std::array<Take, 6> kTakes = {{
    {"Room tone",
     "Stay quiet for the full recording. Keep your microphone in its usual position and let "
     "everyday room sounds continue.",
     nullptr, 4},
    {"Normal speech",
     "Speak naturally at your usual distance. Speak the bold words in the box below at a steady "
     "conversational pace; repeat them if needed.",
     "Today I am setting up my microphone so my voice sounds clear, comfortable, and natural.", 8},
    {"Your quietest whisper",
     "Whisper as softly as you intentionally would. Speak the bold words in the box below, "
     "repeating them gently if needed.",
     "This is my quietest comfortable whisper, spoken softly and steadily.", 8},
    {"Spoken sibilance",
     "Use your normal voice and a steady pace. Speak the bold words in the box below; repeat them "
     "comfortably if needed.",
     "Seven shy singers share silver shells beside the shore.", 8},
    {"Whispered sibilance",
     "Whisper at a steady, comfortable pace. Speak the bold words in the box below; repeat them "
     "softly if needed.",
     "Six soft seas, soft shells, and silent shadows shimmer softly.", 8},
    {"Comfortably loud speech",
     "Use a naturally louder voice, but do not shout or move closer. Speak the bold words in the "
     "box below; repeat them if needed.",
     "Hello over there! It is good to see you today. (Laugh) I missed you so much!", 8},
}};

// Picks one page from flags that can overlap. Fitting and failed override the level check, and the
// level check and a pending start both override measuring; the title, status and buttons below
// rely on that order.
WizardView wizardView(const AudioSetupState& state, bool busy, bool recording, bool starting) {
  WizardView v;
  v.complete = state.step == CalibrationStep::complete;
  v.fitting = state.step == CalibrationStep::fitting;
  const bool failed = state.step == CalibrationStep::failed;
  v.levelStep = state.levelCheck && !v.fitting && !failed;
  v.measuring = !v.levelStep && !starting &&
                (state.step == CalibrationStep::measuringNoise ||
                 state.step == CalibrationStep::measuringVoice);
  // Keeps an index outside the table from reading past kTakes: -1 shows the first take and 9 the
  // last.
  v.take = std::clamp(state.calibrationTakeIndex, 0, 5);
  const Take& take = kTakes[static_cast<std::size_t>(v.take)];
  if (v.measuring) {
    // Step 1 is the microphone level and step 8 the analysis, so the takes fill the steps between:
    // index 0 is step 2 and index 5 is step 7.
    v.title = "Step " + std::to_string(v.take + 2) + " of 8 \u00B7 " + take.title;
    v.prompt = take.instruction;
    if (take.phrase != nullptr) v.phrase = take.phrase;
  } else if (v.fitting) {
    v.title = "Step 8 of 8 \u00B7 Tuning your voice";
    v.prompt = "Analyzing all six recordings and applying your voice settings.";
  } else {
    // Also the page for a failure and for a start in progress, as neither counts as measuring or
    // fitting.
    v.title = "Step 1 of 8 \u00B7 Set your microphone level";
    v.prompt =
        "Put on headphones. Speak at your usual distance, with the mic slightly to one side. "
        "Adjust hardware gain or software input gain below, then keep that gain and distance "
        "throughout calibration.";
  }
  v.showMeters = !v.fitting;

  // The first match wins. A failure hides everything else, and a running recording replaces the
  // hint of the page it runs on.
  if (failed) {
    v.status = state.error.value_or("Microphone setup failed.");
  } else if (v.fitting) {
    v.status = state.calibrationMessage.value_or("Preparing analysis...");
  } else if (recording) {
    v.status = "Recording\u2026";
  } else if (v.levelStep) {
    v.status =
        state.levelAdvice.value_or("You should hear your microphone live through headphones.");
  } else if (v.measuring) {
    v.status = "Each recording lasts " + std::to_string(take.seconds) +
               " seconds. The next step opens automatically.";
  } else {
    v.status = "Starting microphone and live headphone audio\u2026";
  }

  if (v.levelStep) {
    v.buttons.push_back(
        {WizardAction::toggleAutoGain, state.autoGainActive ? "Done" : "Automatic", !busy});
    // Continue waits until automatic gain has been ended with Done, because the takes that follow
    // are meant to be recorded at one unchanged gain.
    v.buttons.push_back({WizardAction::continueFromLevel, "Level is ready \u00B7 Continue",
                         !busy && !state.autoGainActive});
  } else if (failed) {
    v.buttons.push_back({WizardAction::retry, "Retry microphone", !busy});
  } else if (v.fitting) {
    v.buttons.push_back({WizardAction::retryAnalysis, "Retry analysis", false});
  } else {
    // Also shown while the microphone is still starting, but it can be pressed only once measuring
    // is reached.
    v.buttons.push_back({WizardAction::record,
                         "Record \u00B7 " + std::to_string(take.seconds) + " seconds",
                         v.measuring && !busy});
  }
  // Stays enabled while busy, so there is a way out of any page.
  v.buttons.push_back({WizardAction::cancel, "Cancel calibration", true});
  return v;
}

// The lower bound keeps the logarithm off zero and negative gains. A gain of 1 gives 0 dB, 2 gives
// about 6, and 0 ends at the limit of -24.
double gainDb(double gain) {
  return std::clamp(20 * std::log10(std::max(gain, 0.000001)), -24.0, 24.0);
}

// Reverses gainDb() within its limits: 0 dB gives 1 and 20 dB gives 10. A gain that was clamped
// does not come back, as -24 dB gives about 0.063 and not 0.
double gainOfDb(double db) {
  return std::pow(10.0, db / 20);
}

std::string decibelText(double value, std::string_view unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  std::string text(buffer);
  // Keeps the decimal, unlike fmtNumber(), but also removes the sign from a rounded zero: -0.04
  // shows as 0.0.
  if (text == "-0.0") text = "0.0";
  return text + std::string(unit);
}

double meterValue(const AudioSetupState& state) {
  // The same test as levelStep in wizardView(); the two must change together, or the meter would
  // show the peak on another page than the one that asks for the level.
  const bool levelStep = state.levelCheck && state.step != CalibrationStep::fitting &&
                         state.step != CalibrationStep::failed;
  // Converts a linear level to decibels: 0.1 gives -20, and silence gives -120 instead of minus
  // infinity.
  const double level = 20 * std::log10(std::max(state.level, 0.000001));
  // A peak at the meter's floor while the waveform beside it draws sound
  // is no reading (the capture meter is not fed): the level shows instead.
  constexpr double kFloorDbfs = -119.0;
  const bool noReading = state.inputPeakDbfs && *state.inputPeakDbfs <= kFloorDbfs;
  if (levelStep && state.inputPeakDbfs && !noReading) return *state.inputPeakDbfs;
  return level;
}

bool meterGreen(double dbfs) {
  const double v = std::clamp(dbfs, -60.0, 0.0);
  // Both ends belong to the band: -18 and -12 are green, -11.9 is not.
  return v >= -18 && v <= -12;
}

double meterFill(double dbfs) {
  // Maps -60 to 0 dB onto a share of the bar from 0 to 1: -30 fills half, and values beyond either
  // end stay at that end.
  return (std::clamp(dbfs, -60.0, 0.0) + 60) / 60;
}

void LevelHistory::add(double level) {
  levels_.push_back(level);
  // Drops the oldest level once the limit is passed, so the list stays in order of arrival and
  // holds at most kLevelHistory values.
  if (levels_.size() > kLevelHistory) levels_.erase(levels_.begin());
}

std::vector<Point> waveformPoints(const std::vector<double>& levels, double width, double height) {
  // At least two points are made, so n - 1 below is never zero; with no levels at all the result
  // is a flat line at half height.
  const std::size_t n = std::max<std::size_t>(levels.size(), 2);
  std::vector<Point> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = i < levels.size() ? std::clamp(levels[i], 0.0, 1.0) : 0.0;
    // Odd points are mirrored below the middle, which turns plain levels into a zigzag. Two levels
    // of 1 at width 200 and height 100 give (0, 2) and (200, 98); the factor 0.48 leaves that
    // margin at both edges.
    if (i % 2 == 1) v = -v;
    points.push_back(
        {static_cast<double>(i) * width / static_cast<double>(n - 1), (0.5 - 0.48 * v) * height});
  }
  return points;
}

std::string progressValueText(double progress) {
  // Clamped before rounding, so a progress of 1.2 reads "100 percent" and a negative one "0
  // percent".
  return std::to_string(static_cast<long long>(std::lround(std::clamp(progress, 0.0, 1.0) * 100))) +
         " percent";
}

}  // namespace qv::settings

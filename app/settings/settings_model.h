// What the settings dialog and the calibration wizard show, derived from
// the audio setup state and the dialog's own state. No Qt: the widgets only
// lay these values out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_setup/audio_setup_state.h"
#include "net/diagnostic_entry.h"

namespace qv::settings {

using audio_setup::AudioQuality;
using audio_setup::AudioSetupState;
using audio_setup::CalibrationStep;
using room_media::SessionRefineSettings;

// ---- the dialog -----------------------------------------------------------

inline constexpr double kStackedUpTo = 600;  // columns stack at this width or less
inline constexpr std::size_t kShownLogLines = 150;

// A calibration runs and must be cancelled when the dialog goes.
bool cancelsOnClose(CalibrationStep step);
// A native voice profile is stored, or the step is complete.
bool isCalibrated(const AudioSetupState& state);

// "Visualizer frame rate: <rate>", "-- FPS" while there is no rate.
std::string frameRateLine(const std::optional<std::string>& rate);

// Newest first, at most 150, each redacted.
std::vector<std::string> shownLogLines(const std::vector<app::DiagnosticEntry>& entries);
// Every entry oldest first, redacted, joined by line feeds, no final one.
std::string diagnosticsText(const std::vector<app::DiagnosticEntry>& entries);

// ---- the microphone and output columns ------------------------------------

struct DvrChoice {
  std::int64_t seconds;
  const char* label;
};
extern const std::array<DvrChoice, 9> kDvrWindowChoices;
// The shown choice: the window when it is one, else 30 minutes.
std::int64_t dvrSelectValue(std::int64_t seconds);

struct QualityChoice {
  AudioQuality quality;
  const char* label;
};
extern const std::array<QualityChoice, 4> kQualityChoices;
// "Audio quality: <tier>", or the automatic explanation for an empty tier.
std::string qualityLine(std::string_view tier);

// A device drop-down: "System default" (no id) first, then the devices of
// one direction in list order.
struct DeviceSelect {
  std::vector<std::pair<std::optional<std::string>, std::string>> items;
  std::optional<std::string> value;  // none: "System default"
  std::string key;                   // "<prefix>-<selected id or null>-<count>"
};
DeviceSelect inputDeviceSelect(const AudioSetupState& state);
// None without an output device.
std::optional<DeviceSelect> outputDeviceSelect(const AudioSetupState& state);

// The value times 100, rounded, then "%".
std::string volumeText(double volume);
// "Active audio: <route>" and the note, each on its own line; empty when neither.
std::string routeText(const AudioSetupState& state);

// ---- the voice setup section -----------------------------------------------

// Rounded to one decimal; whole numbers bare; ASCII hyphen-minus.
std::string fmtNumber(double value);

enum class RefineField { trim, assist, loud, clarity, noise };
struct RefineRange {
  RefineField field;
  const char* label;
  double min;
  double max;
  double step;
  const char* unit;  // " dB" or "%"
};
extern const std::array<RefineRange, 5> kRefineRanges;
double refineValue(const SessionRefineSettings& settings, RefineField field);
std::string refineValueText(const RefineRange& range, double value);
// The settings with only one field replaced.
SessionRefineSettings withRefineField(SessionRefineSettings settings, RefineField field,
                                      double value);

std::string calibrateLabel(bool speakingInSession, bool calibrated);
// The dialog is busy or a calibration runs.
bool voiceSetupLocked(bool busy, CalibrationStep step);
// The error, else "Calibration saved." when calibrated, else empty.
std::string voiceSetupStatus(const AudioSetupState& state);

// ---- the calibration wizard -----------------------------------------------

inline constexpr std::size_t kLevelHistory = 96;

struct Take {
  const char* title;
  const char* instruction;
  const char* phrase;  // null for the room tone
  int seconds;
};
extern const std::array<Take, 6> kTakes;

enum class WizardAction { toggleAutoGain, continueFromLevel, retry, retryAnalysis, record, cancel };
struct WizardButton {
  WizardAction action;
  std::string label;
  bool enabled;
  bool operator==(const WizardButton&) const = default;
};

struct WizardView {
  bool complete = false;
  bool levelStep = false;
  bool fitting = false;
  bool measuring = false;
  int take = 0;
  std::string title;
  std::string prompt;
  std::optional<std::string> phrase;
  bool showMeters = true;  // peak meter, waveform and progress
  std::string status;
  std::vector<WizardButton> buttons;
};
WizardView wizardView(const AudioSetupState& state, bool busy, bool recording);

// 20·log10 of the gain (at least 1e-6), limited to −24..24.
double gainDb(double gain);
double gainOfDb(double db);
// One decimal and a unit, ASCII hyphen-minus.
std::string decibelText(double value, std::string_view unit);

// The meter's value: the level step's peak when known, else the level in dBFS.
double meterValue(const AudioSetupState& state);
bool meterGreen(double dbfs);
// The filled share of the bar, 0..1.
double meterFill(double dbfs);

// The newest levels, at most 96.
class LevelHistory {
 public:
  void add(double level);
  const std::vector<double>& levels() const { return levels_; }

 private:
  std::vector<double> levels_;
};
struct Point {
  double x;
  double y;
};
// The trace's points for a box of w × h: at least two, odd ones negated.
std::vector<Point> waveformPoints(const std::vector<double>& levels, double width, double height);

// "<round(progress × 100)> percent".
std::string progressValueText(double progress);

}  // namespace qv::settings

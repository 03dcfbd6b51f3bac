#pragma once
// Moves the input gain so that the loudest recent speech peaks approach
// -15 dBFS: speech peaks (before the gain) are gated against pauses, the
// median of the 32 loudest sets the wanted gain, and the gain follows it at
// limited rates of credited speaking time.
#include <optional>
#include <vector>

namespace qv::audio_setup {

// dB of a linear gain; 0 (or less) counts as -120 dB.
double gainToDb(double gain);
double dbToGain(double db);

class AutoGainController {
 public:
  static constexpr double kTargetDbfs = -15;
  static constexpr double kGateFloorDb = -55;
  static constexpr double kGateBelowMedianDb = 18;
  static constexpr std::size_t kMaxPeaks = 32;
  static constexpr std::size_t kMinPeaks = 20;
  static constexpr double kMinElapsedSeconds = 2.0;
  static constexpr double kMinGainDb = -24;
  // The plug-in accepts input gains up to 2.0 (+6.02 dB): wanting more
  // would show a gain that is not the one in force.
  static constexpr double kMaxGainDb = 6.020599913279624;
  static constexpr double kDeadBandDb = 0.5;
  static constexpr double kRiseDbPerSecond = 3;
  static constexpr double kFallDbPerSecond = 6;

  explicit AutoGainController(double startGainDb) : gainDb_(startGainDb) {}

  // One reading: the time it covers and the raw speech peak in dBFS (the
  // measured peak minus the input gain). True when gainDb changed.
  bool update(double seconds, double rawPeakDbfs);
  // The wanted gain is within the dead band of the gain.
  bool steady() const;

  double gainDb() const { return gainDb_; }
  const std::vector<double>& peaks() const { return peaks_; }  // loudest first
  double elapsed() const { return elapsed_; }
  std::optional<double> medianPeakDb() const { return median_; }
  std::optional<double> retainedPeakDb() const { return retained_; }
  bool holding() const { return holding_; }

 private:
  double wantedDb() const;

  double gainDb_;
  std::vector<double> peaks_;
  double elapsed_ = 0;
  std::optional<double> median_;
  std::optional<double> retained_;
  bool holding_ = false;
};

}  // namespace qv::audio_setup

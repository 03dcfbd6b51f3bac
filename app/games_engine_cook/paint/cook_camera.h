#pragma once
// The world painter's view over the kitchen grid: small kitchens shown
// whole and centred, large ones following both chefs with per-frame
// smoothing. A screen keeps one camera for its lifetime, so the smoothing
// carries from frame to frame.
#include <array>
#include <optional>

namespace qv::games::cook {

struct CookLevel;

struct CookCamera {
  static constexpr double kMinCell = 38;
  static constexpr double kMaxCell = 64;

  struct Frame {
    double tx = 0;
    double ty = 0;
    double cell = 0;
  };

  double cx = 0;
  double cy = 0;
  double cell = 0;
  bool following = false;

  // w × h pixels; chef positions in cells.
  Frame frame(double w, double h, int cols, int rows, double x0, double y0, double x1, double y1);
  Frame frame(double w, double h, const CookLevel& level, double x0, double y0, double x1,
              double y1);
};

// The friend's recent positions (in 1/256 cell units) by time in ms, for
// drawing it behind the render delay: up to 8 samples, read between them,
// and at most 100 ms beyond the newest.
class ChefInterpolator {
 public:
  static constexpr int kSamples = 8;
  static constexpr double kMaxAheadMs = 100;

  struct Sample {
    double ms = 0;
    double x = 0;
    double y = 0;
  };

  // A sample not later than the newest is ignored.
  void push(double ms, double x, double y);
  std::optional<std::array<double, 2>> at(double ms) const;
  int size() const noexcept { return count_; }
  void clear() noexcept { count_ = 0; }

 private:
  const Sample& sample(int i) const noexcept { return samples_[i]; }
  std::array<Sample, kSamples> samples_{};
  int count_ = 0;
};

}  // namespace qv::games::cook

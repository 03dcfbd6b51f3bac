// The live placement effects of one stage: waves where pieces landed, the
// strike across a winning line and the showcase's glow lines, each with its
// start on the controller's clock, and a revision counter the layer and its
// painter follow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/broadcast.h"

namespace qv::base {
class Clock;
}

namespace qv::stage {

struct StagePoint {
  double x = 0, y = 0;
  friend bool operator==(const StagePoint&, const StagePoint&) = default;
};

struct PlacementWave {
  StagePoint centre;
  double size = 0;         // the landing cell's size, pixels
  std::int64_t start = 0;  // ms on the controller's clock
};

struct PlacementGlow {
  StagePoint from, to;
  int weight = 0;
};

class PlacementFx {
 public:
  static constexpr std::int64_t kWaveLifeMs = 1500;
  static constexpr std::int64_t kStrikeLifeMs = 2600;
  static constexpr std::int64_t kLastPointLifeMs = 1300;

  // The clock runs on `clock`'s monotonic time from construction, mounted
  // layer or not: a layer only decides when frames are drawn, so waves made
  // before it mounted age like any other.
  explicit PlacementFx(const base::Clock& clock);
  PlacementFx(const PlacementFx&) = delete;
  PlacementFx& operator=(const PlacementFx&) = delete;

  std::int64_t nowMs() const noexcept;

  void wave(StagePoint centre, StagePoint point, double size);
  // Moves the newest wave from `from` to `to` (and the last point with it);
  // false, changing nothing, when the newest wave is not at `from`.
  bool moveLastWave(StagePoint from, StagePoint to);
  // Replaces the strike there was.
  void strike(StagePoint from, StagePoint to);
  void clear();
  // Drops what aged out; does not notify.
  void prune();
  // Prunes first.
  bool busy();

  // The painter's reduced path: live waves and the strike go at once.
  void dropWavesAndStrike();

  const std::vector<PlacementWave>& waves() const noexcept { return waves_; }
  const std::optional<StagePoint>& strikeFrom() const noexcept { return strikeFrom_; }
  const std::optional<StagePoint>& strikeTo() const noexcept { return strikeTo_; }
  std::int64_t strikeStart() const noexcept { return strikeStart_; }
  const std::optional<StagePoint>& lastPoint() const noexcept { return lastPoint_; }
  std::int64_t lastPointTime() const noexcept { return lastPointTime_; }
  std::vector<PlacementGlow> glows;

  // Revision: +1 on every change and every layer frame.
  int tick() const noexcept { return tick_; }
  void bump();
  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }

  // Set by the layer while it is mounted.
  bool attached = false;

 private:
  const base::Clock& clock_;
  std::int64_t originMs_;
  std::vector<PlacementWave> waves_;
  std::optional<StagePoint> strikeFrom_, strikeTo_;
  std::int64_t strikeStart_ = 0;
  std::optional<StagePoint> lastPoint_;
  std::int64_t lastPointTime_ = 0;
  int tick_ = 0;
  base::Broadcast<> changed_;
};

}  // namespace qv::stage

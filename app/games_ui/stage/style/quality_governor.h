// Steps the stage's effects level down, one level at a time and never back
// up, once slow frames (over 20 ms) outnumber the others by 90.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

// One drawn frame: from its tick to the end of its paint (Qt reports no
// vsync stamps).
struct FrameTiming {
  std::int64_t startUs = 0;
  std::int64_t endUs = 0;
};

// Where frame timings come from: the stage view reports each ticked frame.
class FrameTimings {
 public:
  virtual ~FrameTimings() = default;
  virtual base::Subscription listen(std::function<void(std::span<const FrameTiming>)> fn) = 0;
};

// A source the stage view (or a test) feeds by hand.
class ReportedFrameTimings final : public FrameTimings {
 public:
  base::Subscription listen(std::function<void(std::span<const FrameTiming>)> fn) override;
  void report(std::span<const FrameTiming> batch);

 private:
  base::Broadcast<std::vector<FrameTiming>> batches_;
};

class QualityGovernor {
 public:
  static constexpr double kSlowMs = 20;
  static constexpr int kBalance = 90;
  static constexpr int kWindow = 60;

  QualityGovernor() = default;
  QualityGovernor(const QualityGovernor&) = delete;
  QualityGovernor& operator=(const QualityGovernor&) = delete;

  StageQuality quality() const noexcept { return quality_; }
  double averageMs() const noexcept { return averageMs_; }
  bool attached() const noexcept { return attached_; }

  // Repeated calls do nothing.
  void attach(FrameTimings& timings);
  void detach();
  void dispose();
  void onTimings(std::span<const FrameTiming> batch);

  // Heard only when the level steps down.
  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }

 private:
  StageQuality quality_ = StageQuality::full;
  double averageMs_ = 0;
  int slowRun_ = 0;
  int frames_ = 0;
  double sumMs_ = 0;
  bool attached_ = false;
  bool disposed_ = false;
  base::Subscription sub_;
  base::Broadcast<> changed_;
};

}  // namespace qv::stage

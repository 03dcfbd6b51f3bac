/*
 * Lowers the stage's quality from full to lite to minimal as slow frames outnumber quick ones.
 * Reported batches reach onTimings through the subscription attach takes, and nothing here raises
 * quality again.
 */
#include "games_ui/stage/style/quality_governor.h"

#include <vector>

namespace qv::stage {

base::Subscription ReportedFrameTimings::listen(
    std::function<void(std::span<const FrameTiming>)> fn) {
  return batches_.subscribe(
      [fn = std::move(fn)](const std::vector<FrameTiming>& batch) { fn(batch); });
}

void ReportedFrameTimings::report(std::span<const FrameTiming> batch) {
  batches_.emit(std::vector<FrameTiming>(batch.begin(), batch.end()));
}

void QualityGovernor::attach(FrameTimings& timings) {
  if (attached_ || disposed_) return;
  attached_ = true;
  sub_ = timings.listen([this](std::span<const FrameTiming> batch) { onTimings(batch); });
}

void QualityGovernor::detach() {
  if (!attached_) return;
  sub_ = {};
  attached_ = false;
}

// Final, unlike detach: attach does nothing once disposed_ is set.
void QualityGovernor::dispose() {
  detach();
  disposed_ = true;
}

void QualityGovernor::onTimings(std::span<const FrameTiming> batch) {
  for (const FrameTiming& f : batch) {
    const double ms = static_cast<double>(f.endUs - f.startUs) / 1000.0;
    sumMs_ += ms;
    frames_ += 1;
    // A balance, not a strict run: slow, slow, quick, slow leaves 2, while alternating frames
    // never pass 1.
    if (ms > kSlowMs) {
      slowRun_ += 1;
    } else if (slowRun_ > 0) {
      slowRun_ -= 1;
    }
    if (frames_ >= kWindow) {
      averageMs_ = sumMs_ / frames_;
      sumMs_ = 0;
      frames_ = 0;
    }
    if (slowRun_ >= kBalance && quality_ != StageQuality::minimal) {
      quality_ = quality_ == StageQuality::full ? StageQuality::lite : StageQuality::minimal;
      // Lite must build up its own kBalance before minimal, though one long batch can cause both
      // drops.
      slowRun_ = 0;
      if (!disposed_) changed_.emit();
    }
  }
}

}  // namespace qv::stage

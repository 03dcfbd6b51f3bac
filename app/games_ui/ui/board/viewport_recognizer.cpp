/*
 * The pointers that are down share one centroid and one spread, which each add, move and remove
 * measures anew. Until the sequence is taken, moves only keep these up to date; afterwards each
 * move reports how far they changed since the last one. Taking ends only when the last pointer is
 * removed.
 */
#include "games_ui/ui/board/viewport_recognizer.h"

#include <QLineF>

#include <algorithm>

namespace qv::games {

void ViewportRecognizer::add(int pointer, QPointF at) {
  const auto it = std::find_if(pointers_.begin(), pointers_.end(),
                               [pointer](const auto& p) { return p.first == pointer; });
  if (it != pointers_.end()) {
    it->second = at;
  } else {
    pointers_.emplace_back(pointer, at);
  }
  if (pointers_.size() == 1) start_ = at;
  recompute();
  if (pointers_.size() >= 2 && !claimed_) claim();
}

void ViewportRecognizer::move(int pointer, QPointF at) {
  const auto it = std::find_if(pointers_.begin(), pointers_.end(),
                               [pointer](const auto& p) { return p.first == pointer; });
  if (it == pointers_.end()) return;
  it->second = at;
  if (claimed_) {
    const QPointF oldCentroid = centroid_;
    const double oldSpread = spread_;
    recompute();
    // Two fingers 100 apart that part to 200 one after the other give 150 / 100 = 1.5, then 200 /
    // 150 = 4/3, a product of 2.
    const double factor =
        oldSpread > kMinSpread && spread_ > kMinSpread ? spread_ / oldSpread : 1.0;
    if (onUpdate) onUpdate(centroid_ - oldCentroid, factor, centroid_);
    return;
  }
  // The move that passes the slop only takes the sequence; pan is reported from the next one on.
  recompute();
  if (pointers_.size() == 1 && canPan && canPan() && QLineF(start_, at).length() > kPanSlop) {
    claim();
  }
}

void ViewportRecognizer::remove(int pointer) {
  const auto it = std::find_if(pointers_.begin(), pointers_.end(),
                               [pointer](const auto& p) { return p.first == pointer; });
  if (it == pointers_.end()) return;
  pointers_.erase(it);
  // Lifting one finger shifts the centroid, so it is measured anew here and the next pan starts
  // without a jump.
  if (!pointers_.empty()) {
    recompute();
    return;
  }
  // The last pointer is gone: the next sequence starts afresh, taken or not.
  claimed_ = false;
  spread_ = 0;
}

void ViewportRecognizer::claim() {
  claimed_ = true;
  recompute();
  if (onClaim) onClaim();
}

void ViewportRecognizer::recompute() {
  if (pointers_.empty()) return;
  QPointF sum;
  for (const auto& [id, at] : pointers_) sum += at;
  centroid_ = sum / static_cast<double>(pointers_.size());
  spread_ = pointers_.size() < 2 ? 0 : QLineF(pointers_[0].second, pointers_[1].second).length();
}

}  // namespace qv::games

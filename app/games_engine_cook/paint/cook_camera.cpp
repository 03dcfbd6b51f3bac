/*
 * Turns the grid size, the view size and two chef positions into a cell size and pixel offset, and
 * estimates a moving position from timed samples. The camera's centre and cell persist between
 * calls, so each following call advances the smoothing by one step, whatever time has passed. The
 * interpolator's reads rely on push keeping samples in strictly increasing time.
 */
#include "games_engine_cook/paint/cook_camera.h"

#include <algorithm>

#include "games_engine_cook/content/cook_level.h"

namespace qv::games::cook {

CookCamera::Frame CookCamera::frame(double w, double h, const CookLevel& level, double x0,
                                    double y0, double x1, double y1) {
  return frame(w, h, level.width, level.height, x0, y0, x1, y1);
}

CookCamera::Frame CookCamera::frame(double w, double h, int cols, int rows, double x0, double y0,
                                    double x1, double y1) {
  // Written as !(w > 0) so that NaN is rejected along with zero and negative sizes.
  if (cols < 1 || rows < 1 || !(w > 0) || !(h > 0)) return {};
  const double W = cols, H = rows;
  const double fit = std::min(w / W, h / H);
  if ((cols < 18 && rows < 12) || fit >= kMinCell) {
    // Leaving follow mode makes the next followed frame jump to its target instead of easing from
    // an old position.
    following = false;
    return {(w - W * fit) / 2, (h - H * fit) / 2, fit};
  }
  const double minX = std::min(x0, x1), maxX = std::max(x0, x1);
  const double minY = std::min(y0, y1), maxY = std::max(y0, y1);
  // The extra 5 leaves 2.5 cells beyond each chef: 10 columns apart in 900 px gives 900 / 15 = 60.
  const double targetCell =
      std::clamp(std::min(w / (maxX - minX + 5), h / (maxY - minY + 5)), kMinCell, kMaxCell);
  const double targetX = (minX + maxX) / 2, targetY = (minY + maxY) / 2;
  if (following) {
    cx += (targetX - cx) * 0.18;
    cy += (targetY - cy) * 0.18;
    cell += (targetCell - cell) * 0.08;
  } else {
    cx = targetX;
    cy = targetY;
    cell = targetCell;
    following = true;
  }
  const double vw = w / cell, vh = h / cell;
  // Clamping half a view from each edge keeps the outside hidden. The W <= vw case must come
  // first, as std::clamp needs its lower bound not above its upper.
  const double col = W <= vw ? W / 2 : std::clamp(cx, vw / 2, W - vw / 2);
  const double row = H <= vh ? H / 2 : std::clamp(cy, vh / 2, H - vh / 2);
  return {w / 2 - col * cell, h / 2 - row * cell, cell};
}

void ChefInterpolator::push(double ms, double x, double y) {
  if (count_ > 0 && ms <= samples_[count_ - 1].ms) return;
  if (count_ == kSamples) {
    std::copy(samples_.begin() + 1, samples_.end(), samples_.begin());
    --count_;
  }
  samples_[count_++] = Sample{ms, x, y};
}

std::optional<std::array<double, 2>> ChefInterpolator::at(double t) const {
  if (count_ == 0) return std::nullopt;
  const Sample& last = sample(count_ - 1);
  if (t >= last.ms) {
    if (count_ >= 2) {
      const Sample& prev = sample(count_ - 2);
      const double gap = last.ms - prev.ms;
      if (gap > 0) {
        // Samples x = 0 at 100 ms and 256 at 200 ms, read at 250, give 256 + 256 * 50 / 100 = 384.
        const double d = std::clamp(t - last.ms, 0.0, kMaxAheadMs);
        return std::array{last.x + (last.x - prev.x) * d / gap,
                          last.y + (last.y - prev.y) * d / gap};
      }
    }
    return std::array{last.x, last.y};
  }
  const Sample& first = sample(0);
  if (t <= first.ms) return std::array{first.x, first.y};
  for (int i = count_ - 1; i >= 1; --i) {
    const Sample& next = sample(i);
    const Sample& prev = sample(i - 1);
    if (prev.ms <= t && t <= next.ms) {
      const double f = next.ms > prev.ms ? (t - prev.ms) / (next.ms - prev.ms) : 0;
      return std::array{prev.x + (next.x - prev.x) * f, prev.y + (next.y - prev.y) * f};
    }
  }
  return std::array{last.x, last.y};
}

}  // namespace qv::games::cook

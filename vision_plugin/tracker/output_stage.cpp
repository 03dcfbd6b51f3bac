/*
 * Turns a frame's mass sums into object tracks and a track's recent path into one output packet.
 * updateObjects feeds the sums to updateTrack, which accepts or drops the object and appends its
 * position to the track's history. analyseStroke then projects that history on its main axis, and
 * shapePacket takes the newest projected value, fades it when the object rests and smooths it. The
 * two must see the same history, because shapePacket indexes both with one counter. State between
 * frames lives in the caller's ObjectTrack and PacketShaper.
 */
#include "tracker/output_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qv::vision {

void SampleHistory::push_back(const TrackSample& s) {
  // An empty ring also counts as full, so the first push allocates 64 entries before the modulo
  // below could divide by zero. Growing copies in logical order, which is why head_ can restart at
  // 0.
  if (size_ == items_.size()) {
    std::vector<TrackSample> grown(std::max<size_t>(64, items_.size() * 2));
    for (size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
    items_.swap(grown);
    head_ = 0;
  }
  items_[(head_ + size_) % items_.size()] = s;
  ++size_;
}

void SampleHistory::pop_front() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % items_.size();
  --size_;
}

TrackConfig colorTrackConfig() {
  TrackConfig c;
  c.holdMs = 0;
  c.lostMs = 100;
  // An infinite distance can never be exceeded, which switches the jump test in updateTrack off
  // for colour tracks.
  c.jumpPx = std::numeric_limits<double>::infinity();
  c.clearOnJump = false;
  return c;
}

TrackConfig motionTrackConfig(const QvvisParams& params, int32_t frameWidth, double cropSize) {
  TrackConfig c;
  c.holdMs = params.holdMs;
  c.lostMs = 400;
  // The allowed jump is a share of the visible width, in frame pixels: 1920 wide, spot 0.1 and
  // crop size 0.5 give about 96.
  c.jumpPx = static_cast<double>(static_cast<float>(frameWidth) * params.spot) * cropSize;
  c.clearOnJump = true;
  return c;
}

double colorMinMass(int32_t trackWidth, int32_t trackHeight) {
  // A 160 x 90 tracking image needs a mass of 2. The floor of 1 also keeps updateTrack from
  // dividing by a zero mass.
  return std::max(static_cast<double>(trackWidth) * trackHeight / 7200.0, 1.0);
}

double motionMinMass(int32_t trackWidth, int32_t trackHeight) {
  return std::max(static_cast<double>(trackWidth) * trackHeight / 2880.0, 1.0);
}

void updateTrack(ObjectTrack& track, double mass, double massX, double massY, double tMs,
                 int32_t frameWidth, int32_t frameHeight, int32_t trackWidth, int32_t trackHeight,
                 double minMass, const CropWindow& crop, const TrackConfig& config) {
  const double s = crop.size;
  if (mass >= minMass) {
    // massX / mass is the centroid as a fraction of the crop, mapped here to frame pixels. With
    // mass 50, massX 20, size 0.5 and left 0.25 it is 0.4, then 0.45 of the frame, or 864 at 1920
    // wide.
    const double cx = (massX / mass * s + crop.left) * frameWidth;
    const double cy = (massY / mass * s + crop.top) * frameHeight;
    // The jump is measured from the slowly following smooth position, not from the last raw one,
    // so a drift that outruns the smoothing can also count as a new object.
    const bool reacquire = !track.present || tMs - track.lastSeenMs > config.lostMs ||
                           std::hypot(cx - track.smoothX, cy - track.smoothY) > config.jumpPx;
    if (reacquire) {
      track.startMs = track.lastSeenMs = tMs;
      track.smoothX = cx;
      track.smoothY = cy;
      track.present = true;
      // Zero means there is no earlier position to measure speed from. Together with found = false
      // it keeps the step from the old object to the new one out of the speed.
      track.lastSpeedMs = 0;
      track.found = false;
      if (config.clearOnJump) {
        track.history.clear();
        track.axisKnown = false;
      }
    } else {
      track.lastSeenMs = tMs;
      track.smoothX += (cx - track.smoothX) * 0.05;
      track.smoothY += (cy - track.smoothY) * 0.05;
    }
    const double age = tMs - track.startMs;
    if (age >= config.holdMs) {
      track.confirmMs = 0;
      // Speed is in frame pixels per second, blended 40 to 60 with the old value: 30 px in 20 ms
      // is 1500, and after 1000 the result is 1200. Gaps of 1 ms or less leave the speed as it
      // was.
      if (track.found && track.lastSpeedMs != 0) {
        const double dt = (tMs - track.lastSpeedMs) / 1000.0;
        if (dt > 0.001)
          track.speed = std::hypot(cx - track.x, cy - track.y) / dt * 0.4 + track.speed * 0.6;
      } else {
        track.speed = 0;
      }
    } else {
      track.confirmMs = config.holdMs - age;
      track.speed = 0;
    }
    // The raw centroid is stored, after the speed calculation has used the previous one.
    track.x = cx;
    track.y = cy;
    track.lastSpeedMs = tMs;
    // Radius of a disc with the mask's area, plus a 10 px margin. Mass counts tracking pixels, so
    // it is scaled by the frame area one of them covers: mass 100 at 10 x 10 frame pixels each
    // gives 56.4 + 10.
    track.radius = std::sqrt(mass * (frameWidth * s / trackWidth) *
                             (s * frameHeight / trackHeight) / std::numbers::pi) +
                   10.0;
    track.found = age >= config.holdMs;
    track.history.push_back({tMs, cx, cy});
    while (!track.history.empty() && tMs - track.history.front().tMs > kHistoryWindowMs)
      track.history.pop_front();
  } else if (track.present && tMs - track.lastSeenMs > config.lostMs) {
    // Until lostMs has passed, a frame with too little mass changes nothing, so found, position
    // and speed keep their last values. The history survives the loss; a colour track that returns
    // continues it, minus samples older than the window.
    track.present = false;
    track.found = false;
    track.confirmMs = 0;
    track.speed = 0;
    track.lastSpeedMs = 0;
  }
}

void updateObjects(const QvvisParams& params, const PipelineSums& sums, ObjectTrack slots[4],
                   ObjectTrack& motion) {
  const int32_t tw = sums.trackWidth;
  const int32_t th = sums.trackHeight;
  if (isMotionMode(sums.mode)) {
    updateTrack(motion, sums.mass[0], sums.massX[0], sums.massY[0], sums.timeMs, sums.frameWidth,
                sums.frameHeight, tw, th, motionMinMass(tw, th), sums.crop,
                motionTrackConfig(params, sums.frameWidth, sums.crop.size));
    motion.motionFill = sums.mass[0] / (static_cast<double>(tw) * th);
    return;
  }
  const TrackConfig config = colorTrackConfig();
  const double minMass = colorMinMass(tw, th);
  for (int k = 0; k < 4; ++k)
    updateTrack(slots[k], sums.mass[k], sums.massX[k], sums.massY[k], sums.timeMs, sums.frameWidth,
                sums.frameHeight, tw, th, minMass, sums.crop, config);
}

void resetTrack(ObjectTrack& track) {
  // Position and radius stay as they were. Clearing present makes the next sighting a
  // reacquisition, which restarts the hold time and the smooth position.
  track.found = false;
  track.confirmMs = 0;
  track.speed = 0;
  track.lastSpeedMs = 0;
  track.present = false;
  track.history.clear();
  track.axisKnown = false;
}

bool analyseStroke(const SampleHistory& history, bool& axisKnown, double& axisX, double& axisY,
                   StrokeAnalysis& out) {
  const size_t n = history.size();
  if (n < 10) return false;
  double mx = 0;
  double my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += history[i].x;
    my += history[i].y;
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0;
  double syy = 0;
  double sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = history[i].x - mx;
    const double dy = history[i].y - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // The angle of largest spread is half of this one. Movement along a 45 degree line gives sxx =
  // syy and a positive sxy, so theta is 90 degrees and the axis 45. Identical points give 0, and
  // the range test below then rejects them.
  const double theta = std::atan2(2.0 * sxy, sxx - syy);
  double ux = std::cos(theta / 2.0);
  double uy = std::sin(theta / 2.0);
  // An axis has two equally good directions, and picking the other one would mirror the output.
  // Once known, the direction nearest the previous axis is kept.
  bool flip;
  if (axisKnown)
    flip = ux * axisX + uy * axisY < 0;
  else if (std::fabs(uy) < std::fabs(ux))
    flip = ux > 0;  // a horizontal first axis points towards smaller x
  else
    flip = uy < 0;  // a vertical one downwards in the image
  if (flip) {
    ux = -ux;
    uy = -uy;
  }
  axisX = ux;
  axisY = uy;
  axisKnown = true;

  out.projection.resize(n);
  out.normalised.resize(n);
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < n; ++i) {
    const double p = (history[i].x - mx) * ux + (history[i].y - my) * uy;
    out.projection[i] = p;
    low = std::min(low, p);
    high = std::max(high, p);
  }
  out.low = low;
  out.high = high;
  out.rangePx = high - low;
  // Under 6 px the path is treated as rest and normalised to 0 throughout, which also avoids
  // dividing by a zero range. Otherwise low maps to -1 and high to 1: with -20 and 20, a
  // projection of 10 becomes 0.5.
  out.valid = out.rangePx >= 6.0;
  for (size_t i = 0; i < n; ++i)
    out.normalised[i] = out.valid ? 2.0 * (out.projection[i] - low) / out.rangePx - 1.0 : 0.0;

  int crossings = 0;
  double first = 0;
  double last = 0;
  for (size_t i = 1; i < n; ++i) {
    const double a = out.normalised[i - 1];
    const double b = out.normalised[i];
    // Rising passes through the middle mark one stroke each. The time is interpolated: -0.2 at 100
    // ms and 0.6 at 120 ms cross at 105 ms. Three crossings spanning 1000 ms make two periods,
    // hence 2 Hz.
    if (a < 0 && b >= 0) {
      const double t0 = history[i - 1].tMs;
      const double t = t0 + (-a) / (b - a) * (history[i].tMs - t0);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
    }
  }
  out.strokeHz = out.valid && crossings >= 2 ? 1000.0 / ((last - first) / (crossings - 1)) : -1.0;
  const double halfDeg = theta / 2.0 * 180.0 / std::numbers::pi;
  // Folded into 0..180 without the direction chosen above, so -30 becomes 150.
  out.axisDeg = std::fmod(std::fmod(halfDeg, 180.0) + 180.0, 180.0);
  return true;
}

QvvisBallPacket shapePacket(PacketShaper& shaper, const QvvisParams& params,
                            const ObjectTrack& primary, double nowMs, double wallMs,
                            const StrokeAnalysis* stroke) {
  const double dt = shaper.lastMs != 0 ? nowMs - shaper.lastMs : 16.0;
  shaper.lastMs = nowMs;
  // Bounding the interval to 1..200 ms keeps a stall from turning into one large step of the
  // smoothing below.
  const double h = std::min(std::max(dt, 1.0), 200.0);

  double d = 0;
  double a = 0;
  double v = 0;
  double f = -1;
  bool active = false;
  bool shaped = false;  // the active path ran (step 4 follows without the reset)
  const SampleHistory& hist = primary.history;
  const bool analysed = stroke != nullptr && !hist.empty() &&
                        stroke->projection.size() == hist.size() &&
                        stroke->normalised.size() == hist.size();
  if (params.outOn && primary.found && analysed) {
    const size_t n = hist.size();
    const double newest = hist.back().tMs;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    // Walks back from the newest sample to find the swing of the last 800 ms, whereas low and high
    // in the analysis span the whole history.
    for (size_t i = n; i-- > 0 && newest - hist[i].tMs <= 800.0;) {
      lo = std::min(lo, stroke->projection[i]);
      hi = std::max(hi, stroke->projection[i]);
    }
    const double r = std::max(hi - lo, 0.0);
    double p;
    if (params.scaleAuto) {
      p = stroke->normalised[n - 1];
      a = stroke->rangePx > 0 ? clampSafe(r / stroke->rangePx, 0, 1) : 0;
      shaped = stroke->valid && r >= 6.0;
    } else {
      const double strokePx = params.strokePx;
      // With a fixed stroke length, the middle of the observed range is 0 and half of strokePx
      // reaches 1: 50 px off the middle at strokePx 200 gives 0.5, so d becomes 0.75.
      p = clampSafe((stroke->projection[n - 1] - (stroke->low + stroke->high) / 2) / (strokePx / 2),
                    -1, 1);
      a = clampSafe(r / strokePx, 0, 1);
      shaped = a >= params.minActive;
    }
    if (shaped) {
      v = clampSafe(primary.speed / params.maxSpeed, 0, 1);
      f = stroke->strokeHz;
      d = (p + 1) / 2;
      // A still object holds the output for a grace time, then fades it.
      if (std::fabs(d - shaper.anchorPos) > 0.02 || shaper.anchorMs == 0) {
        shaper.anchorPos = d;
        shaper.anchorMs = nowMs;
      }
      // Slow strokes linger at their turning points, so the grace grows with the period: 0.2 Hz
      // gives 600 ms, 2 Hz only 60, and stillHoldMs is the minimum.
      const double grace =
          std::max(f > 0 ? 120.0 / f : 0.0, static_cast<double>(params.stillHoldMs));
      const double k =
          1.0 -
          clampSafe((nowMs - shaper.anchorMs - grace) / std::max<double>(params.fadeMs, 1), 0, 1);
      // At k = 0 the packet is inactive but the anchor stays, so the output remains faded until d
      // moves by more than 0.02. The anchor test sees d before the fade, so fading cannot look
      // like movement.
      active = k > 0;
      d *= k;
      a *= k;
      v *= k;
    }
  }
  if (!shaped) {
    d = 0;
    a = 0;
    v = 0;
    f = -1;
    active = false;
    shaper.anchorMs = 0;
  }

  // This also runs when inactive, letting the position glide to 0. With smoothMs 50 and h 16,
  // alpha is about 0.27; a slew of 5 per second then caps the step at 0.08.
  const double alpha = params.smoothMs > 0 ? 1.0 - std::exp(-h / params.smoothMs) : 1.0;
  const double limit = params.slew * h / 1000.0;
  const double step = std::min(std::max((d - shaper.pos) * alpha, -limit), limit);
  shaper.pos = clampSafe(shaper.pos + step, 0, 1);

  QvvisBallPacket out{};
  out.seq = shaper.seq++;
  out.t = wallMs;
  out.active = active ? 1 : 0;
  out.pos = static_cast<float>(shaper.pos);
  out.amp = static_cast<float>(a);
  out.speed = static_cast<float>(v);
  out.freq = static_cast<float>(f);
  return out;
}

QvvisBallPacket idlePacket(PacketShaper& shaper, double wallMs) {
  QvvisBallPacket out{};
  // Takes a sequence number like a shaped packet does, but leaves the shaper's clock and anchor
  // alone.
  out.seq = shaper.seq++;
  out.t = wallMs;
  out.active = 0;
  out.freq = -1;
  shaper.pos = 0;
  return out;
}

QvvisObject publishedObject(const ObjectTrack& track) {
  QvvisObject o{};
  o.enabled = track.enabled ? 1 : 0;
  o.found = track.found ? 1 : 0;
  o.x = static_cast<float>(track.x);
  o.y = static_cast<float>(track.y);
  o.radius = static_cast<float>(track.radius);
  o.speed = static_cast<float>(track.speed);
  o.confirmMs = static_cast<float>(track.confirmMs);
  return o;
}

}  // namespace qv::vision

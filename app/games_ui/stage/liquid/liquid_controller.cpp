/*
 * Keeps the liquid layer's clock, impulses and blobs. addImpulse stores an impulse and queues
 * kicks for the blobs as they stand; the next step turns those kicks into spring velocity and
 * rebuilds the blob list. Blob positions follow from the seed, the clock and the spring offsets.
 * Listeners hear of each change through notify until dispose is called.
 */
#include "games_ui/stage/liquid/liquid_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv::stage {

void LiquidController::configure(int count, std::int64_t s, double radius, double pace) {
  blobCount = count;
  seed = s;
  blobRadius = radius;
  speed = pace;
}

bool LiquidController::addImpulse(LiquidPoint pos, Argb color, double strength, ImpulseKind kind) {
  if (reduced) return false;
  const double scale = fullEffects ? 1.0 : 0.75;
  strength *= scale;
  // Both sides carry the scale, so a raw strength above 0.6 counts as strong at either setting. Up
  // to three within a second of liquid time keep their strength, or two without full effects; a
  // further one is set to 0.5, not dropped.
  if (strength > 0.6 * scale && kind != ImpulseKind::trail) {
    std::erase_if(strongTimes, [&](double at) { return time - at > 1.0; });
    const std::size_t cap = fullEffects ? 3 : 2;
    if (strongTimes.size() < cap)
      strongTimes.push_back(time);
    else
      strength = 0.5;
  }
  // At eight impulses the oldest makes room.
  if (impulses.size() >= kMaxImpulses) impulses.erase(impulses.begin());
  impulses.push_back({pos, strength, color, kind, time});
  if (kind != ImpulseKind::trail) {
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const double ex = blobs[i].x - pos.x, ey = blobs[i].y - pos.y;
      // The added 0.02 avoids a division by zero when a blob sits exactly on the impulse; that
      // blob gets no push.
      const double d = std::sqrt(ex * ex + ey * ey) + 0.02;
      double m = strength * 0.08 / (d + 0.25);
      if (kind == ImpulseKind::bump) m *= 1.4;
      kicks.push_back({static_cast<int>(i), ex / d * m, ey / d * m});
    }
  }
  notify();
  return true;
}

void LiquidController::step(double t) {
  // A clock that goes back gives 0, and a long gap gives 0.1 s, because the springs would
  // overshoot wildly on a large step.
  const double dt = std::clamp(t - time, 0.0, kMaxStep);
  time = t;
  std::erase_if(impulses, [&](const LiquidImpulse& i) { return t - i.born > kImpulseLife; });
  computeBlobs(dt);
  notify();
}

void LiquidController::still() {
  time = 0;
  impulses.clear();
  kicks.clear();
  computeBlobs(0);
  notify();
}

void LiquidController::resumeAt(double t) {
  // With the clock at 5 and an impulse born at 4, resuming at 20 moves its birth to 19, so its age
  // stays 1.
  const double shift = t - time;
  for (LiquidImpulse& i : impulses) i.born += shift;
  for (double& at : strongTimes) at += shift;
  time = t;
}

double LiquidController::blobHash(std::int64_t seed, std::int64_t salt,
                                  std::int64_t slot) noexcept {
  // Unsigned products wrap; the shifts are arithmetic on the signed value.
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  std::uint64_t x = (u(seed ^ salt) * 73856093ull) ^ (u(slot) * 19349663ull) ^ 0x9E3779B9ull;
  x ^= u(static_cast<std::int64_t>(x) >> 13);
  x *= 0x5BD1E995ull;
  // The mask makes the value non-negative and the remainder is at most 10006, so the result stays
  // below 1.
  x = (x ^ u(static_cast<std::int64_t>(x) >> 15)) & 0x7FFFFFFFull;
  return static_cast<double>(x % 10007) / 10007.0;
}

void LiquidController::computeBlobs(double dt) {
  const double factor = budgetOf(quality).countFactor;
  // The small subtraction keeps a rounding error from adding a blob: 3.0000000001 still gives 3.
  // The upper limit is the number of springs.
  const int n = std::clamp(static_cast<int>(std::ceil(blobCount * factor - 1e-9)), 2,
                           static_cast<int>(springs.size()));
  for (const LiquidKick& k : kicks) {
    if (k.blob < 0 || k.blob >= static_cast<int>(springs.size())) continue;
    auto& s = springs[static_cast<std::size_t>(k.blob)];
    s[2] += k.dx * 18;
    s[3] += k.dy * 18;
  }
  kicks.clear();
  // Velocity is updated before position, and hidden blobs' springs settle too.
  for (auto& s : springs) {
    s[2] += (-90 * s[0] - 7 * s[2]) * dt;
    s[3] += (-90 * s[1] - 7 * s[3]) * dt;
    s[0] += s[2] * dt;
    s[1] += s[3] * dt;
  }
  constexpr double kTau = 6.283185307179586;
  blobs.clear();
  for (int k = 0; k < n; ++k) {
    const double o = blobHash(seed, 0, k);
    const double w = blobHash(seed, 0x5BD1, k + 17);
    const double v = 0.22 * blobHash(seed, 0x2A2A, k + 41);
    const double u = blobHash(seed, 0x7777, k + 63);
    const auto& s = springs[static_cast<std::size_t>(k)];
    LiquidBlob b;
    b.x = o * 0.8 + 0.1 +
          (u * 0.22 + 0.08) * std::sin((v + 0.12) * speed * time * kTau + o * 6.28) + s[0];
    b.y = w * 0.8 + 0.1 + (v + 0.08) * std::cos(time * (u * 0.2 + 0.1) * speed * kTau + w * 6.28) +
          s[1];
    // The hash spreads radii from 0.65 to just under 1.35 times the base, and the sine adds a 6
    // percent pulse.
    b.radius = blobRadius * (w * 0.7 + 0.65) * (1 + 0.06 * std::sin(time * 2.1 + k));
    blobs.push_back(b);
  }
}

void LiquidController::notify() {
  if (!disposed_) changed_.emit();
}

Argb toneColor(ReactionTone tone, const std::vector<Argb>& colours) noexcept {
  // White stands in for an empty list, so front is never called on one.
  const Argb first = colours.empty() ? kWhite : colours.front();
  switch (tone) {
    case ReactionTone::accent:
      return first;
    case ReactionTone::good:
      return lerpArgb(0xFF6CF0A0, first, 0.25);
    case ReactionTone::bad:
      return lerpArgb(0xFFFF6A5A, first, 0.2);
    case ReactionTone::soft:
      return colours.empty() ? kWhite : colours.back();
  }
  return first;
}

}  // namespace qv::stage

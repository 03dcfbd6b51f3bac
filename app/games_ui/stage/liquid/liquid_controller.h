// The state of the stage's liquid layer: the impulses that touches and game
// moments leave, the kicks they give the blobs, and the blobs themselves.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

// In the order the liquid shader reads as the kind's number.
enum class ImpulseKind { ring, trail, bump };
enum class ReactionTone { accent, good, bad, soft };

struct LiquidPoint {
  double x = 0.5, y = 0.5;  // fractions of the stage
  friend bool operator==(const LiquidPoint&, const LiquidPoint&) = default;
};

struct LiquidImpulse {
  LiquidPoint pos;
  double strength = 0;
  Argb color = 0;
  ImpulseKind kind = ImpulseKind::ring;
  double born = 0;  // liquid clock
};

// A push of one blob away from an impulse, applied at the next blob update.
struct LiquidKick {
  int blob = 0;
  double dx = 0, dy = 0;
};

struct LiquidBlob {
  double x = 0, y = 0, radius = 0;
};

class LiquidController {
 public:
  static constexpr std::size_t kMaxImpulses = 8;
  static constexpr double kImpulseLife = 2.4;

  void configure(int blobCount, std::int64_t seed, double blobRadius, double speed);
  // False (and nothing kept) under reduced motion.
  bool addImpulse(LiquidPoint pos, Argb color, double strength,
                  ImpulseKind kind = ImpulseKind::ring);
  // Advances the liquid clock to `t` seconds (the springs by at most a
  // tenth of a second), drops spent impulses and moves the blobs.
  void step(double t);
  // Back to a still surface: clock 0, no impulses, no kicks.
  void still();
  // Moves the clock to `t` without a step: impulses keep their ages (a
  // layer that stood while nothing lived resumes on its own time).
  void resumeAt(double t);
  // The blob hash: a value in [0, 1) from the seed, a salt and the blob's
  // slot, on signed 64-bit arithmetic that wraps.
  static double blobHash(std::int64_t seed, std::int64_t salt, std::int64_t slot) noexcept;
  static constexpr double kMaxStep = 0.1;
  bool hasImpulses() const noexcept { return !impulses.empty(); }

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }
  void dispose() { disposed_ = true; }

  std::int64_t seed = 0;
  StageQuality quality = StageQuality::full;
  bool reduced = false;
  bool fullEffects = false;
  std::vector<LiquidImpulse> impulses;  // oldest first
  std::vector<LiquidBlob> blobs;
  std::vector<LiquidKick> kicks;
  int blobCount = 6;
  double blobRadius = 0.16;
  double speed = 1.0;
  double time = 0;
  std::vector<double> strongTimes;
  std::array<std::array<double, 4>, 8> springs{};  // offset x, y, velocity x, y

 private:
  void notify();
  void computeBlobs(double dt);
  base::Broadcast<> changed_;
  bool disposed_ = false;
};

// The colour of a reaction tone from a pack's effect colours.
Argb toneColor(ReactionTone tone, const std::vector<Argb>& colours) noexcept;

}  // namespace qv::stage

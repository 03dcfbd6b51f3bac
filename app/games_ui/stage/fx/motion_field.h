// The stage's ambient motion state: whose turn it is, how the game ended,
// where the pointer is and where the local player last acted, eased on the
// stage clock by the painters that draw it (stage/ui/motion). Also each
// style's mote motif and the seeded mote layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/subscription.h"
#include "base/value_notifier.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/model/stage_event_bus.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::base {
class Clock;
}
namespace qv::fx {
class FlashGovernor;
}

namespace qv::stage {

class StageModel;

enum class MoteShape {
  spark,
  ring,
  sprinkle,
  scrap,
  pixel,
  shard,
  dot,
  plus,
  star,
  kite,
  blob,
  twinkle,
  hex
};

struct MoteMotif {
  MoteShape shape = MoteShape::spark;
  int count = 0;
  double driftX = 0, driftY = 0;  // stage fractions per second; negative y rises
  double size = 0;                // logical pixels
  double period = 1;              // breathing, seconds
  int steps = 0;                  // 0: smooth
  double sway = 0;                // fraction of the stage width

  static const MoteMotif& of(LiquidStyle style) noexcept;
};

struct Mote {
  double x0 = 0, y0 = 0, depth = 0, phase = 0, speed = 0;
};

// One layout per style and stage seed, the same every time.
std::vector<Mote> moteLayout(LiquidStyle style, std::int64_t seed);

class MotionField {
 public:
  static constexpr double kMaxStep = 0.1;
  static constexpr double kHoverHold = 1.2;
  static constexpr double kPressWindow = 2.5;
  static constexpr double kPointerWindow = 1.5;
  static constexpr double kHitSpacing = 0.34;
  static constexpr std::int64_t kGlowGuardMs = 2500;
  static constexpr std::int64_t kRingGuardMs = 1200;

  // `clock` carries the stage clock in seconds and `parallax` the pointer
  // parallax; `wall` stamps pointer and hit times that guard the glow and
  // the ring while the stage clock stands still (monotonic: a wall clock
  // set back would keep them on for the jump). `flashes` null: the shared
  // flash limiter.
  MotionField(base::ValueNotifier<double>& clock, base::ValueNotifier<Offset>& parallax,
              const base::Clock& wall, const fx::FlashGovernor* flashes = nullptr);
  MotionField(const MotionField&) = delete;
  MotionField& operator=(const MotionField&) = delete;

  void configure(std::optional<LiquidStyle> style, StageQuality quality, bool reduced,
                 std::int64_t seed);
  void sync(const StageModel& model);
  // Stage fractions; none when the pointer left, was released or cancelled.
  void pointer(std::optional<Offset> point, bool down = false);
  void onHit(const StageHit& hit);
  // Moves field time to the clock and eases the levels; painters call it.
  void advance();

  bool lightsOn() const noexcept;
  // 1 at full quality, else 0.62; × 0.7 at calm intensity.
  double strength() const noexcept;
  // Whether the views draw at all (style, quality and motion allow it).
  bool drawable() const noexcept;
  std::int64_t wallMs() const noexcept;

  // The two views repaint on these.
  std::array<base::Subscription, 2> listenUnder(std::function<void()> fn);
  std::array<base::Subscription, 2> listenOver(std::function<void()> fn);
  void dispose();

  const base::ValueNotifier<double>& clock() const noexcept { return clock_; }
  const base::ValueNotifier<Offset>& parallax() const noexcept { return parallax_; }
  const base::ValueNotifier<int>& pokes() const noexcept { return pokes_; }

  std::optional<LiquidStyle> style;
  StageQuality quality = StageQuality::full;
  bool reduced = false;
  std::int64_t seed = 0;
  double now = 0;
  double last = 0;
  bool turnLit = false;
  bool playing = true;
  StageOutcome outcome = StageOutcome::none;
  double turnLevel = 0;
  double turnAt = -10;
  double outcomeLevel = 0;
  double outcomeAt = -10;
  // The pointer while it is over the stage or pressed; the last one stays.
  std::optional<Offset> hover;
  std::optional<Offset> lastPointer;
  double pointerAt = -10;
  std::int64_t pointerWallMs = 0;
  bool down = false;
  std::optional<Offset> pressPoint;
  double pressAt = -10;
  double hoverLevel = 0;
  double pressLevel = 0;
  Offset focus{0.5, 0.5};
  double lastHitAt = -10;
  std::int64_t hitWallMs = 0;

 private:
  base::ValueNotifier<double>& clock_;
  base::ValueNotifier<Offset>& parallax_;
  const base::Clock& wall_;
  const fx::FlashGovernor* flashes_;
  base::ValueNotifier<int> pokes_{0};
  bool disposed_ = false;
};

}  // namespace qv::stage

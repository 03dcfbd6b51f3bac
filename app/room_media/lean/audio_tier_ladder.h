#pragma once
// Picks the audio quality rung of a call once per engine tick: climbs one
// rung after a clean stretch, steps down at once on trouble and backs off
// longer after a climb that failed. No timers: everything happens in update.
#include <cstdint>
#include <optional>
#include <string>

namespace qv::room_media {

enum class AudioRung { standard64, high, studio };

int audioRungLevel(AudioRung rung) noexcept;
// Clamped to 0..2.
AudioRung audioRungOfLevel(int level) noexcept;
// "standard64", "high", "studio"
const char* audioRungName(AudioRung rung) noexcept;
// "Standard", "High", "Studio"
const char* audioRungLabel(AudioRung rung) noexcept;

struct AudioTierInput {
  bool automatic = false;  // the user's preference is "auto"
  bool pairEligible = false;
  AudioRung ceiling = AudioRung::standard64;
  bool studioAllowed = false;
  bool aboveStandardAllowed = false;
  bool directPair = false;
  std::int64_t shed = 0;
  double lossPct = 0;
  bool stressed = false;
};

class AudioTierLadder {
 public:
  static constexpr std::int64_t kCleanMs = 30000;
  static constexpr std::int64_t kMinBackoffMs = 30000;
  static constexpr std::int64_t kMaxBackoffMs = 240000;
  static constexpr std::int64_t kSettleMs = 10000;

  // now: the engine's monotonic clock in milliseconds.
  AudioRung update(std::int64_t now, const AudioTierInput& input);
  std::optional<std::string> holdReason(std::int64_t now, const AudioTierInput& input) const;

  AudioRung rung() const noexcept { return rung_; }
  bool boost() const noexcept { return boost_; }
  // What the last update changed, none when nothing did.
  const std::optional<std::string>& lastMessage() const noexcept { return lastMessage_; }
  std::int64_t backoffMs() const noexcept { return backoff_; }

 private:
  AudioRung rung_ = AudioRung::standard64;
  std::optional<int> ceilingKey_;
  bool boost_ = false;
  std::int64_t cleanSince_ = 0;
  std::int64_t holdUntil_ = 0;
  std::int64_t backoff_ = kMinBackoffMs;
  std::int64_t lastClimb_ = -1000000;
  std::int64_t settleUntil_ = 0;
  int lossTicks_ = 0;
  bool startLow_ = false;
  std::optional<std::string> lastMessage_;
};

}  // namespace qv::room_media

#pragma once
// The two halves of the realtime frame protocol that sit above the link:
// the host queues and acknowledges the guest's inputs and picks full or
// delta snapshots; the guest numbers its inputs, applies snapshots and
// replays what the host has not yet applied. Clock and ticks come from the
// runner, so both halves are pure.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "games_ui/realtime/rt_wire.h"

namespace qv::games::rt {

class RealtimeSim;

using DiagFn = std::function<void(std::string_view key, const std::string& text)>;

inline constexpr std::size_t kHostQueue = 4;
inline constexpr std::size_t kHistory = 64;
inline constexpr int kFullEvery = 60;
inline constexpr int kHashEvery = 60;
inline constexpr int kDeltaReach = 30;
inline constexpr std::size_t kGuestBases = 8;
inline constexpr std::size_t kUnacked = 30;
inline constexpr std::size_t kRecent = 3;
inline constexpr std::size_t kCheckpointTextMax = 1000;

struct Checkpoint {
  std::uint16_t tick = 0;
  std::uint16_t ack = 0;
  std::vector<std::uint8_t> bytes;
  // {"tick", "ack", "d": standard base64}
  nlohmann::ordered_json toJson() const;
};

class HostFrames {
 public:
  struct Queued {
    std::uint16_t seq = 0;
    std::vector<std::uint8_t> bytes;
  };

  explicit HostFrames(DiagFn diag = {}) : diag_(std::move(diag)) {}

  // False for a malformed payload (nothing changes then).
  bool onInputPayload(std::span<const std::uint8_t> payload);
  // The oldest queued input; taking it acknowledges its sequence number.
  std::optional<Queued> takeInput();
  std::size_t queued() const noexcept { return queue_.size(); }
  std::uint16_t inputAck() const noexcept { return inputAck_; }
  std::optional<std::uint16_t> snapshotAck() const noexcept { return snapshotAck_; }

  // The payload for the snapshot at tick, or none when it would exceed 700
  // bytes ("rt.oversize" is written then). The span lives until the next call.
  std::optional<std::span<const std::uint8_t>> buildSnapshot(std::int64_t tick,
                                                             std::span<const std::uint8_t> state,
                                                             bool full = false);
  void requestFull() noexcept { forceFull_ = true; }
  bool fullRequested() const noexcept { return forceFull_; }
  // None when the state is over 700 bytes; asks for a full snapshot next.
  std::optional<Checkpoint> checkpoint(std::int64_t tick, std::span<const std::uint8_t> state);

 private:
  const std::vector<std::uint8_t>* historyAt(std::uint16_t tick) const;
  void remember(std::uint16_t tick, std::span<const std::uint8_t> state);

  DiagFn diag_;
  std::deque<Queued> queue_;
  std::optional<std::uint16_t> lastAccepted_;
  std::optional<std::uint16_t> snapshotAck_;
  std::uint16_t inputAck_ = 0;
  std::deque<std::pair<std::uint16_t, std::vector<std::uint8_t>>> history_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::int64_t lastFullTick_ = 0;
  bool forceFull_ = true;
  std::vector<std::uint8_t> delta_;
  std::vector<std::uint8_t> payload_;
};

class GuestFrames {
 public:
  enum class Outcome { applied, ignored, bad };

  GuestFrames(RealtimeSim& sim, std::string ownId, DiagFn diag = {})
      : sim_(&sim), own_(std::move(ownId)), diag_(std::move(diag)) {}

  // Numbers one tick's input (wrapping after 65535) and keeps it as
  // unacknowledged and recent; the caller predicts with it.
  std::uint16_t addInput(std::vector<std::uint8_t> bytes);
  // The input payload of the recent inputs (only the newest when newestOnly).
  void encodeInputs(bool newestOnly, std::vector<std::uint8_t>& out) const;
  void countPredicted() noexcept { ++ticksSince_; }

  Outcome onSnapshotPayload(std::span<const std::uint8_t> payload);
  // Any failure is ignored (reported as bad or ignored, not thrown).
  Outcome applyCheckpoint(const nlohmann::ordered_json& payload);

  // The last applied tick plus the ticks predicted since.
  std::uint16_t estimatedTick() const noexcept {
    return static_cast<std::uint16_t>(lastApplied_.value_or(0) + ticksSince_);
  }
  std::optional<std::uint16_t> lastApplied() const noexcept { return lastApplied_; }
  std::size_t unacked() const noexcept { return unacked_.size(); }
  std::size_t bases() const noexcept { return bases_.size(); }
  int badFrames() const noexcept { return bad_; }
  int snapshotsApplied() const noexcept { return applied_; }
  void countBad() noexcept { ++bad_; }

 private:
  Outcome applyInner(std::uint16_t tick, std::uint16_t ack, std::span<const std::uint8_t> body,
                     std::optional<std::uint32_t> hash);
  const std::vector<std::uint8_t>* baseAt(std::uint16_t tick) const;

  RealtimeSim* sim_;
  std::string own_;
  DiagFn diag_;
  std::uint16_t seq_ = 0;
  std::deque<InputEntry> unacked_;
  std::deque<InputEntry> recent_;
  std::vector<std::vector<std::uint8_t>> pending_;  // replay scratch
  std::deque<std::pair<std::uint16_t, std::vector<std::uint8_t>>> bases_;
  std::optional<std::uint16_t> lastApplied_;
  int ticksSince_ = 0;
  int bad_ = 0;
  int applied_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace qv::games::rt

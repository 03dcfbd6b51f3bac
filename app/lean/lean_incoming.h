#pragma once
// Received media and tactile items of a lean connection, decoded from the
// library's 88-byte incoming record and its media buffer; the view that
// reads them in place; and the policy that gates remote control input.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "lean/lean_codec_types.h"

namespace qv::lean {

inline constexpr size_t kLeanIncomingRecordSize = 88;
inline constexpr size_t kLeanMediaSize = 1500;

struct IncomingAudio {
  int64_t tick = 0;
  std::vector<uint8_t> opus;
  bool marked = false;
  uint8_t frameMs = 0;
  uint8_t frameClass = 0;
  bool operator==(const IncomingAudio&) const = default;
};
struct IncomingStop {
  int64_t seq = 0;
  bool operator==(const IncomingStop&) const = default;
};
struct IncomingBall {
  int64_t seq = 0;
  TactileBall ball;
  bool operator==(const IncomingBall&) const = default;
};
struct IncomingLevels {
  int64_t seq = 0;
  uint8_t channel = 0;
  std::vector<uint8_t> levels;
  bool operator==(const IncomingLevels&) const = default;
};
struct IncomingStopAck {
  int64_t seq = 0;
  bool operator==(const IncomingStopAck&) const = default;
};
struct IncomingCtrlBin {
  int64_t seq = 0;
  CtrlMode mode = CtrlMode::voice;
  std::vector<CtrlCommand> commands;
  bool operator==(const IncomingCtrlBin&) const = default;
};
struct IncomingReport {
  bool operator==(const IncomingReport&) const = default;
};
struct IncomingDropped {
  DropReason reason = DropReason::malformed;
  bool operator==(const IncomingDropped&) const = default;
};
struct IncomingHandled {
  bool operator==(const IncomingHandled&) const = default;
};
using LeanIncoming =
    std::variant<IncomingAudio, IncomingStop, IncomingBall, IncomingLevels, IncomingStopAck,
                 IncomingCtrlBin, IncomingReport, IncomingDropped, IncomingHandled>;

// A payload length past the media buffer reads as a malformed drop.
LeanIncoming decodeIncoming(std::span<const uint8_t> record, std::span<const uint8_t> media);
LeanIncoming decodeIncomingBytes(std::span<const uint8_t> record, std::span<const uint8_t> payload);

// Remote control input (ball, levels, control commands) is never taken from
// a peer; stops and their acknowledgements pass.
class TactileSafetyPolicy {
 public:
  LeanIncoming filter(LeanIncoming item) const;
  // After an emergency stop (ours or the peer's).
  bool latch() noexcept {
    latched_ = true;
    return true;
  }
  bool latched() const noexcept { return latched_; }

 private:
  bool latched_ = false;
};

enum class LeanIncomingKind { audio, tactile, report, dropped, handled };

// Reads the connection's incoming record and media buffer in place; valid
// only during the callback that receives it.
class LeanIncomingView {
 public:
  LeanIncomingView(const uint8_t* record, const uint8_t* media, const TactileSafetyPolicy& policy)
      : record_(record), media_(media), policy_(&policy) {}

  void setGated(bool gated) noexcept { gated_ = gated; }
  bool gated() const noexcept { return gated_; }
  LeanIncomingKind kind() const noexcept;
  // The first payload-length bytes of the media buffer (empty when the
  // length is past it).
  std::span<const uint8_t> payload() const noexcept;
  int64_t tick() const noexcept;
  bool marked() const noexcept;
  uint8_t frameMs() const noexcept;
  uint8_t frameClass() const noexcept;
  uint8_t tactileKind() const noexcept;
  // True for tactile ball, levels and control items.
  bool isRemoteControl() const noexcept;
  LeanIncoming toIncoming() const;

 private:
  const uint8_t* record_;
  const uint8_t* media_;
  const TactileSafetyPolicy* policy_;
  bool gated_ = false;
};

}  // namespace qv::lean

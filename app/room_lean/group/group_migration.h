// The call's move from the direct peer mesh to a server-forwarded group:
// the size threshold, the waits, the phase and the texts shown to the user;
// and what the call engine publishes about it. Pure rules on a clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"

namespace qv::group {

enum class GroupPhase { mesh, joining, binding, keying, dual, group, unavailable };
std::string toString(GroupPhase phase);

struct LeanGroupStatus {
  GroupPhase phase = GroupPhase::mesh;
  std::string message;
  std::set<std::string> speakers;
  bool operator==(const LeanGroupStatus&) const = default;
};

// RFC 6464 style: bit 7 voiced, bits 0..6 the level from 0 (loudest) to
// 127 (silence).
struct AudioLevel {
  static constexpr uint8_t of(int level, bool voiced) noexcept {
    const int clamped = level < 0 ? 0 : level > 127 ? 127 : level;
    return static_cast<uint8_t>(clamped | (voiced ? 0x80 : 0));
  }
  static constexpr bool voicedIn(uint8_t byte) noexcept { return (byte & 0x80) != 0; }
};

// The level byte of an outgoing frame from its size against the largest
// frame seen lately (Opus frames grow with loudness).
class GroupLevelEstimator {
 public:
  uint8_t estimate(int durationMs, size_t length, bool voiced) noexcept;
  double peak() const noexcept { return peak_; }

 private:
  double peak_ = 1.0;
};

class GroupMigration {
 public:
  static constexpr int kThreshold = 6;
  static constexpr int64_t kPairGraceMs = 3000;
  static constexpr int64_t kRetryMs = 10000;

  explicit GroupMigration(base::Clock& clock) : clock_(clock) {}

  // available: what the forwarder hint said, none when not reported.
  bool shouldJoin(int people, std::optional<bool> available);
  void seatGranted();
  void seatRefused(const std::string& reason);
  void linkBound();
  void keyed();
  // The engine's current peer pairs.
  void update(const std::vector<std::string>& pairIds);
  bool pairWanted(const std::string& participant) const;
  void lost(const std::string& reason);
  void retryNow();
  void restart();
  // The engine saw a participant as a group member (the first time counts).
  void sawMember(const std::string& participant);
  // leftOut: this participant is outside what the mesh links.
  std::string messageFor(bool leftOut) const;

  GroupPhase phase() const noexcept { return phase_; }
  const std::string& message() const noexcept { return message_; }
  int64_t retryAt() const noexcept { return retryAt_; }
  const std::map<std::string, int64_t>& groupSince() const noexcept { return groupSince_; }

 private:
  void becomeUnavailable(const std::string& reason);
  int64_t now() const noexcept { return clock_.monotonicMs(); }

  base::Clock& clock_;
  GroupPhase phase_ = GroupPhase::mesh;
  std::string message_;
  int64_t retryAt_ = 0;
  std::map<std::string, int64_t> groupSince_;
};

}  // namespace qv::group

/*
 * Decides when a call moves from peer links to the group, and estimates the level byte of outgoing
 * frames. The phase runs from mesh through joining, binding and keying to dual, then to group once
 * no pair is wanted. Each event acts only in the phases it belongs to, so late or repeated ones
 * are ignored. A refusal or loss leads to unavailable, from which a timed or explicit retry
 * returns to mesh.
 */
#include "room_lean/group/group_migration.h"

#include <algorithm>
#include <cmath>

namespace qv::group {

std::string toString(GroupPhase phase) {
  switch (phase) {
    case GroupPhase::mesh:
      return "mesh";
    case GroupPhase::joining:
      return "joining";
    case GroupPhase::binding:
      return "binding";
    case GroupPhase::keying:
      return "keying";
    case GroupPhase::dual:
      return "dual";
    case GroupPhase::group:
      return "group";
    case GroupPhase::unavailable:
      return "unavailable";
  }
  return "unknown";
}

uint8_t GroupLevelEstimator::estimate(int durationMs, size_t length, bool voiced) noexcept {
  if (!voiced || length <= 2) return AudioLevel::of(127, false);
  // Scales the size to a 20 ms frame, so 160 bytes over 40 ms count as 80.
  const double size = static_cast<double>(length) * 20.0 / (durationMs > 0 ? durationMs : 20);
  if (size > peak_) {
    peak_ = size;
  } else {
    // The slow decay lets the reference follow a speaker who becomes quieter. It can leave the
    // peak just below the current size, hence the clamp.
    peak_ *= 0.9995;
  }
  const double ratio = std::clamp(size / peak_, 0.0, 1.0);
  // A frame at the peak gives 20, one at half of it gives 50, and the smallest approach 80.
  const int level = static_cast<int>(std::lround((1.0 - ratio) * 60.0 + 20.0));
  return AudioLevel::of(level, true);
}

bool GroupMigration::shouldJoin(int people, std::optional<bool> available) {
  if (people <= kThreshold) return false;
  // The wait is only looked at here, so the phase stays unavailable until a call with more than 6
  // people asks again.
  if (phase_ == GroupPhase::unavailable && now() >= retryAt_) phase_ = GroupPhase::mesh;
  if (phase_ != GroupPhase::mesh) return false;
  // An unreported hint does not equal false, so joining goes ahead.
  if (available == false) {
    becomeUnavailable("The server does not host calls with more than " +
                      std::to_string(kThreshold) + " people.");
    return false;
  }
  phase_ = GroupPhase::joining;
  message_.clear();
  return true;
}

void GroupMigration::seatGranted() {
  if (phase_ == GroupPhase::joining) phase_ = GroupPhase::binding;
}

void GroupMigration::seatRefused(const std::string& reason) {
  if (phase_ == GroupPhase::joining || phase_ == GroupPhase::binding) becomeUnavailable(reason);
}

void GroupMigration::linkBound() {
  if (phase_ == GroupPhase::binding) phase_ = GroupPhase::keying;
}

void GroupMigration::keyed() {
  // Keys may come before the link is reported bound; a later linkBound() then does nothing.
  if (phase_ == GroupPhase::keying || phase_ == GroupPhase::binding) phase_ = GroupPhase::dual;
}

void GroupMigration::update(const std::vector<std::string>& pairIds) {
  if (phase_ != GroupPhase::dual) return;
  // An empty pair list also completes the move.
  if (std::none_of(pairIds.begin(), pairIds.end(),
                   [this](const std::string& id) { return pairWanted(id); })) {
    phase_ = GroupPhase::group;
  }
}

bool GroupMigration::pairWanted(const std::string& participant) const {
  if (phase_ != GroupPhase::dual && phase_ != GroupPhase::group) return true;
  auto it = groupSince_.find(participant);
  // Someone not yet seen in the group keeps the pair. One first seen at 10000 keeps it through
  // 12999 and loses it at 13000.
  return it == groupSince_.end() || now() - it->second < kPairGraceMs;
}

void GroupMigration::lost(const std::string& reason) {
  if (phase_ == GroupPhase::mesh) return;
  groupSince_.clear();
  becomeUnavailable(reason);
}

void GroupMigration::retryNow() {
  if (phase_ == GroupPhase::unavailable) phase_ = GroupPhase::mesh;
}

void GroupMigration::restart() {
  groupSince_.clear();
  message_.clear();
  phase_ = GroupPhase::mesh;
}

void GroupMigration::sawMember(const std::string& participant) {
  // Keeps the first time; overwriting it on each sighting would restart the grace period.
  groupSince_.try_emplace(participant, now());
}

std::string GroupMigration::messageFor(bool leftOut) const {
  if (!leftOut || phase_ != GroupPhase::unavailable) return {};
  return "This call is full: calls above " + std::to_string(kThreshold) +
         " people need the server's group service. " + message_;
}

void GroupMigration::becomeUnavailable(const std::string& reason) {
  phase_ = GroupPhase::unavailable;
  message_ = reason;
  retryAt_ = now() + kRetryMs;
}

}  // namespace qv::group

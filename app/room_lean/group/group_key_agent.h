// The group-key agreement of one client in a forwarder group. It announces
// a fresh X25519 key signed with the device key (hello), learns the others'
// hellos, elects one master (the room's named master, else the smallest
// participant id), and the master makes each new group key and sends it to
// every member wrapped for that member alone. Only the master's keys are
// taken (one that comes early waits, bounded, for its sender to become
// master), so a member cannot move the group to a key of its own. Keys go
// into the keyring;
// superseded epochs are wiped 5 s after they were replaced. Rotations follow
// joins, departures, blocks and a change of master, at most once per
// minimum interval unless forced. Main event loop only.
#pragma once

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "room_lean/group/gk_codec.h"
#include "room_lean/group/group_crypto.h"

namespace qv::lean {
class LeanDeviceKey;
}

namespace qv::group {

class GroupKeyring;
class X25519Key;

struct GroupMember {
  std::string participant;
  uint8_t slot = 0;
  Key32 x{};
  Key32 id{};
};

// Epochs are 8-bit serial numbers: a is newer than b when (a - b) mod 256
// lies in 1..127.
constexpr bool epochNewer(uint8_t a, uint8_t b) noexcept {
  const int d = (a - b) & 0xFF;
  return d >= 1 && d <= 127;
}

class GroupKeyAgent {
 public:
  // True when the device key belongs to a participant of this call.
  using KeyCheck = std::function<bool(std::span<const uint8_t, 32>)>;
  // False (or an exception) when the text could not be sent.
  using SendGk = std::function<QCoro::Task<bool>(std::string participant, std::string text)>;
  // The room's named master; none or empty: elect.
  using MasterFn = std::function<std::optional<std::string>()>;
  using RandomFn = std::function<void(std::span<uint8_t>)>;

  static constexpr char kWrapSalt[] = "hushlantern gk wrap";  // 19 characters
  static constexpr size_t kPendingPerSender = 2;
  static constexpr size_t kPendingSenders = 64;
  static constexpr size_t kPendingKeys = 32;

  struct Config {
    std::string room;
    std::string self;
    uint8_t slot = 0;
    lean::LeanDeviceKey* deviceKey = nullptr;  // outlives the agent
    KeyCheck isAllowedKey;
    SendGk sendGk;
    MasterFn master;
    int64_t minRotationMs = 8000;
    int64_t retireMs = 5000;
    // How long a key from a member that is not (yet) the master waits for
    // it to become master; refused after.
    int64_t holdKeyMs = 10000;
    RandomFn random;  // none: the secure random source
  };

  GroupKeyAgent(Config config, GroupKeyring& keyring, base::Clock& clock,
                base::Scheduler& scheduler);
  ~GroupKeyAgent();
  GroupKeyAgent(const GroupKeyAgent&) = delete;
  GroupKeyAgent& operator=(const GroupKeyAgent&) = delete;

  // Once.
  QCoro::Task<> start(std::vector<std::string> roster);
  QCoro::Task<> onRoster(std::vector<std::string> roster);
  // Every text for which GkCodec::isGk holds.
  QCoro::Task<> onMessage(std::string participant, std::string text);
  QCoro::Task<> include(std::string participant);
  QCoro::Task<> exclude(std::string participant);
  QCoro::Task<> masterChanged();
  // Every 250 ms: retires epochs and runs a held-back rotation.
  QCoro::Task<> tick();
  QCoro::Task<> rotate();

  std::vector<GroupMember> members() const;
  std::string master() const;
  bool isMaster() const { return master() == config_.self; }
  std::optional<uint8_t> slotOf(const std::string& participant) const;
  std::optional<std::string> participantOf(uint8_t slot) const;

  bool started() const noexcept { return started_; }
  std::optional<uint8_t> epoch() const noexcept { return epoch_; }
  std::optional<uint8_t> heardEpoch() const noexcept { return heardEpoch_; }
  bool rotationPending() const noexcept { return rotationPending_; }
  int64_t rejected() const noexcept { return rejected_; }
  int64_t rotations() const noexcept { return rotations_; }
  size_t pendingTextSenders() const noexcept { return pendingTexts_.size(); }
  size_t pendingKeyCount() const noexcept { return pendingKeys_.size(); }
  size_t heldKeyCount() const noexcept { return heldKeys_.size(); }
  const std::set<std::string>& roster() const noexcept { return roster_; }

 private:
  QCoro::Task<> handleHello(std::string participant, GkHello hello);
  QCoro::Task<> handleKey(std::string participant, GkKey key);
  QCoro::Task<bool> sendHello(std::string participant);
  void holdKey(const std::string& participant, GkKey key);
  QCoro::Task<> releaseHeldKeys();
  QCoro::Task<> maybeRotate(bool forced);
  QCoro::Task<std::optional<std::array<uint8_t, 64>>> signBytes(std::vector<uint8_t> bytes);
  QCoro::Task<std::optional<GkKey>> wrap(uint8_t epoch, Key32 groupKey, GroupMember member);
  bool wrapKey(std::span<const uint8_t, 32> shared, uint8_t epoch, uint8_t from, uint8_t to,
               std::span<uint8_t, 32> out) const;
  void install(uint8_t epoch, std::span<const uint8_t, 32> key);
  bool onRoster(const std::string& participant) const { return roster_.count(participant) != 0; }
  void random(std::span<uint8_t> out) const;
  int64_t now() const noexcept { return clock_.monotonicMs(); }

  Config config_;
  GroupKeyring& keyring_;
  base::Clock& clock_;
  base::Scheduler& scheduler_;
  Key32 devicePublic_{};

  std::unique_ptr<X25519Key> x_;
  std::array<uint8_t, 64> helloSig_{};
  std::optional<uint8_t> heardEpoch_;
  std::map<std::string, std::deque<std::string>> pendingTexts_;
  std::deque<std::string> pendingOrder_;  // senders of pendingTexts_, oldest first
  std::map<std::string, GkKey> pendingKeys_;
  struct HeldKey {
    GkKey key;
    int64_t until = 0;
  };
  // Keys from members that were not the master when they came.
  std::map<std::string, HeldKey> heldKeys_;
  std::map<std::string, GroupMember> accepted_;
  std::set<std::string> roster_;
  std::set<std::string> helloSent_;
  std::set<std::string> excluded_;
  std::map<uint8_t, int64_t> retiring_;
  std::optional<uint8_t> epoch_;
  std::optional<int64_t> lastRotation_;
  bool rotationPending_ = false;
  bool starting_ = false;
  bool started_ = false;
  std::optional<std::vector<std::string>> earlyRoster_;
  int64_t rejected_ = 0;
  int64_t rotations_ = 0;

  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::group

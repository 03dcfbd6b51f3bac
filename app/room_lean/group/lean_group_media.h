// The group leg of a call: the link to the forwarder, the keyring and the
// key agent together. Encoded audio from the engine is sealed and sent in
// queue order (at most 8 frames waiting); what arrives is opened in arrival
// order, matched to its sender, checked against blocks and handed to the
// engine's playout in one reused frame record. Also who was heard and who
// speaks, blocks and pins. Main event loop only.
#pragma once

#include <QCoroTask>

#include <array>
#include <cstdint>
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
#include "base/subscription.h"
#include "room_lean/group/group_migration.h"
#include "room_lean/group/lean_group_link.h"
#include "room_media/lean/lean_inbound_frame.h"

namespace qv::app {
class HttpLeanRelayApi;
struct ForwarderHint;
struct GroupSeat;
}  // namespace qv::app

namespace qv::group {

class GroupKeyAgent;
class GroupKeyring;
struct GroupInbound;

// The engine's playout as the group sees it; the call engine fills it.
class GroupPlayback {
 public:
  virtual ~GroupPlayback() = default;
  // The frame's payload is valid only during the call.
  virtual void play(const std::string& participant, const room_media::LeanInboundFrame& frame) = 0;
  // Forget the participant's frame mapping and playback source.
  virtual void gone(const std::string& participant) = 0;
};

// The relay service's group operations as the call engine uses them; the
// HTTP relay client in the product (http_group_relay.h), a scripted one in
// tests on virtual time.
class GroupRelay {
 public:
  virtual ~GroupRelay() = default;
  // None when refused; lastErrorCode then says why.
  virtual QCoro::Task<std::optional<app::GroupSeat>> joinGroup(std::string call) = 0;
  virtual QCoro::Task<bool> leaveGroup(std::int64_t groupId) = 0;
  // The last hint the relay service gave; sends nothing.
  virtual QCoro::Task<std::optional<app::ForwarderHint>> forwarderHint() = 0;
  virtual std::optional<std::string> lastErrorCode() const = 0;
};

// What the code that sets up a call gives the engine so it can use groups.
struct LeanGroupHost {
  std::shared_ptr<GroupRelay> relay;
  LeanGroupLink::Opener openUdp;
  LeanGroupLink::Opener openStream;
};

struct LeanGroupCounters {
  int64_t sent = 0;
  int64_t sendDropped = 0;
  int64_t received = 0;
  int64_t unmatched = 0;
  int64_t noKey = 0;
  int64_t badTag = 0;
  int64_t replay = 0;
  int64_t dropped = 0;
  bool operator==(const LeanGroupCounters&) const = default;
};

class LeanGroupMedia {
 public:
  using IsBlocked = std::function<bool(const std::string& participant)>;

  static constexpr int kMaxInFlight = 8;
  static constexpr int64_t kHeardMs = 1500;
  static constexpr int64_t kSpeakingMs = 1000;

  LeanGroupMedia(std::unique_ptr<GroupKeyAgent> agent, IsBlocked isBlocked,
                 std::unique_ptr<LeanGroupLink> link, std::unique_ptr<GroupPlayback> playback,
                 std::unique_ptr<GroupKeyring> keyring, base::Clock& clock,
                 base::Scheduler& scheduler);
  ~LeanGroupMedia();
  LeanGroupMedia(const LeanGroupMedia&) = delete;
  LeanGroupMedia& operator=(const LeanGroupMedia&) = delete;

  // True when the link bound and the agent started.
  QCoro::Task<bool> start(std::vector<std::string> roster);
  // Once; later calls do nothing.
  QCoro::Task<> stop();
  QCoro::Task<> onRoster(std::vector<std::string> ids);
  QCoro::Task<> onGk(std::string participant, std::string text);
  QCoro::Task<> blockPeer(std::string participant);
  QCoro::Task<> unblockPeer(std::string participant);
  QCoro::Task<> tick();
  QCoro::Task<> masterChanged();

  // True when the frame was queued for sealing.
  bool sendRange(int64_t tick, std::span<const uint8_t> bytes, size_t offset, size_t length,
                 int frameMs, bool voiced);
  bool heard(const std::string& participant) const;
  std::set<std::string> speakers() const;
  bool active() const;
  void pin();

  const LeanGroupCounters& counters() const noexcept { return counters_; }
  bool stopped() const noexcept { return stopped_; }
  GroupKeyAgent& agent() noexcept { return *agent_; }
  GroupKeyring& keyring() noexcept { return *keyring_; }
  LeanGroupLink& link() noexcept { return *link_; }
  int inFlight() const noexcept { return static_cast<int>(queue_.size()); }

 private:
  struct Outgoing {
    int64_t tick = 0;
    std::vector<uint8_t> media;
    uint8_t level = 0;
    bool fortyMs = false;
    bool voiced = false;
  };

  void handle(const GroupInbound& in);
  void drain();
  int64_t now() const noexcept { return clock_.monotonicMs(); }

  // The keyring goes after the agent and the link, which refer to it.
  std::unique_ptr<GroupKeyring> keyring_;
  std::unique_ptr<GroupKeyAgent> agent_;
  IsBlocked isBlocked_;
  std::unique_ptr<LeanGroupLink> link_;
  std::unique_ptr<GroupPlayback> playback_;
  base::Clock& clock_;
  base::Scheduler& scheduler_;

  std::map<std::string, int64_t> lastHeard_;
  std::map<std::string, int64_t> lastSpoke_;
  std::set<std::string> blocked_;
  std::set<std::string> pinned_;  // nothing adds to it yet
  room_media::LeanInboundFrame frame_;
  std::vector<uint8_t> opened_;  // reused for every opened frame
  std::vector<uint8_t> sealed_;  // reused for every sealed frame
  std::vector<Outgoing> queue_;
  std::vector<Outgoing> spare_;  // buffers of sent frames, reused
  base::TimerHandle drainTimer_;
  GroupLevelEstimator level_;
  base::Subscription inboundSub_;
  bool started_ = false;
  bool stopped_ = false;
  LeanGroupCounters counters_;

  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::group

#pragma once
// One realtime session on one side of a call: the host advances the shared
// simulation at 30 ticks a second and sends snapshots; the guest predicts
// its own chef, sends its inputs and replays them over each snapshot. Around
// that it pings, watches for silence, loss and voice trouble, lowers its
// snapshot rate and pauses itself when they persist.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_core/json.h"
#include "games_ui/realtime/rt_protocol.h"

namespace qv::base {
class Clock;
}
namespace qv::feature {
class LinkStatsHub;
}
namespace qv::games {
class RealtimeLink;
}

namespace qv::games {

enum class RealtimeLinkMode { lean, relayed };
enum class RealtimeEnd { lost, abandoned };

class RealtimeSessionRunner {
 public:
  static constexpr std::int64_t kTickUs = 33333;
  static constexpr base::Millis kPoll{8};
  static constexpr int kCatchUp = 5;
  static constexpr int kStaleTicksMax = 5;  // 150 ms of held peer input
  static constexpr std::int64_t kPingMs = 500;
  static constexpr std::int64_t kSuperviseMs = 1000;
  static constexpr std::int64_t kStaleMs = 3000;
  static constexpr std::int64_t kLostMs = 20000;
  static constexpr std::int64_t kAbandonMs = 90000;
  static constexpr double kBadLoss = 0.15;
  static constexpr std::size_t kLossWindow = 5;

  using Bytes = std::vector<std::uint8_t>;
  using InputFn = std::function<Bytes()>;
  using ControlSink = std::function<void(const std::string& op, const Json& members)>;

  struct Params {
    RealtimeLink& link;
    rt::DiagFn diag;
    bool isHost = false;
    feature::LinkStatsHub& stats;
    std::string peerId;
    std::string ownId;
    rt::RealtimeSim& sim;
    base::Scheduler& scheduler;
    const base::Clock& clock;
  };

  explicit RealtimeSessionRunner(Params params);
  ~RealtimeSessionRunner();
  RealtimeSessionRunner(const RealtimeSessionRunner&) = delete;
  RealtimeSessionRunner& operator=(const RealtimeSessionRunner&) = delete;

  // This player's input for the coming tick; empty by default.
  InputFn inputSource;
  // Host: what it applies for the peer where it has no input (empty by
  // default; the cook game's partner can stand in).
  InputFn idleInput;
  ControlSink control;
  std::function<void(RealtimeEnd)> onEnd;
  std::function<void(const Json& result)> onFinish;

  void start();
  void stop();
  void dispose();
  bool started() const noexcept { return poll_.active(); }

  void setPaused(bool paused);
  void setPeerPaused(bool paused, const std::string& why = {});
  // Host only: a function that plays the peer, or none.
  void setPeerCover(InputFn cover);
  void markFinished();
  // Host: the checkpoint the guest's resync asks for, or none.
  std::optional<Json> checkpointJson();
  // Guest: applies a GAME_RT_CTRL "checkpoint" payload; failures are ignored.
  void applyCheckpoint(const Json& payload);

  RealtimeLinkMode mode() const;
  bool relayed() const { return mode() == RealtimeLinkMode::relayed; }
  int renderDelayMs() const { return relayed() ? 150 : 100; }
  int snapshotHz() const;

  bool isHost() const noexcept { return isHost_; }
  // The session it advances (the views reach the game's own state here).
  rt::RealtimeSim& sim() const noexcept { return sim_; }
  bool paused() const noexcept { return paused_; }
  bool peerPaused() const noexcept { return peerPaused_; }
  const std::string& peerWhy() const noexcept { return peerWhy_; }
  bool autoPaused() const noexcept { return autoPaused_; }
  const std::string& autoWhy() const noexcept { return autoWhy_; }
  bool stale() const noexcept { return stale_; }
  bool finished() const noexcept { return finished_; }
  bool degraded() const noexcept { return degraded_; }
  int shedLevel() const noexcept { return shedLevel_; }
  std::int64_t tick() const noexcept { return tick_; }
  int snapshotsApplied() const noexcept { return guest_ ? guest_->snapshotsApplied() : 0; }
  int badFrames() const noexcept { return bad_ + (guest_ ? guest_->badFrames() : 0); }
  bool held() const noexcept { return paused_ || peerPaused_ || autoPaused_; }
  bool halted() const noexcept;
  bool hasPeerCover() const noexcept { return static_cast<bool>(peerCover_); }

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }

 private:
  std::int64_t nowUs() const;
  std::int64_t nowMs() const { return nowUs() / 1000; }
  void poll();
  bool housekeeping();  // false once the session has ended
  void supervise();
  void hostStep();
  void guestStep();
  void sendSnapshot(bool full);
  void onFrame(const Bytes& payload);
  void holdChange();
  void autoPause(const std::string& why);
  void liftAutoPause();
  void end(RealtimeEnd reason);
  void notify();
  void diag(std::string_view key, const std::string& text) const;
  Bytes callInput(const InputFn& fn) const;

  RealtimeLink& link_;
  rt::DiagFn diag_;
  bool isHost_;
  feature::LinkStatsHub& stats_;
  std::string peer_;
  std::string own_;
  rt::RealtimeSim& sim_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  std::unique_ptr<rt::HostFrames> host_;
  std::unique_ptr<rt::GuestFrames> guest_;
  InputFn peerCover_;
  base::TimerHandle poll_;
  base::Subscription frames_;
  base::Broadcast<> changed_;
  bool disposed_ = false;

  bool paused_ = false;
  bool peerPaused_ = false;
  std::string peerWhy_;
  bool autoPaused_ = false;
  std::string autoWhy_;
  bool stale_ = false;
  bool finished_ = false;
  bool degraded_ = false;
  int shedLevel_ = 0;
  std::int64_t tick_ = 0;
  int bad_ = 0;

  std::optional<std::int64_t> startUs_;
  std::int64_t lastPollUs_ = 0;
  std::int64_t accUs_ = 0;
  std::int64_t lastFrameMs_ = 0;
  std::int64_t lastRecv_ = 0;
  std::int64_t nextPingMs_ = 0;
  std::int64_t nextSuperviseMs_ = 0;
  std::int64_t heldSinceMs_ = -1;
  // Host.
  std::optional<Bytes> heldPeerInput_;
  int heldReuse_ = 0;
  int snapshotAcc_ = 0;
  int fullsAfterFinish_ = 0;
  // Guest.
  bool inputPending_ = false;
  std::int64_t lastSnapshotMs_ = 0;
  std::int64_t lastResyncMs_ = -100000;
  Bytes inputBuf_;
  // Supervision.
  std::int64_t supLost_ = 0;
  std::int64_t supRecv_ = 0;
  std::deque<std::pair<std::int64_t, std::int64_t>> lossWindow_;  // lost, received
  int badSeconds_ = 0;
  int goodSeconds_ = 0;
  int pressureSeconds_ = 0;
  int calmSeconds_ = 0;
};

// Process-wide: for a game id, how the cook game's partner plays a seat of a
// runner (runner, player id → input source). Filled by the game; nothing
// here reads it.
using AutopilotDriverFactory =
    std::function<RealtimeSessionRunner::InputFn(RealtimeSessionRunner&, const std::string&)>;
std::map<std::string, AutopilotDriverFactory>& autopilotRealtimeDrivers();

}  // namespace qv::games

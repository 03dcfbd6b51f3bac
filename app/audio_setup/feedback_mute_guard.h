#pragma once
// Watches the voice core's feedback readings every 150 ms while a call or
// another activity is current and the microphone is open (and not at all
// otherwise: a muted microphone sends nothing, so nothing can feed back; the
// tick that sees the activity gone or the microphone muted is the last, and
// activityMayHaveChanged() or onUnmuted() start the ticks again from fresh
// counters) and, when they show real feedback, mutes the
// microphone and shows a banner. A mute on the loudspeaker holds until the
// route leaves the loudspeaker; otherwise the user may unmute, after which
// a single new event within 10 s mutes again.
#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/aec_route_policy.h"
#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"

namespace qv::base {
class Clock;
}

namespace qv::audio_setup {

// The readings the guard acts on; each may be absent.
class FeedbackReadings {
 public:
  virtual ~FeedbackReadings() = default;
  virtual bool loudspeaker() const = 0;
  virtual std::optional<audio::AecStatusReadout> readStatus() const = 0;
  virtual std::optional<audio::SendGateReadout> readSendGate() const = 0;
  virtual std::optional<audio::SelfEchoReadout> readSelfEcho() const = 0;
  // Route changes.
  virtual base::Subscription listen(std::function<void()> onChange) = 0;
};

// Through the echo-canceller route policy, which opens the library at each
// read.
class RoutePolicyReadings final : public FeedbackReadings {
 public:
  explicit RoutePolicyReadings(audio::AecRoutePolicy& policy) : policy_(policy) {}
  bool loudspeaker() const override { return policy_.loudspeaker(); }
  std::optional<audio::AecStatusReadout> readStatus() const override {
    return policy_.readStatus();
  }
  std::optional<audio::SendGateReadout> readSendGate() const override {
    return policy_.readSendGate();
  }
  std::optional<audio::SelfEchoReadout> readSelfEcho() const override {
    return policy_.readSelfEcho();
  }
  base::Subscription listen(std::function<void()> onChange) override {
    return policy_.listen(std::move(onChange));
  }

 private:
  audio::AecRoutePolicy& policy_;
};

class FeedbackMuteGuard {
 public:
  struct Callbacks {
    std::function<bool()> isCallActive;
    std::function<bool()> isMuted;
    std::function<QCoro::Task<void>()> forceMute;
    std::function<QCoro::Task<void>()> forceUnmute;
    std::function<bool()> isUserMuted;
  };
  using DebugSink = std::function<void(std::string_view line)>;

  static constexpr base::Millis kTick{150};
  static constexpr std::int64_t kWindowUs = 4000000;
  static constexpr std::size_t kMaxEventsPerTick = 64;
  static constexpr std::int64_t kHowlUs = 300000;
  static constexpr int kHowlCeilingDb = -12;
  static constexpr double kLoopGain = 0.5;
  static constexpr std::int64_t kWatchAfterUnmuteUs = 10000000;

  // Nothing runs until start. The readings must outlive the guard; debug
  // lines go to standard error unless a sink is given.
  FeedbackMuteGuard(Callbacks callbacks, base::Scheduler& scheduler, const base::Clock& clock,
                    FeedbackReadings& readings, DebugSink debug = {});
  ~FeedbackMuteGuard();
  FeedbackMuteGuard(const FeedbackMuteGuard&) = delete;
  FeedbackMuteGuard& operator=(const FeedbackMuteGuard&) = delete;

  void start();
  // The owner's word that the current activity may have begun or ended:
  // starts the ticks when one is current and the microphone is open.
  void activityMayHaveChanged();
  // One detection step.
  void tick();
  bool ticking() const { return timer_.active(); }
  // For every published audio setup state whose microphone is not muted:
  // the ticks start again.
  void onUnmuted();
  void dismiss();
  void dispose();

  bool showing() const { return showing_; }
  bool mutedByGuard() const { return mutedByGuard_; }
  bool loudspeakerHold() const { return loudspeakerHold_; }
  bool busy() const { return busy_; }
  std::size_t pendingEvents() const { return eventTimes_.size(); }

  // Every change of `showing` (and of what the banner shows with it).
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 private:
  void reset();
  void setShowing(bool showing);
  void notify();
  void onRouteChanged();
  void rereadCounters(bool ducksToo);
  QCoro::Task<void> trigger(std::string reason);
  QCoro::Task<void> clearForHeadset();

  Callbacks callbacks_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  FeedbackReadings& readings_;
  DebugSink debug_;

  bool showing_ = false;
  bool mutedByGuard_ = false;
  bool loudspeakerHold_ = false;
  bool userMutedBefore_ = false;
  bool busy_ = false;
  bool disposed_ = false;
  bool started_ = false;
  std::optional<int> lastGuardEvents_;
  std::optional<int> lastSelfEchoDucks_;
  std::deque<std::int64_t> eventTimes_;  // monotonic microseconds
  std::optional<std::int64_t> howlSince_;
  std::optional<std::int64_t> unmutedAt_;
  base::TimerHandle timer_;
  base::Subscription routeChanges_;
  base::Broadcast<> changed_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::audio_setup

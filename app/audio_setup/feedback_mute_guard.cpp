/*
 * Watches a call for signs of acoustic feedback and mutes the microphone when they add up. A timer
 * runs only while a call is active and unmuted; each tick compares the audio counters with the
 * readings kept from before and collects recent events with their times. Enough evidence starts
 * trigger, which forces the mute and shows the banner. From there either leaving the loudspeaker
 * clears the mute, or an unmute opens a period of closer watching. Both coroutines hold a lifetime
 * token, because the guard may be disposed while they wait.
 */
#include "audio_setup/feedback_mute_guard.h"

#include <cstdio>

#include "base/clock.h"
#include "base/detached_task.h"

namespace qv::audio_setup {

namespace {

// new - old on a 16-bit counter that wraps.
int counterDelta(int newer, int older) {
  // The mask keeps the difference right across the wrap: from 65535 to 2 gives 3. The result is
  // never negative.
  return (newer - older) & 0xFFFF;
}

std::string shortNumber(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

}  // namespace

FeedbackMuteGuard::FeedbackMuteGuard(Callbacks callbacks, base::Scheduler& scheduler,
                                     const base::Clock& clock, FeedbackReadings& readings,
                                     DebugSink debug)
    : callbacks_(std::move(callbacks)),
      scheduler_(scheduler),
      clock_(clock),
      readings_(readings),
      debug_(std::move(debug)) {
  if (!debug_) {
    debug_ = [](std::string_view line) {
      // A string_view need not end in a null character, so the length is passed explicitly.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
}

FeedbackMuteGuard::~FeedbackMuteGuard() = default;

void FeedbackMuteGuard::start() {
  if (disposed_ || started_) return;
  started_ = true;
  routeChanges_ = readings_.listen([this] { onRouteChanged(); });
  activityMayHaveChanged();
}

void FeedbackMuteGuard::activityMayHaveChanged() {
  // A running timer is left alone, so repeated calls do not discard the baselines and a howl being
  // timed.
  if (disposed_ || !started_ || timer_.active() || !callbacks_.isCallActive() ||
      callbacks_.isMuted()) {
    return;
  }
  // What the counters did while nobody watched is not counted; what they do
  // from now on is, from the first tick.
  howlSince_.reset();
  lastGuardEvents_.reset();
  lastSelfEchoDucks_.reset();
  rereadCounters(true);
  timer_ = scheduler_.every(kTick, [this] { tick(); });
}

void FeedbackMuteGuard::dispose() {
  disposed_ = true;
  timer_.cancel();
  routeChanges_.cancel();
  // A coroutine that resumes after this sees a dead token and leaves the members alone.
  alive_.invalidate();
}

void FeedbackMuteGuard::notify() {
  if (!disposed_) changed_.emit();
}

void FeedbackMuteGuard::setShowing(bool showing) {
  if (showing == showing_) return;
  showing_ = showing;
  notify();
}

void FeedbackMuteGuard::dismiss() {
  setShowing(false);
}

void FeedbackMuteGuard::reset() {
  lastGuardEvents_.reset();
  lastSelfEchoDucks_.reset();
  unmutedAt_.reset();
  howlSince_.reset();
  eventTimes_.clear();
  // Read before the flags are cleared, so that listeners are told once, and only if something
  // changed.
  const bool changed = mutedByGuard_ || loudspeakerHold_;
  mutedByGuard_ = false;
  loudspeakerHold_ = false;
  // The microphone stays muted.
  if (showing_) {
    setShowing(false);
  } else if (changed) {
    notify();
  }
}

// A failed reading keeps the old baseline. If there was none, the next tick that gets a reading
// sets it and counts nothing.
void FeedbackMuteGuard::rereadCounters(bool ducksToo) {
  if (const auto status = readings_.readStatus()) lastGuardEvents_ = status->guardEvents;
  if (!ducksToo) return;
  if (const auto echo = readings_.readSelfEcho()) lastSelfEchoDucks_ = echo->ducks;
}

void FeedbackMuteGuard::tick() {
  // While trigger waits for the mute, further ticks must not start a second one.
  if (busy_ || disposed_) return;
  if (!callbacks_.isCallActive()) {
    reset();
    // Nothing to watch until the next activity.
    timer_.cancel();
    return;
  }
  if (callbacks_.isMuted()) {
    // Nothing is sent: events while muted are never counted, and the
    // unmute starts the ticks again.
    timer_.cancel();
    return;
  }
  const std::int64_t now = clock_.monotonicUs();
  const std::optional<audio::AecStatusReadout> status = readings_.readStatus();
  if (!status) return;
  const std::optional<int> previous = lastGuardEvents_;
  // Stored before the later returns, so that each counter step is judged by one tick only.
  lastGuardEvents_ = status->guardEvents;
  if (!previous) return;
  const int delta = counterDelta(status->guardEvents, *previous);

  if (!status->howlActive) {
    howlSince_.reset();
  } else if (!howlSince_) {
    howlSince_ = now;
  }

  const std::optional<audio::SendGateReadout> gate = readings_.readSendGate();
  if (readings_.loudspeaker() && gate && !gate->open) {
    // Nothing is sent, so nothing can feed back.
    eventTimes_.clear();
    howlSince_.reset();
    // Moves the baseline along, so that ducks made behind the closed gate do not count as
    // self-echo once it opens.
    if (const auto echo = readings_.readSelfEcho()) lastSelfEchoDucks_ = echo->ducks;
    return;
  }

  bool selfEcho = false;
  const std::optional<audio::SelfEchoReadout> echo = readings_.readSelfEcho();
  if (echo) {
    const std::optional<int> previousDucks = lastSelfEchoDucks_;
    lastSelfEchoDucks_ = echo->ducks;
    // Needs both a new duck since the last reading and a loop gain above the limit; a first
    // reading has nothing to compare with.
    selfEcho = previousDucks && counterDelta(echo->ducks, *previousDucks) != 0 &&
               echo->loopGain > kLoopGain;
  }
  // A howl alone does not trigger: it only adds weight to events still in the window.
  if (delta == 0 && eventTimes_.empty() && !selfEcho) return;

  // One tick adds one entry per event, so 10 to 13 adds three with the same time. The cap bounds a
  // large jump, such as a counter that restarts: 5 to 0 reads as 65531.
  const std::size_t credited =
      std::min<std::size_t>(static_cast<std::size_t>(delta), kMaxEventsPerTick);
  for (std::size_t i = 0; i < credited; ++i) eventTimes_.push_back(now);
  while (!eventTimes_.empty() && now - eventTimes_.front() > kWindowUs) eventTimes_.pop_front();
  if (eventTimes_.empty() && !selfEcho) return;

  const std::int64_t howlUs = howlSince_ ? now - *howlSince_ : 0;
  const bool howl = howlUs >= kHowlUs || status->ceilingDb <= kHowlCeilingDb;
  const bool recentUnmute = unmutedAt_ && now - *unmutedAt_ <= kWatchAfterUnmuteUs;
  // Two events in the window are enough. A single one needs a howl or a recent unmute beside it,
  // while self-echo suffices without any.
  if (eventTimes_.size() < 2 && !howl && !recentUnmute && !selfEcho) return;

  std::string reason;
  if (selfEcho) reason = "self-echo gain=" + shortNumber(echo->loopGain) + " ";
  reason += std::string("gate=") + (gate ? (gate->open ? "open" : "closed") : "unknown");
  reason += " events=" + std::to_string(eventTimes_.size());
  const std::int64_t windowMs = eventTimes_.empty() ? 0 : (now - eventTimes_.front()) / 1000;
  reason += " window_ms=" + std::to_string(windowMs);
  reason += " level=";
  reason += howl ? "howl-active-" + std::to_string(howlUs / 1000) +
                       "ms ceiling=" + std::to_string(status->ceilingDb)
                 : std::string("low");
  // The evidence is used up, so the same events cannot trigger twice.
  eventTimes_.clear();
  unmutedAt_.reset();
  base::runDetached(trigger(std::move(reason)), "feedback mute");
}

QCoro::Task<void> FeedbackMuteGuard::trigger(std::string reason) {
  const auto alive = alive_.token();
  busy_ = true;
  try {
    // Kept for clearForHeadset, which must not unmute someone who had chosen to be muted.
    userMutedBefore_ = callbacks_.isUserMuted();
    auto muting = callbacks_.forceMute();
    co_await std::move(muting);
    if (alive) {
      mutedByGuard_ = true;
      loudspeakerHold_ = readings_.loudspeaker();
      debug_("feedback.mute trigger " + reason +
             " loudspeaker=" + (loudspeakerHold_ ? "true" : "false"));
      if (showing_) {
        notify();
      } else {
        setShowing(true);
      }
    }
  } catch (...) {
    // Left unmuted and without banner.
  }
  // Also reached after a failed mute, so that later ticks can try again.
  if (alive) busy_ = false;
}

void FeedbackMuteGuard::onRouteChanged() {
  if (disposed_ || !loudspeakerHold_ || readings_.loudspeaker()) return;
  base::runDetached(clearForHeadset(), "feedback headset clear");
}

QCoro::Task<void> FeedbackMuteGuard::clearForHeadset() {
  const auto alive = alive_.token();
  // Cleared before the wait, so another route change meanwhile does not start a second clearing.
  loudspeakerHold_ = false;
  mutedByGuard_ = false;
  debug_("feedback.mute cleared headset");
  if (showing_) {
    setShowing(false);
  } else {
    notify();
  }
  eventTimes_.clear();
  unmutedAt_.reset();
  // If the unmute fails, the microphone stays muted although the banner is gone.
  if (!userMutedBefore_ && callbacks_.isCallActive()) {
    try {
      auto unmuting = callbacks_.forceUnmute();
      co_await std::move(unmuting);
    } catch (...) {
    }
    if (!alive) co_return;
  }
  // Older events are not counted again.
  rereadCounters(false);
}

void FeedbackMuteGuard::onUnmuted() {
  if (disposed_) return;
  // Comes first because any unmute has to restart the ticks, even one that the guard did not
  // cause.
  activityMayHaveChanged();
  // During a loudspeaker hold the banner and the flags stay until the route changes or the call
  // ends.
  if (loudspeakerHold_ || (!mutedByGuard_ && !showing_)) return;
  mutedByGuard_ = false;
  // Starts the period in which a single new event is enough to mute again.
  unmutedAt_ = clock_.monotonicUs();
  eventTimes_.clear();
  rereadCounters(true);
  if (showing_) {
    setShowing(false);
  } else {
    notify();
  }
}

}  // namespace qv::audio_setup

/*
 * Ends HLS listening that nobody seems to follow. Snapshots are reduced to idle, playing or
 * paused, and only a change between these starts or stops timers. A long pause shuts down
 * directly; long playing first raises a prompt, and leaving it unanswered shuts down. Both ways
 * end in shutDown(), which also serves disconnectNow().
 */
#include "listening/listening_inactivity_policy.h"

#include <utility>

#include "base/detached_task.h"

namespace qv::listening {

ListeningInactivityPolicy::ListeningInactivityPolicy(Shutdown shutdown,
                                                     ListeningSnapshotSource& service,
                                                     base::Scheduler& scheduler)
    : shutdown_(std::move(shutdown)), scheduler_(scheduler) {
  snapshots_ = service.subscribeChanges([this](const ListeningSnapshot& s) { apply(s); });
  // Takes in the present state too, as playback may already be running before the first change
  // arrives.
  apply(service.snapshot());
}

ListeningInactivityPolicy::~ListeningInactivityPolicy() {
  dispose();
}

void ListeningInactivityPolicy::apply(const ListeningSnapshot& snapshot) {
  if (disposed_) return;
  Activity next = Activity::idle;
  if (snapshot.mode == ListeningMode::hls) {
    if (snapshot.phase == PlaybackPhase::paused) {
      next = Activity::paused;
    } else if (snapshot.phase == PlaybackPhase::live || snapshot.phase == PlaybackPhase::rewound) {
      next = Activity::playing;
    } else {
      // Other HLS phases keep the former activity, so a passing interruption does not restart the
      // play limit.
      next = activity_;
    }
  }
  // Repeated snapshots of the same activity must not start the running limit afresh.
  if (next == activity_) return;
  activity_ = next;
  switch (next) {
    case Activity::paused:
      playTimer_.cancel();
      pauseTimer_ =
          scheduler_.after(kPauseLimit, [this] { shutDownDetached(kPausedShutdownMessage); });
      break;
    case Activity::playing:
      pauseTimer_.cancel();
      // With a prompt open, the answer timer is already counting, so no new play limit starts.
      if (!state_.prompt) startPlayTimer();
      break;
    case Activity::idle:
      cancelTimers();
      if (state_.prompt) emit({false, state_.message});
      break;
  }
}

void ListeningInactivityPolicy::startPlayTimer() {
  playTimer_ = scheduler_.after(kPlayLimit, [this] { promptNow(); });
}

void ListeningInactivityPolicy::promptNow() {
  emit({true, std::nullopt});
  answerTimer_ =
      scheduler_.after(kAnswerLimit, [this] { shutDownDetached(kUnansweredShutdownMessage); });
}

// Does not answer an open prompt; that takes confirmStillListening().
void ListeningInactivityPolicy::userInteraction() {
  if (disposed_ || activity_ != Activity::playing || state_.prompt) return;
  startPlayTimer();
}

void ListeningInactivityPolicy::confirmStillListening() {
  if (disposed_) return;
  answerTimer_.cancel();
  emit({false, std::nullopt});
  if (activity_ == Activity::playing) startPlayTimer();
}

// Gives no message, and lets the caller wait for the shutdown and see its failure.
QCoro::Task<> ListeningInactivityPolicy::disconnectNow() {
  auto stopping = shutDown(std::nullopt);
  co_await std::move(stopping);
}

void ListeningInactivityPolicy::shutDownDetached(const char* message) {
  base::runDetached(shutDown(std::string(message)), "listening inactivity shutdown");
}

QCoro::Task<> ListeningInactivityPolicy::shutDown(std::optional<std::string> message) {
  if (disposed_) co_return;
  cancelTimers();
  // Makes the next playing snapshot count as a change, so that it starts a new play limit.
  activity_ = Activity::idle;
  emit({false, std::move(message)});
  auto stopping = shutdown_();
  co_await std::move(stopping);
}

void ListeningInactivityPolicy::cancelTimers() {
  pauseTimer_.cancel();
  playTimer_.cancel();
  answerTimer_.cancel();
}

void ListeningInactivityPolicy::dispose() {
  if (disposed_) return;
  disposed_ = true;
  cancelTimers();
  snapshots_ = {};
}

void ListeningInactivityPolicy::emit(ListeningInactivityState next) {
  if (disposed_) return;
  // Stored before the emit, so a listener that reads the state sees the new one.
  state_ = std::move(next);
  changes_.emit(state_);
}

}  // namespace qv::listening

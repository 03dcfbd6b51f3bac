#pragma once
// Stops HLS listening that stayed paused for half an hour, and asks a
// listener who has not touched the application for three hours whether they
// are still there, disconnecting when nobody answers within half an hour.
// Main loop only.
#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "listening/listening_snapshot.h"

namespace qv::listening {

inline constexpr char kPausedShutdownMessage[] =
    "Playback paused over 30 minutes. Stream automatically shut down to save resources.";
inline constexpr char kUnansweredShutdownMessage[] =
    "Inactivity timeout: Disconnected after 30-minute unanswered prompt.";

struct ListeningInactivityState {
  bool prompt = false;                 // the still-listening question is to be shown
  std::optional<std::string> message;  // why listening was stopped
  bool operator==(const ListeningInactivityState&) const = default;
};

class ListeningInactivityPolicy {
 public:
  static constexpr base::Millis kPauseLimit{1'800'000};
  static constexpr base::Millis kPlayLimit{10'800'000};
  static constexpr base::Millis kAnswerLimit{1'800'000};
  using Shutdown = std::function<QCoro::Task<>()>;

  ListeningInactivityPolicy(Shutdown shutdown, ListeningSnapshotSource& service,
                            base::Scheduler& scheduler);
  ~ListeningInactivityPolicy();

  base::Broadcast<ListeningInactivityState>& changes() { return changes_; }
  const ListeningInactivityState& state() const { return state_; }

  void userInteraction();
  void confirmStillListening();
  QCoro::Task<> disconnectNow();
  void dispose();

 private:
  enum class Activity { idle, playing, paused };
  void apply(const ListeningSnapshot& snapshot);
  void startPlayTimer();
  void promptNow();
  QCoro::Task<> shutDown(std::optional<std::string> message);
  void shutDownDetached(const char* message);
  void cancelTimers();
  void emit(ListeningInactivityState next);

  Shutdown shutdown_;
  base::Scheduler& scheduler_;
  Activity activity_ = Activity::idle;
  base::TimerHandle pauseTimer_;
  base::TimerHandle playTimer_;
  base::TimerHandle answerTimer_;
  ListeningInactivityState state_;
  base::Broadcast<ListeningInactivityState> changes_;
  base::Subscription snapshots_;
  bool disposed_ = false;
};

}  // namespace qv::listening

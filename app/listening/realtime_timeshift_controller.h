#pragma once
// The room timeshift on the application side: creates the media library's
// delay line, hooks it into the audio plug-in's playout, queues the user's
// commands and polls the status every 100 ms from a command (or the enable)
// until the playout is live and playing again: live, nothing it shows
// moves. Always unhooks before it destroys the delay line. Main loop only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "listening/listening_snapshot.h"
#include "listening/realtime_timeshift_native.h"
#include "listening/realtime_timeshift_status.h"

namespace qv::listening {

class RealtimeTimeshiftController final : public ListeningSnapshotSource {
 public:
  static constexpr base::Millis kPollPeriod{100};

  RealtimeTimeshiftController(std::unique_ptr<RealtimeTimeshiftNative> native,
                              base::Scheduler& scheduler);
  ~RealtimeTimeshiftController() override;

  // window: the DVR window choice's length; below 1 s asks for 60 s.
  bool enable(std::chrono::seconds window);
  void disable();
  // Hooks the existing delay line again (after an audio engine restart).
  bool reattach();
  void refresh();

  void play();
  void pause();
  void togglePlayPause();
  void goLive();
  // seconds from the start of the buffer.
  void scrubTo(double position);

  // A hooked delay line whose status says enabled.
  bool inUse() const { return commandsAllowed() && status_.enabled; }
  const RealtimeTimeshiftStatus& status() const { return status_; }
  bool polling() const { return refreshTimer_.active(); }
  base::Broadcast<RealtimeTimeshiftStatus>& statuses() { return statuses_; }
  ListeningSnapshot snapshot() const override { return snapshotFor(status_); }
  base::Broadcast<ListeningSnapshot>& changes() { return changes_; }
  base::Subscription subscribeChanges(std::function<void(const ListeningSnapshot&)> fn) override {
    return changes_.subscribe(std::move(fn));
  }

  void dispose();

  static ListeningSnapshot snapshotFor(const RealtimeTimeshiftStatus& status);

 private:
  bool attach();
  // Polls the status (reading it now) until it is live and playing.
  void follow();
  // Reads the status now unless it is being polled.
  void freshen();
  void publish(const RealtimeTimeshiftStatus& status);
  bool commandsAllowed() const { return handle_ != 0 && hooked_; }
  void markPending() { pendingCommandAt_ = lastRenderCount_; }

  std::unique_ptr<RealtimeTimeshiftNative> native_;
  base::Scheduler& scheduler_;
  base::Broadcast<ListeningSnapshot> changes_;
  base::Broadcast<RealtimeTimeshiftStatus> statuses_;
  base::TimerHandle refreshTimer_;
  uint64_t handle_ = 0;
  bool hooked_ = false;
  uint64_t lastRenderCount_ = 0;
  std::optional<uint64_t> pendingCommandAt_;
  RealtimeTimeshiftStatus status_;
  bool closed_ = false;
};

}  // namespace qv::listening

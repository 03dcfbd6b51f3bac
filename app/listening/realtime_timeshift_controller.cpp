/*
 * Drives the native delay line behind realtime listening and reports its state as a status and as
 * a listening snapshot. enable() creates the line, hooks it to the playout and starts polling.
 * Commands publish the state they expect, send the native call and poll again; refresh() later
 * replaces the expectation with measured values. Polling stops by itself while playback is live,
 * so commands freshen the status first.
 */
#include "listening/realtime_timeshift_controller.h"

#include <algorithm>
#include <cmath>

namespace qv::listening {

RealtimeTimeshiftController::RealtimeTimeshiftController(
    std::unique_ptr<RealtimeTimeshiftNative> native, base::Scheduler& scheduler)
    : native_(std::move(native)), scheduler_(scheduler) {}

RealtimeTimeshiftController::~RealtimeTimeshiftController() {
  dispose();
}

ListeningSnapshot RealtimeTimeshiftController::snapshotFor(const RealtimeTimeshiftStatus& s) {
  ListeningSnapshot snap;
  snap.mode = ListeningMode::realtime;
  if (!s.enabled || !s.recorded) {
    snap.phase = PlaybackPhase::live;
  } else {
    snap.phase = s.playing ? PlaybackPhase::rewound : PlaybackPhase::paused;
  }
  snap.telemetry.dvrSeconds = s.bufferedSeconds;
  snap.telemetry.playoutSeconds = s.positionSeconds;
  snap.telemetry.liveEdgeSeconds = s.scrubWindow();
  snap.telemetry.behindLiveSeconds = s.behindLiveSeconds;
  snap.voiceOutputActive = true;
  return snap;
}

// The status is stored even after closing; only the announcements stop.
void RealtimeTimeshiftController::publish(const RealtimeTimeshiftStatus& status) {
  status_ = status;
  if (closed_) return;
  statuses_.emit(status);
  changes_.emit(snapshotFor(status));
}

// hooked_ follows the latest attempt, so a failed attach also clears an earlier success. A zero
// token is never passed on, since attachHook(0) is the call that detaches.
bool RealtimeTimeshiftController::attach() {
  const uint64_t token = native_->token(handle_);
  hooked_ = token != 0 && native_->attachHook(token);
  return hooked_;
}

// When the line already exists and is hooked, this returns true and the new window is not applied.
// An existing line without a hook is kept and only attached again.
bool RealtimeTimeshiftController::enable(std::chrono::seconds window) {
  if (handle_ != 0 && hooked_) return true;
  if (!native_->supported()) return false;
  if (handle_ == 0) {
    // Anything below one second becomes 60; 300 stays 300, and values beyond 32 bits are capped
    // before the cast.
    const int64_t seconds = window.count() < 1 ? 60 : window.count();
    handle_ = native_->create(static_cast<uint32_t>(std::min<int64_t>(seconds, UINT32_MAX)));
    if (handle_ == 0) return false;
  }
  if (!attach()) {
    native_->destroy(handle_);
    handle_ = 0;
    return false;
  }
  publish(RealtimeTimeshiftStatus::enabledStarting());
  follow();
  return true;
}

// Unlike enable(), a failed attach keeps the line, so what it has buffered survives for another
// try.
bool RealtimeTimeshiftController::reattach() {
  if (handle_ == 0) return false;
  if (!attach()) return false;
  follow();
  return true;
}

void RealtimeTimeshiftController::follow() {
  if (!refreshTimer_.active()) refreshTimer_ = scheduler_.every(kPollPeriod, [this] { refresh(); });
  refresh();
}

void RealtimeTimeshiftController::freshen() {
  // Not polled, the status is as old as the last command.
  if (!refreshTimer_.active()) refresh();
}

void RealtimeTimeshiftController::disable() {
  refreshTimer_.cancel();
  // The plug-in's playout must let go of the delay line before it goes.
  if (hooked_) native_->attachHook(0);
  hooked_ = false;
  if (handle_ != 0) {
    native_->destroy(handle_);
    handle_ = 0;
  }
  // The next line must not wait for a render count that belonged to this one.
  pendingCommandAt_.reset();
  publish(RealtimeTimeshiftStatus::disabled());
}

void RealtimeTimeshiftController::refresh() {
  if (handle_ == 0) return;
  const auto raw = native_->status(handle_);
  if (!raw) return;
  lastRenderCount_ = raw->renderCount;
  // A status rendered before the command took effect would undo the expected one on display. With
  // the command marked at count 100, counts 100 and 101 are skipped and 102 is accepted.
  if (pendingCommandAt_ && raw->renderCount < *pendingCommandAt_ + 2) return;
  pendingCommandAt_.reset();
  // A rate of 0 would divide by zero, so 48000 stands in.
  const double rate = raw->sampleRate == 0 ? 48000.0 : static_cast<double>(raw->sampleRate);
  RealtimeTimeshiftStatus s;
  s.enabled = true;
  s.playing = raw->playing;
  s.recorded = raw->shifted;
  // Positions count from the oldest sample kept. At 48000 Hz with oldest 0, play 240000 and live
  // 480000, 10 s are buffered, the position is 5 s and, when shifted, the lag is 5 s.
  s.bufferedSeconds = static_cast<double>(raw->liveSample - raw->oldestSample) / rate;
  s.positionSeconds = static_cast<double>(raw->playSample - raw->oldestSample) / rate;
  s.behindLiveSeconds = s.recorded && raw->liveSample > raw->playSample
                            ? static_cast<double>(raw->liveSample - raw->playSample) / rate
                            : 0.0;
  publish(s);
  // Live and playing, nothing shown moves (the seek row shows only while
  // shifted) until a command, which follows again.
  if (s.playing && !s.recorded) refreshTimer_.cancel();
}

void RealtimeTimeshiftController::play() {
  if (!commandsAllowed()) return;
  freshen();
  // recorded stays as it was, so play after a pause resumes behind live instead of jumping to the
  // edge.
  RealtimeTimeshiftStatus s = status_;
  s.playing = true;
  publish(s);
  markPending();
  native_->play(handle_);
  follow();
}

void RealtimeTimeshiftController::pause() {
  if (!commandsAllowed()) return;
  freshen();
  RealtimeTimeshiftStatus s = status_;
  s.playing = false;
  // Pausing at the live edge already starts a lag; without this flag snapshotFor() would show live
  // instead of paused.
  s.recorded = true;
  publish(s);
  markPending();
  native_->pause(handle_);
  follow();
}

void RealtimeTimeshiftController::togglePlayPause() {
  // Commands update status_ before the native call, so a second toggle need not wait for a poll.
  if (status_.playing) {
    pause();
  } else {
    play();
  }
}

void RealtimeTimeshiftController::goLive() {
  if (!commandsAllowed()) return;
  freshen();
  RealtimeTimeshiftStatus s = status_;
  s.playing = true;
  s.recorded = false;
  s.behindLiveSeconds = 0;
  publish(s);
  markPending();
  native_->jumpToLive(handle_);
  follow();
}

void RealtimeTimeshiftController::scrubTo(double position) {
  if (!commandsAllowed()) return;
  freshen();
  const double window = status_.scrubWindow();
  // The last tenth snaps to live: in a 100 s window 90 and above go live, while 40 seeks to 40000
  // ms and shows 60 s behind. An empty window always goes live.
  if (position >= 0.9 * window) {
    goLive();
    return;
  }
  position = std::max(0.0, position);
  RealtimeTimeshiftStatus s = status_;
  s.recorded = true;
  s.positionSeconds = position;
  s.behindLiveSeconds = std::max(0.0, window - position);
  publish(s);
  markPending();
  native_->seekToMs(handle_, std::llround(position * 1000.0));
  follow();
}

void RealtimeTimeshiftController::dispose() {
  if (closed_) return;
  // Runs before closed_ is set, so listeners still hear the disabled status. A second call does
  // nothing, which lets the destructor call it again.
  disable();
  closed_ = true;
}

}  // namespace qv::listening

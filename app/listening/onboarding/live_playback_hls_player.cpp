/*
 * Plays an onboarded session through the shared playback service. Both start methods obtain a
 * source, start HLS and then record the playlist, window and starting point; the stop and the
 * token restart rely on that record. The restart fetches a fresh source for the same playlist and
 * returns the listener to the live edge or to about the same distance behind it. Seeks are
 * preceded by a bounded wait for buffered audio. The service is held by reference and must outlive
 * this object.
 */
#include "listening/onboarding/live_playback_hls_player.h"

#include <cmath>
#include <utility>

#include "base/completer.h"
#include "listening/playback/live_playback_service.h"

namespace qv::listening {

LivePlaybackHlsPlayer::LivePlaybackHlsPlayer(LivePlaybackService& service, SourceFn source,
                                             SourceFn freshSource, StartCallback onStarted,
                                             base::Scheduler& scheduler, base::Millis bufferWait)
    : service_(service),
      source_(std::move(source)),
      freshSource_(std::move(freshSource)),
      onStarted_(std::move(onStarted)),
      scheduler_(scheduler),
      bufferWait_(bufferWait) {}

QCoro::Task<> LivePlaybackHlsPlayer::startLive(std::string playlistUrl) {
  const auto alive = guard_.token();
  auto sourcing = source_(playlistUrl, DvrWindowOption::minutes30);
  HlsSource source = co_await std::move(sourcing);
  if (!alive) co_return;
  auto starting = service_.startHls(std::move(source));
  co_await std::move(starting);
  if (!alive) co_return;
  // Recorded only once the service has started, so a throw above leaves the earlier record as it
  // was.
  running_ = true;
  playlist_ = std::move(playlistUrl);
  window_ = DvrWindowOption::minutes30;
  fromBeginning_ = false;
  auto toLive = service_.returnToLive();
  co_await std::move(toLive);
  if (alive && onStarted_) onStarted_(false);
}

QCoro::Task<> LivePlaybackHlsPlayer::startFromBeginning(
    std::string playlistUrl, std::optional<std::chrono::microseconds> offset) {
  const auto alive = guard_.token();
  auto sourcing = source_(playlistUrl, DvrWindowOption::hours12);
  HlsSource source = co_await std::move(sourcing);
  if (!alive) co_return;
  auto starting = service_.startHls(std::move(source));
  co_await std::move(starting);
  if (!alive) co_return;
  running_ = true;
  playlist_ = std::move(playlistUrl);
  window_ = DvrWindowOption::hours12;
  fromBeginning_ = true;
  // The offset is a distance back from the live edge: an archive of 40 minutes seeks 40 minutes
  // behind live, which is its beginning. An empty or zero offset skips both the wait and the seek.
  if (offset && offset->count() > 0) {
    auto buffering = waitForBuffer();
    co_await std::move(buffering);
    if (!alive) co_return;
    auto seeking = service_.seekBehindLive(*offset);
    co_await std::move(seeking);
  }
  if (alive && onStarted_) onStarted_(true);
}

QCoro::Task<> LivePlaybackHlsPlayer::stop() {
  if (!running_) co_return;
  // Cleared before the await, so a second call returns at once and a restart waiting for its
  // source gives up.
  running_ = false;
  playlist_.reset();
  // The service may have moved on to another mode since, and that playback is not this player's to
  // stop.
  if (service_.snapshot().mode == ListeningMode::hls) {
    auto stopping = service_.stop();
    co_await std::move(stopping);
  }
}

QCoro::Task<std::optional<HlsSource>> LivePlaybackHlsPlayer::currentSource() {
  if (!playlist_) co_return std::nullopt;
  auto sourcing = freshSource_(*playlist_, window_);
  co_return co_await std::move(sourcing);
}

QCoro::Task<> LivePlaybackHlsPlayer::restartWithFreshToken() {
  const auto alive = guard_.token();
  auto sourcing = currentSource();
  std::optional<HlsSource> source = co_await std::move(sourcing);
  // Listening stopped (or the player did) while the fresh source was fetched:
  // a restart now would start playback nobody wants.
  if (!alive || !source || !running_ || service_.snapshot().mode != ListeningMode::hls) {
    co_return;
  }
  // Read before the restart, while the telemetry still describes the old playback.
  const double behind = service_.snapshot().telemetry.behindLiveSeconds;
  auto starting = service_.startHls(std::move(*source));
  co_await std::move(starting);
  if (!alive) co_return;
  if (!fromBeginning_) {
    auto toLive = service_.returnToLive();
    co_await std::move(toLive);
  } else if (behind > 3) {
    auto buffering = waitForBuffer();
    co_await std::move(buffering);
    if (!alive) co_return;
    // Rounded to whole seconds: 125.4 s behind seeks to 125 s. At 3 s or less no seek is made.
    auto seeking = service_.seekBehindLive(std::chrono::seconds(std::llround(behind)));
    co_await std::move(seeking);
  }
}

// Ends when buffered audio appears or when bufferWait_ runs out, whichever is first. The outcome
// is not passed on, so callers seek in both cases.
QCoro::Task<> LivePlaybackHlsPlayer::waitForBuffer() {
  // The subscription reports only later changes, so audio that is already buffered has to be
  // noticed here.
  if (service_.snapshot().telemetry.dvrSeconds > 0) co_return;
  base::Completer<bool> ready(scheduler_);
  base::Subscription changes =
      service_.subscribeChanges([ready](const ListeningSnapshot& s) mutable {
        if (s.telemetry.dvrSeconds > 0) ready.complete(true);
      });
  // The timer and the subscription are locals of the coroutine and last just as long as the wait.
  base::TimerHandle limit =
      scheduler_.after(bufferWait_, [ready]() mutable { ready.complete(false); });
  auto waiting = ready.operator co_await();
  co_await waiting;
}

}  // namespace qv::listening

/*
 * Follows a room's full state and, while no live slot is free, plays the room's livestream by HLS.
 * Session snapshots enter through syncLiveFull, which passes them to a fallback object built at
 * first need. That object is handed resolve, start, stop and a slot retry to call, and its phase
 * changes rewrite the screen's banner and status. The playlist address stored by resolve is the
 * one the refresher armed in start asks for again.
 */
#include "main/wiring/live_full_wiring.h"

#include <stdexcept>

#include "base/detached_task.h"
#include "base/scheduler.h"

namespace qv::app {

using listening::LiveFullPhase;

std::optional<std::string> liveFullText(LiveFullPhase phase) {
  switch (phase) {
    case LiveFullPhase::roomFull:
      return std::string(kRoomFullText);
    case LiveFullPhase::hlsFallback:
      return std::string(kLiveFullHlsText);
    case LiveFullPhase::live:
      break;
  }
  // Reached by live and by a value with no case, so both mean no text.
  return std::nullopt;
}

LiveFullWiring::LiveFullWiring(Context context) : context_(std::move(context)) {}

LiveFullWiring::~LiveFullWiring() {
  dispose();
}

void LiveFullWiring::dispose() {
  if (fallback_) fallback_->dispose();
}

void LiveFullWiring::syncLiveFull(const room_media::SessionSnapshot& snapshot) {
  if (snapshot.liveFull) {
    // Detached, so this returns before the work ends. A snapshot that isn't full never builds the
    // fallback, and resets it only when its phase has left live.
    base::runDetached(ensureLiveFull().onLiveFull(*snapshot.liveFull), "live full");
  } else if (fallback_ && fallback_->phase() != LiveFullPhase::live) {
    base::runDetached(fallback_->reset(), "live full reset");
  }
}

listening::LiveFullFallback& LiveFullWiring::ensureLiveFull() {
  if (fallback_) return *fallback_;
  auto alive = guard_.token();
  fallback_ = std::make_unique<listening::LiveFullFallback>(
      [this](std::string url) { return resolve(std::move(url)); },
      [this](listening::HlsSource source) { return start(std::move(source)); },
      [this] { return stop(); },
      [this]() -> QCoro::Task<bool> {
        // Without a retry function the answer is false, as for a retry that got no slot.
        if (!context_.retrySlot) co_return false;
        QCoro::Task<bool> retrying = context_.retrySlot();
        co_return co_await std::move(retrying);
      },
      [this, alive](LiveFullPhase) {
        // The token goes first: once it has expired, context_ must not be read.
        if (!alive || !context_.mounted()) return;
        context_.setState(withLiveFullBanner(context_.state()));
      },
      context_.scheduler);
  return *fallback_;
}

std::optional<std::string> LiveFullWiring::bannerText() const {
  if (!fallback_) return std::nullopt;
  return liveFullText(fallback_->phase());
}

shell::ShellState LiveFullWiring::withLiveFullBanner(const shell::ShellState& state) const {
  shell::ShellState::Changes changes;
  if (const auto text = bannerText()) {
    changes.banner = *text;
    changes.statusText = *text;
  } else {
    changes.clearBanner = true;
    changes.statusText = "";
  }
  return state.copyWith(changes);
}

QCoro::Task<listening::HlsSource> LiveFullWiring::resolve(std::string playlistUrl) {
  if (!context_.fromPlaylist) throw std::runtime_error(kLiveFullHlsNotConfigured);
  // Copied before the move below empties the argument.
  playlistUrl_ = playlistUrl;
  QCoro::Task<listening::HlsSource> asking = context_.fromPlaylist(std::move(playlistUrl));
  co_return co_await std::move(asking);
}

QCoro::Task<> LiveFullWiring::start(listening::HlsSource source) {
  if (context_.listeningUnavailable() || !context_.startHls) {
    throw std::runtime_error(kLiveFullHlsUnavailable);
  }
  auto alive = guard_.token();
  QCoro::Task<> starting = context_.startHls(source);
  co_await std::move(starting);
  // The wiring may be gone after the wait; the token lives in the coroutine's frame, so it can
  // still be read. If startHls throws, nothing below is switched on.
  if (!alive) co_return;
  if (context_.setRecoveryEnabled) context_.setRecoveryEnabled(true);
  if (context_.setHlsIdentity) context_.setHlsIdentity(source);
  if (context_.armHlsRefresher) {
    // Asks the discovery again for the same playlist; none once either is gone.
    context_.armHlsRefresher([this, alive]() -> QCoro::Task<std::optional<listening::HlsSource>> {
      if (!alive || !context_.fromPlaylist || !playlistUrl_) co_return std::nullopt;
      QCoro::Task<listening::HlsSource> asking = context_.fromPlaylist(*playlistUrl_);
      listening::HlsSource again = co_await std::move(asking);
      co_return again;
    });
  }
}

QCoro::Task<> LiveFullWiring::stop() {
  // Refresher and recovery go off before the wait, so neither is still on while playback is being
  // stopped. Nothing after the wait touches the wiring, so no token is needed.
  if (context_.stopHlsRefresher) context_.stopHlsRefresher();
  if (context_.setRecoveryEnabled) context_.setRecoveryEnabled(false);
  if (context_.setHlsIdentity) context_.setHlsIdentity(std::nullopt);
  if (context_.playsHls() && context_.stopListening) {
    QCoro::Task<> stopping = context_.stopListening();
    co_await std::move(stopping);
  }
}

}  // namespace qv::app

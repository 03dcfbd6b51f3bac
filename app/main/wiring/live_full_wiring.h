#pragma once
// The composition root's live-full wiring: a live room that is full for
// real-time audio is heard over its HLS stream a few seconds behind live
// (or shown as full), with a slot asked for every 30 s. Feeds the session's
// notices to the fallback, gives it the listening operations and shows its
// phase on the main screen. Main loop only.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "listening/discovery/hls_source.h"
#include "listening/live_full_fallback.h"
#include "room_media/core/session_values.h"
#include "shell/shell_state.h"

namespace qv::base {
class Scheduler;
}

namespace qv::app {

inline constexpr const char* kRoomFullText = "Room is full";
inline constexpr const char* kLiveFullHlsText =
    "Live is full \u2014 listening a few seconds behind live";
inline constexpr const char* kLiveFullHlsNotConfigured = "HLS is not configured";
inline constexpr const char* kLiveFullHlsUnavailable = "HLS playback is unavailable";

// The fallback's banner text for a phase; none for live.
std::optional<std::string> liveFullText(listening::LiveFullPhase phase);

class LiveFullWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    std::function<bool()> mounted = [] { return true; };
    std::function<const shell::ShellState&()> state;
    std::function<void(shell::ShellState)> setState;
    // The server's HLS source discovery; empty when the server has none.
    std::function<QCoro::Task<listening::HlsSource>(std::string playlistUrl)> fromPlaylist;
    // The listening engine's failure reason, none while it works.
    std::function<std::optional<std::string>()> listeningUnavailable = [] {
      return std::optional<std::string>();
    };
    std::function<QCoro::Task<>(listening::HlsSource source)> startHls;
    std::function<QCoro::Task<>()> stopListening;
    std::function<bool()> playsHls = [] { return false; };
    // Each empty while its service is not there.
    std::function<void(bool enabled)> setRecoveryEnabled;
    std::function<void(std::optional<listening::HlsSource> source)> setHlsIdentity;
    using ReResolve = std::function<QCoro::Task<std::optional<listening::HlsSource>>()>;
    std::function<void(ReResolve reResolve)> armHlsRefresher;
    std::function<void()> stopHlsRefresher;
    // True when the media session obtained a real-time slot.
    std::function<QCoro::Task<bool>()> retrySlot;
  };

  explicit LiveFullWiring(Context context);
  ~LiveFullWiring();
  LiveFullWiring(const LiveFullWiring&) = delete;
  LiveFullWiring& operator=(const LiveFullWiring&) = delete;

  // For every session snapshot.
  void syncLiveFull(const room_media::SessionSnapshot& snapshot);
  // The fallback, made in phase live on first need.
  listening::LiveFullFallback& ensureLiveFull();
  // The state with the fallback's banner and status text.
  shell::ShellState withLiveFullBanner(const shell::ShellState& state) const;
  listening::LiveFullFallback* fallback() const { return fallback_.get(); }
  // The banner text of the current phase; none without a fallback or live.
  std::optional<std::string> bannerText() const;
  void dispose();

 private:
  QCoro::Task<listening::HlsSource> resolve(std::string playlistUrl);
  QCoro::Task<> start(listening::HlsSource source);
  QCoro::Task<> stop();

  Context context_;
  std::optional<std::string> playlistUrl_;
  std::unique_ptr<listening::LiveFullFallback> fallback_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::app

#pragma once
// HLS listening on the main screen: observing a room until its host goes
// live, discovering the session, handing its onboarding to the screen,
// keeping the stream's authorization fresh, restarting failed playback,
// ending idle listening, and tearing it all down. The root's state reaches
// it through the functions of its Context, so it runs without the root.
// Main loop only.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "shell/shell_state.h"

class QWidget;

namespace qv::v2 {
class V2Connection;
}
namespace qv::session {
class SessionService;
}
namespace qv::safety {
class RecordingNoticeService;
}
namespace qv::servers {
struct ServerEntry;
}
namespace qv::listening {
class DvrWindowSelection;
class HlsLivePresenceObserver;
class HlsManifestProbe;
class HlsRecoveryController;
class HlsSourceDiscovery;
class HlsTokenRefresher;
class ListeningInactivityPolicy;
class LivePlaybackHlsPlayer;
class LivePlaybackService;
struct HlsOnboardingConfig;
struct HlsRecoveryState;
struct HlsSource;
struct ListeningInactivityState;
enum class DvrWindowOption;
}  // namespace qv::listening

namespace qv::app {

class MemberCredentials;

inline constexpr char kHlsWaitingBanner[] = "Waiting for the host to begin the livestream.";
inline constexpr char kHlsWaitingStatus[] = "Waiting for the Host to begin the livestream";
inline constexpr char kHlsNoMediaLibrary[] =
    "HLS playback is unavailable because the native media library could not be loaded: ";
inline constexpr char kHlsNotConfigured[] =
    "HLS playback is unavailable because its public origin or native engine is not configured.";
inline constexpr char kHlsCannotMixAec[] =
    "This voice backend cannot mix HLS into its AEC output. Leave voice before listening to HLS.";
inline constexpr char kHlsDiscoveryRetrying[] = "Could not discover the livestream. Retrying.";
inline constexpr char kHlsPlaybackFailed[] =
    "Livestream playback failed. Check your connection and try again.";
inline constexpr char kNoStreamToRefresh[] = "No stream to refresh";

// 16 bytes from the secure generator as 32 lowercase hex digits, then
// "-hls-observer".
std::string makeHlsObserverId();
// The playlist address without its query (so without its credentials).
std::string hlsIdentity(const std::string& playlistUrl);
// The live playlist's sibling "archive.m3u8".
std::string archivePlaylistOf(const std::string& livePlaylistUrl);
// The main screen's states of listening.
shell::ShellState hlsWaitingState(const shell::ShellState& state);
shell::ShellState hlsPlayingState(const shell::ShellState& state);
shell::ShellState withMessage(const shell::ShellState& state, const std::string& text);

class ListeningWiring {
 public:
  static constexpr base::Millis kLoadRetry{1500};
  static constexpr base::Millis kProbeRequestTimeout{6000};
  static constexpr base::Millis kProbeTimeout{12000};
  static constexpr base::Millis kPollInterval{10000};
  static constexpr std::chrono::milliseconds kTokenLifetime{900'000};
  static constexpr std::chrono::milliseconds kTokenLead{180'000};
  static constexpr std::chrono::milliseconds kTokenRetry{30'000};

  using Onboarding = std::shared_ptr<const listening::HlsOnboardingConfig>;

  struct Context {
    base::Scheduler& scheduler;
    listening::LivePlaybackService& service;
    // Why the media library could not be used, when it could not; asked at
    // each listen (the first one opens the library).
    std::function<std::optional<std::string>()> mediaFailure;
    // While the root view is shown; screen updates stop once it is gone.
    std::function<bool()> shown;
    std::function<const shell::ShellState&()> state;
    std::function<void(shell::ShellState)> setState;
    std::function<QCoro::Task<bool>()> requireServerTerms;
    std::function<session::SessionService*()> session;
    // A new connection of the server in use, not started; none without one.
    std::function<std::unique_ptr<v2::V2Connection>()> openConnection;
    std::function<std::string(const std::string& room)> accessHash;
    std::function<safety::RecordingNoticeService*()> recordings;
    std::function<std::shared_ptr<MemberCredentials>()> credentials;
    std::function<listening::DvrWindowSelection*()> dvr;
    // Optional neighbours: the room entry, the room archive and the
    // broadcast reader.
    std::function<void()> syncRoomEntry;
    std::function<QCoro::Task<>()> stopArchiveRecording;
    std::function<void()> resetReader;
    // The root navigator's current page (none: no prompt) and closing its
    // topmost page.
    std::function<QWidget*()> promptContext;
    std::function<void()> closeTopPage;
    // The still-listening question; empty: the settings' modal.
    std::function<QCoro::Task<bool>(QWidget* context)> askStillListening;
    base::Millis bufferWait{10'000};
  };

  explicit ListeningWiring(Context context);
  ~ListeningWiring();
  ListeningWiring(const ListeningWiring&) = delete;
  ListeningWiring& operator=(const ListeningWiring&) = delete;

  // Start or re-target listening to a room by HLS; blank: the screen's room.
  QCoro::Task<> listenToHls(std::string room);
  // Stop observing and forget onboarding.
  QCoro::Task<> stopHlsObserver();
  // Leave every kind of listening.
  QCoro::Task<> leaveListening();

  // Keeps the authorization of what plays fresh; without a restart, from
  // the current source (the live-full fallback plays that way).
  void armHlsRefresher(
      std::function<QCoro::Task<std::optional<listening::HlsSource>>()> currentSource,
      std::function<QCoro::Task<>()> restart = {});
  void stopHlsRefresher();
  // What plays now, by its playlist address (none: nothing plays by HLS).
  void setPlayingIdentity(std::optional<std::string> playlistUrl);

  // The origin services: discovery over the server's origin (none when the
  // origin is not acceptable), and their stop.
  void onOriginMoved(const servers::ServerEntry& entry);
  void onOriginStopped();
  void setDiscovery(std::shared_ptr<listening::HlsSourceDiscovery> discovery);
  // Ends the recovery and inactivity subscriptions.
  void disposeSubscriptions();
  // Stops observing, the refresher and the rules; drops the discovery.
  void dispose();

  // What the main screen watches for its onboarding gate.
  base::ValueNotifier<Onboarding>& onboarding() { return onboarding_; }
  listening::HlsSourceDiscovery* discovery() const { return discovery_.get(); }
  listening::HlsLivePresenceObserver* observer() const { return observer_.get(); }
  const std::string& observedRoom() const { return observedRoom_; }
  std::uint64_t generation() const { return generation_; }
  bool loadPending() const { return loadTimer_.active(); }
  const std::optional<std::string>& playingIdentity() const { return playingIdentity_; }
  listening::HlsRecoveryController* recovery() const { return recovery_.get(); }
  listening::ListeningInactivityPolicy* inactivity() const { return inactivity_.get(); }
  bool refresherRunning() const;
  bool promptOpen() const { return promptOpen_; }
  std::string nowPlayingTitle() const;
  listening::DvrWindowOption dvrWindowOption() const;

 private:
  void show(shell::ShellState next);
  void onLive(const listening::HlsLivePresenceObserver* observer, std::uint64_t generation,
              bool live);
  void scheduleHlsLoad(std::uint64_t generation, base::Millis delay = base::Millis{0});
  QCoro::Task<> attemptHlsLoad(std::uint64_t generation);
  void beginHlsOnboarding(std::shared_ptr<listening::HlsSourceDiscovery> discovery,
                          const std::string& sessionId);
  void onPlayerStarted(const listening::LivePlaybackHlsPlayer* player,
                       const std::string& livePlaylist);
  QCoro::Task<> refreshHlsToken();
  void onHlsRecovery(const listening::HlsRecoveryState& state);
  QCoro::Task<std::optional<listening::HlsSource>> discoverForRecovery();
  void onInactivity(const listening::ListeningInactivityState& state);
  QCoro::Task<> showStillListening();
  QCoro::Task<> shutdownInactiveListening();

  Context context_;
  std::shared_ptr<listening::HlsSourceDiscovery> discovery_;
  std::string observedRoom_;
  std::unique_ptr<listening::HlsLivePresenceObserver> observer_;
  base::Subscription liveFlag_;
  std::uint64_t generation_ = 0;
  base::TimerHandle loadTimer_;
  bool loading_ = false;
  base::ValueNotifier<Onboarding> onboarding_;
  std::optional<std::string> onboardingSession_;
  std::shared_ptr<listening::LivePlaybackHlsPlayer> player_;
  std::shared_ptr<listening::HlsManifestProbe> probe_;
  std::optional<std::string> playingIdentity_;
  std::unique_ptr<listening::HlsTokenRefresher> refresher_;
  std::function<QCoro::Task<std::optional<listening::HlsSource>>()> currentSource_;
  std::function<QCoro::Task<>()> restart_;
  std::unique_ptr<listening::HlsRecoveryController> recovery_;
  base::Subscription recoveryChanges_;
  std::unique_ptr<listening::ListeningInactivityPolicy> inactivity_;
  base::Subscription inactivityChanges_;
  bool promptOpen_ = false;
  bool disablingRecovery_ = false;
  bool disposed_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::app

/*
 * Drives one onboarding from the first check of the live playlist to a started player. If the
 * playlist is already playable, the archive is probed to decide whether the listener gets a
 * choice; otherwise polling runs until the stream appears and live playback starts. Every path to
 * the player goes through one start routine, which ends in playing or failed. State changes pass
 * through a single setter that publishes them, and after each await the lifetime token is tested
 * before the disposed flag, since that flag is itself a member.
 */
#include "listening/onboarding/hls_onboarding_controller.h"

#include <QUrl>

#include <utility>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/detached_task.h"
#include "listening/onboarding/hls_manifest_probe.h"
#include "listening/onboarding/live_playback_hls_player.h"

namespace qv::listening {

namespace {

QUrl urlOf(const std::string& text) {
  return QUrl(QString::fromStdString(text));
}

bool reachProblem(const ManifestProbeResult& r) {
  return r.status == ManifestStatus::unreachable || r.status == ManifestStatus::unauthorized;
}

}  // namespace

// Clears the opening flag however open() ends, unless the controller is gone.
struct OpeningReset {
  base::LifetimeToken token;
  // Points into the controller, so it may be written only while the token holds.
  bool* flag;
  ~OpeningReset() {
    if (token) *flag = false;
  }
};

// An empty field in the changes means keep, so an error can be removed only with clearError, which
// is applied last and wins over a new error. A playback mode, once set, can be replaced but not
// removed this way.
HlsOnboardingState HlsOnboardingState::copyWith(const Changes& c) const {
  HlsOnboardingState next = *this;
  if (c.phase) next.phase = *c.phase;
  if (c.isPolling) next.isPolling = *c.isPolling;
  if (c.isModalOpen) next.isModalOpen = *c.isModalOpen;
  if (c.playbackMode) next.playbackMode = c.playbackMode;
  if (c.error) next.error = c.error;
  if (c.clearError) next.error.reset();
  return next;
}

HlsOnboardingController::HlsOnboardingController(std::shared_ptr<const HlsOnboardingConfig> config,
                                                 base::Scheduler& scheduler)
    : config_(std::move(config)),
      scheduler_(scheduler),
      detection_(
          config_->probe, urlOf(config_->livePlaylistUrl), scheduler,
          [this](const ManifestProbeResult& r) { onPoll(r); }, config_->pollInterval,
          config_->checkTimeout) {}

HlsOnboardingController::~HlsOnboardingController() {
  dispose();
}

void HlsOnboardingController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  detection_.dispose();
  if (!config_->player) return;
  // The player outlives the controller through the configuration.
  base::runDetached(
      [](std::shared_ptr<HlsPlayerPort> player) -> QCoro::Task<> {
        // The player is a parameter and not a capture: the coroutine frame keeps its parameters,
        // while captures would die with the temporary lambda at the end of the statement.
        try {
          auto stopping = player->stop();
          co_await std::move(stopping);
        } catch (...) {
          // Nothing left to tell anybody.
        }
      }(config_->player),
      "onboarding player stop");
}

// The opening flag covers the whole run, polling and player start included, so a second call
// returns at once. A failed onboarding may be opened again and starts from a fresh state.
QCoro::Task<> HlsOnboardingController::open() {
  if (opening_ || !alive()) co_return;
  if (state_.phase != HlsOnboardingPhase::idle && state_.phase != HlsOnboardingPhase::failed) {
    co_return;
  }
  const auto token = guard_.token();
  opening_ = true;
  const OpeningReset clear{token, &opening_};
  set({HlsOnboardingPhase::checking, false, false, std::nullopt, std::nullopt});
  auto checking = detection_.checkOnce();
  const ManifestProbeResult first = co_await std::move(checking);
  if (!token || !alive()) co_return;
  if (first.status == ManifestStatus::playable) {
    auto joining = joinInProgress();
    co_await std::move(joining);
    co_return;
  }
  set({HlsOnboardingPhase::waiting, true, false, std::nullopt,
       reachProblem(first) ? std::optional<std::string>(kHlsReachError) : std::nullopt});
  auto polling = detection_.pollUntilPlayable();
  const std::optional<ManifestProbeResult> found = co_await std::move(polling);
  // Polling that ends without a result leaves the state untouched.
  if (!token || !alive() || !found) co_return;
  set(state_.copyWith({.isPolling = false, .clearError = true}));
  auto starting = startWith(HlsPlaybackMode::live);
  co_await std::move(starting);
}

// The archive is probed without strict, so its mere presence opens the choice. Any other answer,
// an unreachable server included, goes straight to live and shows no error.
QCoro::Task<> HlsOnboardingController::joinInProgress() {
  const auto token = guard_.token();
  auto probing = config_->probe->probe(urlOf(config_->archivePlaylistUrl), false);
  const ManifestProbeResult archive = co_await std::move(probing);
  if (!token || !alive()) co_return;
  if (archive.status == ManifestStatus::playable) {
    set({HlsOnboardingPhase::choosing, false, true, std::nullopt, std::nullopt});
    co_return;
  }
  auto starting = startWith(HlsPlaybackMode::live);
  co_await std::move(starting);
}

// The phase leaves choosing as soon as the start routine runs, before the player is awaited, so a
// repeated choice is ignored.
QCoro::Task<> HlsOnboardingController::chooseMode(std::optional<HlsPlaybackMode> choice) {
  if (!alive() || state_.phase != HlsOnboardingPhase::choosing) co_return;
  set(state_.copyWith({.isModalOpen = false}));
  auto starting = startWith(choice.value_or(HlsPlaybackMode::live));
  co_await std::move(starting);
}

QCoro::Task<> HlsOnboardingController::startWith(HlsPlaybackMode mode) {
  const auto token = guard_.token();
  set(state_.copyWith({.phase = HlsOnboardingPhase::starting,
                       .isPolling = false,
                       .isModalOpen = false,
                       .clearError = true}));
  std::optional<std::string> failure;
  try {
    // The strict probe is made for the archive's duration, which becomes the offset handed to the
    // player. Its status is not examined; without a duration the player gets an empty offset.
    if (mode == HlsPlaybackMode::beginning) {
      auto probing = config_->probe->probe(urlOf(config_->archivePlaylistUrl), true);
      const ManifestProbeResult archive = co_await std::move(probing);
      if (!token || !alive()) co_return;
      auto starting =
          config_->player->startFromBeginning(config_->archivePlaylistUrl, archive.duration);
      co_await std::move(starting);
    } else {
      auto starting = config_->player->startLive(config_->livePlaylistUrl);
      co_await std::move(starting);
    }
  } catch (const audio::HlsUnsupportedOsException&) {
    failure = kHlsUnsupportedOsFailure;
  } catch (...) {
    // The failure is only noted here, because the controller may have gone during the await; the
    // state is set after the check below.
    failure = kHlsStartFailure;
  }
  if (!token || !alive()) co_return;
  if (failure) {
    set(state_.copyWith({.phase = HlsOnboardingPhase::failed, .error = failure}));
  } else {
    set(state_.copyWith(
        {.phase = HlsOnboardingPhase::playing, .playbackMode = mode, .clearError = true}));
  }
}

// A reach problem shows an error while polling goes on, and the next answer that reaches the
// server clears it.
void HlsOnboardingController::onPoll(const ManifestProbeResult& result) {
  if (!alive()) return;
  if (reachProblem(result)) {
    set(state_.copyWith({.error = std::string(kHlsReachError)}));
  } else {
    set(state_.copyWith({.clearError = true}));
  }
}

// An equal state is not published again, so repeated polls with the same outcome cause no events.
void HlsOnboardingController::set(HlsOnboardingState next) {
  if (!alive() || next == state_) return;
  state_ = std::move(next);
  changes_.emit(state_);
}

}  // namespace qv::listening

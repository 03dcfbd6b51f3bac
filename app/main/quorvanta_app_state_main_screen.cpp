// The main screen's collaborators in the composition root.
#include "audio/method_channel_quorvanta_audio.h"
#include "base/detached_task.h"
#include "engine/app_host.h"
#include "main/account_wiring.h"
#include "main/features/account/account_live_access.h"
#include "main/features/audio_setup/audio_setup_service.h"
#include "main/home_wiring.h"
#include "main/quorvanta_app.h"
#include "main/quorvanta_app_state.h"
#include "main/server_wiring.h"
#include "persistence/lifecycle_policy.h"

namespace qv::app {

// The callbacks read the root's members each time they run, so they see services that come or go
// later. The plain pointers set here (scheduler, clock, audio setup, playback, timeshift) are
// taken once: those services must exist before this call and outlive the screen.
MainScreenWiring::Context QuorvantaAppState::mainScreenContext() {
  MainScreenWiring::Context c;
  // Callbacks that start detached work test this token first; unwireFeatureHost invalidates the
  // guard, after which they do nothing.
  const auto alive = guard_.token();
  c.state = [this]() -> const shell::ShellState& { return shellState_; };
  c.setState = [this](shell::ShellState next) { setShellState(std::move(next)); };
  c.stateChanged = [this](std::function<void()> fn) {
    return shellStateChanged_.subscribe(std::move(fn));
  };
  c.guestLocked = [this] {
    // Without accounts or live access the answer is false, so a guest does not count as locked.
    return accounts_ && accounts_->liveAccess() && accounts_->liveAccess()->guestLocked();
  };
  c.promptLiveAccount = [this, alive] {
    if (alive && accounts_) base::runDetached(accounts_->promptLiveAccount(), "live account");
  };
  c.setMicrophoneWanted = [this](bool wanted) { setMicrophoneWanted(wanted); };
  c.prepareAndJoin = [this, alive](std::string room, std::string name, bool listenOnly) {
    if (alive && !disposed())
      base::runDetached(prepareAndJoin(std::move(room), std::move(name), listenOnly), "join");
  };
  c.hangUp = [this, alive] {
    if (alive && !disposed()) base::runDetached(hangUp(), "hang up");
  };
  c.scheduler = scheduler_.get();
  c.clock = clock_.get();
  c.lifecycle =
      std::make_shared<persistence::MethodChannelLifecyclePolicy>(view_.host().messenger());
  c.closeMainPage = [this] {
    if (home_) home_->closeMainPage();
  };
  c.audioSetup = audioSetup_.get();
  // The root keeps the adapter in settingsAudio_ because the context receives only a bare pointer
  // to it.
  if (audioSetup_) {
    settingsAudio_ = settings::settingsAudioOf(*audioSetup_);
    c.settingsAudio = settingsAudio_.get();
  }
  // Captures the client itself, not the root; without native audio the callback stays empty, so a
  // caller has to test it.
  if (audio::MethodChannelQuorvantaAudio* client = nativeAudio_.get())
    c.microphonePermission = [client] { return client->requestMicrophonePermission(); };
  c.settingsInputs = [this] { return settingsInputs(); };
  c.playback = listeningService_.get();
  c.timeshift = roomTimeshift_.get();
  c.chatGate = chatGate();
  c.serverTitle = [this] {
    return servers_ ? QString::fromStdString(servers_->serverTitle()) : QString();
  };
  // Set only when servers exist, since the inner callback uses servers_ without a check of its
  // own.
  if (servers_) {
    c.serverChanges = [this](std::function<void()> fn) {
      return servers_->changes().subscribe(std::move(fn));
    };
  }
  c.notifyLiveAccess = [this] {
    if (accounts_ && accounts_->liveAccess()) accounts_->liveAccess()->changes().emit();
  };
  return c;
}

}  // namespace qv::app

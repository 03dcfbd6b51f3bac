// The main screen's collaborators in the composition root.
#include "accounts/account_live_access.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio_setup/audio_setup_service.h"
#include "base/detached_task.h"
#include "conversations/conversations_service.h"
#include "desktop_shell/desktop_background_scope.h"
#include "desktop_shell/ui/desktop_background_section.h"
#include "engine/app_host.h"
#include "feature_api/feature_host.h"
#include "friends/friends_repository.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/desktop_wiring.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "native_visualizer/ui/native_renderer_stage.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "persistence/lifecycle_policy.h"
#include "session/session_service.h"
#include "settings/archive_section.h"
#include "settings/settings_modal.h"
#include "settings/voice_sections.h"
#include "social/friends_session.h"
#include "social/server_friend_calls.h"
#include "updater/ui/update_section.h"

namespace qv::app {

// Builds the set of callbacks and borrowed pointers through which the main screen reaches the rest
// of the app. Most callbacks capture the root and look up its wirings when called, so a part that
// is made later is still found and an absent one is skipped. The plain pointers, such as
// scheduler, clock, audioSetup, playback and timeshift, are read once here, so their owners must
// exist before this runs and outlive the screen's use of them.
MainScreenWiring::Context QuorvantaAppState::mainScreenContext() {
  MainScreenWiring::Context c;
  const auto alive = guard_.token();
  c.state = [this]() -> const shell::ShellState& { return shellState_; };
  c.setState = [this](shell::ShellState next) { setShellState(std::move(next)); };
  c.stateChanged = [this](std::function<void()> fn) {
    return shellStateChanged_.subscribe(std::move(fn));
  };
  // Without account wiring or live access this answers false, so such a guest counts as not
  // locked.
  c.guestLocked = [this] {
    return accounts_ && accounts_->liveAccess() && accounts_->liveAccess()->guestLocked();
  };
  c.promptLiveAccount = [this, alive] {
    if (alive && accounts_) base::runDetached(accounts_->promptLiveAccount(), "live account");
  };
  c.setMicrophoneWanted = [this](bool wanted) { setMicrophoneWanted(wanted); };
  // The token is tested before disposed(), because disposed() already reads through the root,
  // which may be gone when a late tap arrives.
  c.prepareAndJoin = [this, alive](std::string room, std::string name, bool listenOnly) {
    if (!alive || disposed()) return;
    // The server wiring may exchange the typed name; its result, not the input, goes into the
    // join.
    if (servers_) name = servers_->joinName(std::move(name));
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
  // The root keeps the settings adapter in settingsAudio_ and the context gets a bare pointer to
  // it. Without an audio setup service the pointer stays unset.
  if (audioSetup_) {
    settingsAudio_ = settings::settingsAudioOf(*audioSetup_);
    c.settingsAudio = settingsAudio_.get();
  }
  // The lambda holds the plug-in client itself instead of the root, so the client has to outlive
  // it. Without a plug-in the callback stays empty.
  if (audio::MethodChannelQuorvantaAudio* client = nativeAudio_.get())
    c.microphonePermission = [client] { return client->requestMicrophonePermission(); };
  c.settingsInputs = [this] { return settingsInputs(); };
  c.settingsSections = [this] { return settingsSections(); };
  c.frameRate = &frameRate_;
  c.playback = listeningService_.get();
  c.timeshift = roomTimeshift_.get();
  c.chatGate = chatGate();
  c.serverTitle = [this] {
    return servers_ ? QString::fromStdString(servers_->serverTitle()) : QString();
  };
  // Set only if the server wiring exists at this moment, because the lambda uses servers_ without
  // another check.
  if (servers_) {
    c.serverChanges = [this](std::function<void()> fn) {
      return servers_->changes().subscribe(std::move(fn));
    };
  }
  // The lifecycle state is reduced to one flag: resumed calls fn(true), any other state calls
  // fn(false).
  c.lifecycleChanges = [this](std::function<void(bool)> fn) {
    return lifecycleEvents_.subscribe([fn = std::move(fn)](feature::AppLifecycleState state) {
      fn(state == feature::AppLifecycleState::resumed);
    });
  };
  // A missing room is passed on as an empty string, since the listening wiring takes a plain
  // string here.
  c.listenToHls = [this, alive](std::optional<std::string> room) {
    if (alive && !disposed() && listening_)
      base::runDetached(listening_->listenToHls(room.value_or(std::string())), "listen hls");
  };
  // Applies, remembers the choice against the stored one, and saves it.
  c.saveStageVisible = [this](bool visible) {
    if (visualizer_) visualizer_->chooseStageVisibility(visible);
  };
  c.reader = [this] { return visualizer_ ? visualizer_->reader() : nullptr; };
  // Checked twice on purpose: here the callback is left unset when there is no renderer, and
  // inside it the renderer is looked up again, as it may have gone by the time the view is built.
  if (visualizer_ && visualizer_->renderer()) {
    c.stageView = [this](QWidget* parent, std::function<void(double, double)> tap) -> QWidget* {
      if (!visualizer_ || !visualizer_->renderer()) return nullptr;
      // By Qt's ownership rule the parent deletes the stage along with itself, so the returned
      // pointer is not to be deleted by a caller that passed a parent.
      auto* stage = new visualizer::NativeRendererStage(&view_.host().textureRegistrar(), parent);
      stage->configure(visualizer_->renderer(), visualizer_->controller(), true, std::move(tap),
                       nullptr);
      return stage;
    };
  }
  c.stageHidden = [this](bool hidden) {
    if (visualizer_ && visualizer_->controller()) visualizer_->controller()->setVisibility(hidden);
  };
  // A reaction needs the room's chat transport; without one the tap is dropped silently.
  c.reaction = [this, alive](double x, double y) {
    if (alive && !disposed() && rooms_ && rooms_->chatTransport())
      base::runDetached(rooms_->requestReaction(x, y), "reaction");
  };
  c.notifyLiveAccess = [this] {
    if (accounts_ && accounts_->liveAccess()) accounts_->liveAccess()->changes().emit();
  };
  return c;
}

// Spreads one changed screen name over the places that show it. The sinks check the lifetime token
// before they touch the root, so a change that arrives after teardown has no effect.
profile::ScreenNameSinks QuorvantaAppState::screenNameSinks() {
  profile::ScreenNameSinks sinks;
  const auto alive = guard_.token();
  sinks.defaultJoinName = [this, alive](const std::string& name) {
    if (alive && !disposed()) setShellState(shellState_.copyWith({.initialName = name}));
  };
  sinks.roomChatName = [this, alive](const std::string& name) {
    if (alive && !disposed() && rooms_) rooms_->setChatDisplayName(name);
  };
  sinks.roomPresenceIdentity = [this, alive](const std::string& name) {
    if (alive && !disposed() && rooms_) rooms_->renamePresence(name);
  };
  // The captures of a coroutine lambda live in the lambda object, not in the coroutine frame.
  // Nothing here reads them after the co_await, and that must stay so if steps are added.
  sinks.sessionDisplayName = [this, alive](std::string name) -> QCoro::Task<> {
    if (!alive || !sessionService_) co_return;
    auto updating = sessionService_->updateDisplayName(std::move(name));
    co_await std::move(updating);
  };
  sinks.friendsPresence = [this, alive](profile::PresenceStatus status) -> QCoro::Task<> {
    if (!alive || !friends_) co_return;
    conv::ConversationsService* service = friends_->session().service();
    if (service == nullptr) co_return;
    // Do not disturb and invisible both read as away to friends.
    const conv::PresenceState presence = status == profile::PresenceStatus::online
                                             ? conv::PresenceState::online
                                             : conv::PresenceState::away;
    auto setting = service->friends().setMyPresence(presence);
    co_await std::move(setting);
  };
  return sinks;
}

// The voice sections need the stored settings, so they are left out without persistence; the
// archive, background and update sections are added in either case.
settings::SettingsSectionSlots QuorvantaAppState::settingsSections() {
  settings::SettingsSectionSlots sections;
  if (persistence_) {
    settings::addVoiceSections(
        sections, settings::VoiceSettingsObjects::processWide(persistence_->plain, *scheduler_));
  }
  settings::addArchiveSection(sections);
  // It shows the controller of the scope placed over the view.
  sections.desktopBackground = [](QWidget* parent) -> QWidget* {
    return new desktop::DesktopBackgroundSettingsSection(parent);
  };
  sections.update = [](QWidget* parent) -> QWidget* { return new updater::UpdateSection(parent); };
  return sections;
}

void QuorvantaAppState::wireDesktopCalls() {
  createIncomingCallUi();
  // The braces fill the context by position, so their order must follow the field order of
  // DesktopWiring::Context.
  DesktopWiring::Context c{view_.host().messenger(),
                           *scheduler_,
                           persistence_ ? persistence_->plain : nullptr,
                           lifecycleEvents_,
                           [this] { view_.host().requestAppExit(); },
                           {}};
  c.attention.isBlocked = [this](const std::string& id) { return isBlocked(id); };
  if (friends_) {
    // The muted list is read through this bare pointer each time it is asked for, so the friends
    // wiring must outlive the desktop wiring's use of it.
    FriendsWiring* f = friends_.get();
    c.attention.friends = &f->session();
    c.attention.mutedConversations = [f] { return f->mutedConversationIds(); };
  }
  // Friend calls: silent alerts while one runs, and missed calls.
  c.attention.callInProgress = [this] {
    // Looked up on each question, so friend calls may be wired before or after this step.
    chats::ServerFriendCalls* controller = friendCalls_ ? friendCalls_->calls() : nullptr;
    return controller != nullptr && controller->state().value().phase != calls::CallPhase::idle;
  };
  // The subscription binds to the controller that exists when it is asked for. With none, the
  // caller gets an empty subscription that reports nothing.
  c.attention.callEnds = [this](std::function<void(const calls::CallEnd&)> fn) {
    chats::ServerFriendCalls* controller = friendCalls_ ? friendCalls_->calls() : nullptr;
    return controller != nullptr ? controller->ends().subscribe(std::move(fn))
                                 : base::Subscription{};
  };
  // The tray tells what runs: a call, a room or a stream.
  c.activity = [this] {
    // The order decides which text wins: a friend call before the stream, the stream before a
    // room. With no call name, hlsOnly false and the room name "Studio" the result is "In the room
    // Studio"; without a room name it is "In a room". Outside a session the text is empty.
    if (!shellState_.inSession()) return std::string();
    if (shellState_.friendCallName && !shellState_.friendCallName->empty())
      return "In a call with " + *shellState_.friendCallName;
    if (shellState_.hlsOnly) return std::string("Listening to the stream");
    const std::string room = shellState_.roomDisplayName.value_or("");
    return room.empty() ? std::string("In a room") : "In the room " + room;
  };
  // Shell state changes are enough as a trigger, because the text above is made from shellState_
  // alone.
  c.activityChanges = [this](std::function<void()> fn) {
    return shellStateChanged_.subscribe(std::move(fn));
  };
  // Has to come before the scope is placed, which takes its controller from the finished wiring.
  desktop_ = std::make_unique<DesktopWiring>(std::move(c));
  // The settings dialog's "Calls on this computer" finds it from here.
  desktop::DesktopBackgroundScope::place(&view_, desktop_->background());
}

}  // namespace qv::app

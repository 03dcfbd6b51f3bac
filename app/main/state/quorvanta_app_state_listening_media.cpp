// The composition root's listening media: the HLS service, archive, room
// timeshift, chat gate, audio status and the DVR window.
#include "listening/archive/archive_service.h"
#include "main/listening_screen.h"
#include "main/room_composition.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/archive_wiring.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/room_wiring.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

#include <stdexcept>

#include "account_docs/account_docs.h"
#include "accounts/account_live_access.h"
#include "accounts/accounts_config.h"
#include "accounts/external_url_opener.h"
#include "audio/aec_route_policy.h"
#include "audio/audio_core_v2.h"
#include "audio/audio_link_source.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "audio/platform_voice_loader.h"
#include "audio_setup/audio_preferences_repository.h"
#include "audio_setup/audio_setup_service.h"
#include "audio_setup/feedback_mute_guard.h"
#include "audio_setup/native_audio_adapter.h"
#include "audio_setup/ui/feedback_mute_banner.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "base/platform_channel_error.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "calls/call_alert_bridge.h"
#include "conversations/conversations_service.h"
#include "engine/app_host.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "feature_api/module_storage.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/web/web_theme.h"
#include "friends/expiring_clipboard.h"
#include "lifecycle/app_exit_coordinator.h"
#include "lifecycle/app_lifecycle_hook.h"
#include "lifecycle/app_lifecycle_listener.h"
#include "lifecycle/exit_step_task.h"
#include "link_health/link_rail_adapter.h"
#include "listening/archive/archive_repository.h"
#include "listening/combined_listening_snapshot_source.h"
#include "listening/dvr_window_option.h"
#include "listening/dvr_window_selection.h"
#include "listening/listening_factories.h"
#include "listening/playback/listening_media_session_handler.h"
#include "listening/playback/live_playback_service.h"
#include "listening/realtime_timeshift_controller.h"
#include "listening/realtime_timeshift_native.h"
#include "main/quorvanta_app.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/desktop_wiring.h"
#include "main/wiring/feature_host_wiring.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/notification_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "moderation_ui/moderation_localizations.h"
#include "moderation_ui/ui/moderation_texts.h"
#include "net/connection_log.h"
#include "net/http_lean_relay_api.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "profile/screen_name_service.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/group/http_group_relay.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_host_v2_quic.h"
#include "room_media/chat/chat_identity.h"
#include "room_media/chat/key_change_tracker.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/connection_fix_controller.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_http_relay_port.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/lean_transport_host.h"
#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "safety/relay_mix_block_notice.h"
#include "safety/report_sealer.h"
#include "safety/report_service.h"
#include "safety/safety_api.h"
#include "safety/safety_services.h"
#include "safety/server_terms_gate.h"
#include "safety/terms_service.h"
#include "safety/ui/dead_report_banner.h"
#include "safety/ui/recording_overlay.h"
#include "safety/ui/safety_scope.h"
#include "servers/app_links_source.h"
#include "servers/invite_link.h"
#include "servers/server_controller.h"
#include "servers/server_v2_endpoint.h"
#include "session/call_routing_media_connector.h"
#include "session/lantern_call_audio_port.h"
#include "session/lean_call_engine.h"
#include "session/lean_call_media_connector.h"
#include "session/media_session.h"
#include "session/murmurlink_media_connector.h"
#include "session/murmurlink_session_transport.h"
#include "session/session_join_gate.h"
#include "session/session_service.h"
#include "session/ui/room_experience_panel.h"
#include "shell/session_composition.h"
#include "social/conversation_reporting_safety_api.h"
#include "social/friends_session.h"
#include "social/lean_device_key.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"
#include "updater/ui/update_gate.h"
#include "updater/updater_channel.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_token_service.h"
#include "v2_client/session_unreachable.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_hello.h"

namespace qv::app {

namespace {

// The first command-line argument that is an address with a scheme.
std::optional<std::string> launchAddress(const std::vector<std::string>& arguments) {
  // Starts at 1 because the first argument is by convention the program itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const QUrl url(QString::fromStdString(arguments[i]), QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1) return arguments[i];
  }
  return std::nullopt;
}

}  // namespace

void QuorvantaAppState::createListeningService() {
  // Without the media library (or a private DVR folder) listening runs over
  // the unavailable engine, which reports why.
  listening::ListeningServiceBuild build =
      listening::createListeningService(*scheduler_, *clock_, nativeLibraryFolder_);
  listeningService_ = std::move(build.service);
  listeningUnavailableReason_ = std::move(build.whyUnavailable);
}

void QuorvantaAppState::createArchiveRepository() {
  // The session service comes later: its identity is read on every start,
  // and until it is there (or while no session runs) no take can start.
  listening::ArchiveIdentityProvider identity =
      [this]() -> std::optional<listening::ArchiveIdentity> {
    if (!sessionService_) return std::nullopt;
    const auto& current = sessionService_->current().identity;
    if (!current) return std::nullopt;
    return listening::ArchiveIdentity{current->roomId, current->displayName};
  };
  // The audio core is looked up each time it is asked for, so it may be created or replaced after
  // this wiring.
  listening::ArchiveAudioCoreProvider audioCore = [this] {
    return listening::archiveAudioCoreOver(audioCore_.get());
  };
  // The recording notices are also fetched on demand. This has to run before
  // createListeningWiring, which sets its hook for stopping a take just when archive_ exists.
  archive_ = std::make_unique<ArchiveWiring>(ArchiveWiring::Context{
      *scheduler_, nativeLibraryFolder_, std::move(identity), std::move(audioCore),
      [this]() -> safety::RecordingNoticeService& { return recordingNotices(); }, &view_});
}

listening::ArchiveRepository* QuorvantaAppState::archiveRepository() const {
  return archive_ ? archive_->repository() : nullptr;
}

listening::ArchiveService* QuorvantaAppState::archiveService() const {
  return archive_ ? &archive_->service() : nullptr;
}

// Has to run before createChatGate, which takes this controller's address.
void QuorvantaAppState::createRoomTimeshift() {
  roomTimeshift_ = std::make_unique<listening::RealtimeTimeshiftController>(
      listening::realtimeTimeshiftNative(nativeLibraryFolder_), *scheduler_);
}

// The gate stores plain pointers to both sources as they are now. Both have to be created first,
// or a null would be stored, and neither may be replaced or destroyed while the gate is in use.
void QuorvantaAppState::createChatGate() {
  chatGate_ = std::make_unique<listening::CombinedListeningSnapshotSource>(
      std::vector<listening::ListeningSnapshotSource*>{listeningService_.get(),
                                                       roomTimeshift_.get()});
}

listening::ListeningSnapshotSource* QuorvantaAppState::chatGate() const {
  return chatGate_.get();
}

// The one place where the root hears the native engine's status. Each status passes through the
// steps below in order: the archive, the diagnostic log, the room timeshift, the feedback guard
// and the friend calls. The native audio has to exist already.
void QuorvantaAppState::subscribeAudioStatus() {
  // The other handlers of the status (external calls, the feedback guard)
  // join with the session and audio wiring.
  audioStatus_ = nativeAudio_->statuses([this](const audio::AudioEngineStatus& status) {
    // A take the engine lost is closed as interrupted.
    if (status.state == audio::AudioRunState::interrupted && archive_) {
      // The status handler cannot wait, so closing the take runs on its own while the remaining
      // steps go on.
      base::runDetached(archive_->service().interrupt(), "archive interrupt");
    }
    if (status.message == "external_call_ignored") {
      room_media::CallDiagLog::instance().add(
          "externalCall.ignored", R"({"source":"windowsCommunicationsStream","action":"none"})");
    }
    onAudioRunState(static_cast<int>(status.state));
    onFeedbackGuard(status.feedbackGuard);
    if (status.externalCall && friendCalls_) friendCalls_->onExternalCall();
  });
}

void QuorvantaAppState::onAudioRunState(int runState) {
  // The new state is stored before any early return, so the next status is compared with the right
  // one even when nothing is done here.
  const std::optional<int> previous = std::exchange(lastRunState_, runState);
  const int running = static_cast<int>(audio::AudioRunState::running);
  // Acts on the change into running, not on repeated running statuses, and just while the
  // timeshift is wanted. With the states interrupted, running, running, the second status hooks
  // the delay line again and the third returns here. The first status of all has no previous
  // value, so a first running also passes.
  if (runState != running || previous == running || !roomTimeshiftWanted_ || !roomTimeshift_) {
    return;
  }
  // A restarted audio engine lost the hook: hook the delay line again, or
  // make a new one.
  if (!roomTimeshift_->reattach()) roomTimeshift_->enable(listening::window(dvrWindowOption()));
}

void QuorvantaAppState::wireListening() {
  // Without a listening service this creates no wiring, but the media session handler is made all
  // the same.
  createListeningWiring();
  mediaSessionHandler_ = std::make_unique<listening::ListeningMediaSessionHandler>();
}

void QuorvantaAppState::configureProgramOutput() {
  // Neither pointer is tested, so the listening service and the native audio both have to exist
  // before this call.
  listeningService_->configureProgramOutputAttachment(
      std::make_shared<listening::NativeProgramOutputAttachment>(*nativeAudio_));
}

// Loads the selection in the background, with the launch address, if there is one, passed along.
// Until it finishes dvrSelection_ is null: dvrWindowOption gives its default and the settings
// offer no change. All that the coroutine needs is passed as parameters, which stay in its frame
// across the wait.
void QuorvantaAppState::loadDvrSelection() {
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive,
                std::shared_ptr<persistence::AppPersistence> store,
                std::optional<std::string> link) -> QCoro::Task<> {
    QCoro::Task<std::unique_ptr<listening::DvrWindowSelection>> loading =
        listening::DvrWindowSelection::load(std::move(store), std::move(link));
    std::unique_ptr<listening::DvrWindowSelection> selection = co_await std::move(loading);
    // The root may have gone during the load, so the token is tested before self is used. The
    // selection then has no other owner and is disposed here.
    if (!alive) {
      selection->dispose();
      co_return;
    }
    // Fixed while listening, connected or joining.
    const room_media::SessionPhase phase = self->shellState_.session.phase;
    // Tested after the load and not before it, because listening or a session may have begun in
    // the meantime. The lock is set before the selection is stored, so nobody sees it open for a
    // moment.
    if (self->shellState_.hlsOnly || self->shellState_.joining ||
        phase == room_media::SessionPhase::connected ||
        phase == room_media::SessionPhase::reconnecting ||
        (self->listeningService_ &&
         self->listeningService_->snapshot().mode == listening::ListeningMode::hls)) {
      selection->lock();
    }
    self->dvrSelection_ = std::move(selection);
  };
  base::runDetached(
      run(this, guard_.token(), persistence_->plain, launchAddress(view_.props().arguments)),
      "DVR window load");
}

listening::DvrWindowOption QuorvantaAppState::dvrWindowOption() const {
  // Covers the time before the load has finished, so callers can ask for a window at any point.
  return dvrSelection_ ? dvrSelection_->option() : listening::DvrWindowOption::minutes30;
}

// Collects what the settings view needs. Plain values such as the phase and the window length are
// fixed at this call, while the callbacks read the root when used. After a change of session or
// role the inputs have to be built again.
settings::ShellSettingsInputs QuorvantaAppState::settingsInputs() {
  settings::ShellSettingsInputs inputs;
  const room_media::SessionSnapshot& session = shellState_.session;
  const auto phase = session.phase;
  // Both the phase and the role have to fit: a publisher who is still joining counts, a connected
  // listener does not.
  inputs.speakingInSession =
      (phase == room_media::SessionPhase::joining || phase == room_media::SessionPhase::connected ||
       phase == room_media::SessionPhase::reconnecting) &&
      session.identity && session.identity->role == room_media::SessionRole::publisher;
  if (shellState_.inSession() && !session.participants.empty() && sessionService_) {
    const auto speaking = shell::speakingParticipants(session.participants);
    // The local id and the speaking ids are copied, so the panel is built from the participants of
    // this moment. The session service is held by plain pointer and has to outlive the factory.
    inputs.roomPanel = [service = sessionService_.get(), local = session.localParticipantId(),
                        ids = std::set<std::string>(speaking.begin(), speaking.end())](
                           QWidget* parent) -> QWidget* {
      return new session_ui::SessionRoomExperiencePanel(*service, local, ids, parent);
    };
  }
  inputs.dvrWindowSeconds = listening::windowSeconds(dvrWindowOption());
  // With no selection loaded, or a locked one, the callback stays empty, so the view has nothing
  // to call for a change.
  if (dvrSelection_ && !dvrSelection_->locked()) {
    // The view may keep this callback for a long time, so both the root and the selection are
    // tested again at the time of the call.
    inputs.dvrWindowChanged = [this, alive = guard_.token()](std::int64_t seconds) {
      if (!alive || !dvrSelection_) return;
      // Turns the seconds back into an option by comparing with each option's length. A number
      // that matches none changes nothing.
      for (listening::DvrWindowOption option : listening::kDvrWindowOptions) {
        if (listening::windowSeconds(option) != seconds) continue;
        base::runDetached(dvrSelection_->select(option), "settings DVR window");
        return;
      }
    };
  }
  inputs.connectionLog = settings::observedLog(connectionLog());
  inputs.feedbackWarning = {
      [this] { return feedbackWarning_; },
      [this](std::function<void()> fn) { return listenFeedbackWarning(std::move(fn)); }};
  // The archive records only a live room the user takes part in, never
  // a listener's.
  const bool live = shellState_.hlsOnly || phase == room_media::SessionPhase::connected ||
                    phase == room_media::SessionPhase::reconnecting;
  // A connected publisher gets the archive. A user who is still joining does not, because the
  // session is not live yet, and neither does HLS listening without a session identity.
  if (archive_ && live && session.identity &&
      session.identity->role != room_media::SessionRole::listener) {
    inputs.archiveService = &archive_->service();
    // The room id is looked for in three places: the session identity, then the current room, then
    // the launch link. With an empty identity id and the current room "studio" the result is
    // "studio"; with no current room either, the launch room is used.
    inputs.roomId = session.identity->roomId;
    if (inputs.roomId->empty() && rooms_ && rooms_->currentRoom())
      inputs.roomId = rooms_->currentRoom();
    if (inputs.roomId->empty()) inputs.roomId = launchIntent_.room;
  }
  return inputs;
}

void QuorvantaAppState::enableRoomTimeshift() {
  // The wish is remembered even without a controller. onAudioRunState reads it to bring the delay
  // line back after an engine restart.
  roomTimeshiftWanted_ = true;
  if (roomTimeshift_) roomTimeshift_->enable(listening::window(dvrWindowOption()));
}

void QuorvantaAppState::disableRoomTimeshift() {
  // Clearing the wish keeps a later engine restart from turning the timeshift on again.
  roomTimeshiftWanted_ = false;
  if (roomTimeshift_) roomTimeshift_->disable();
}

void QuorvantaAppState::disposeListeningSubscriptions() {
  // The engine status is cancelled first, so no status reaches the parts while they are being
  // taken down. The listening wiring gives up its subscriptions here; its own disposal is in
  // disposeHlsListening.
  audioStatus_.cancel();
  if (listening_) listening_->disposeSubscriptions();
  if (mediaSessionHandler_) mediaSessionHandler_->dispose();
}

void QuorvantaAppState::disposeTimeshiftAndDvrSelection() {
  if (roomTimeshift_) roomTimeshift_->dispose();
  // The selection is null if its load has not finished. loadDvrSelection then disposes it itself
  // once it sees that the root is gone.
  if (dvrSelection_) dvrSelection_->dispose();
}

void QuorvantaAppState::disposeArchiveAndSafety() {
  // The archive closes its take and its repository on its own.
  if (archive_) base::runDetached(archive_->service().dispose(), "archive dispose");
  // Comes after the archive's disposal has been started, because the archive wiring reaches the
  // recording notices through the root. That disposal is not waited for.
  disposeSafety();
}

void QuorvantaAppState::disposeListeningSubscriptionsAndAudioSetupUpdates() {
  disposeListeningSubscriptions();
  cancelAudioSetupUpdates();
}

void QuorvantaAppState::disposeAudioSetupAndListeningService() {
  disposeAudioSetupService();
  disposeListeningService();
  if (visualizer_) visualizer_->dispose();
}

void QuorvantaAppState::disposeListeningService() {
  // Disposal runs on its own, and the pointer is not reset: the chat gate and the listening wiring
  // were given this object and may still refer to it.
  if (listeningService_) base::runDetached(listeningService_->dispose(), "listening dispose");
}

}  // namespace qv::app

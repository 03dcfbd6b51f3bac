// The composition root's safety: the stores, reports and blocks, recording
// notices, the terms before any server, and their disposal.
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

// Has to run before initSafety, which dereferences persistence_ for the plain and the secret
// store.
void QuorvantaAppState::takeStores() {
  persistence_ = std::make_unique<persistence::AppPersistenceProviders>(
      persistence::AppPersistenceProviders::native(view_.host().messenger()));
}

// The order follows the dependencies: the submitter and the block service take safetyApi_, and the
// report service takes the submitter and the sealer. Server addresses and ids go in as lambdas, so
// a change of server needs no rebuild. The credentials are read once, here, so servers_ has to
// exist beforehand for the submitter to get them.
void QuorvantaAppState::initSafety() {
  // Without a server the requests fail as "no_server": reports wait in the
  // outbox and blocks stay on this device until a server is there.
  safetyApi_ = std::make_unique<v2::V2SafetyApi>(
      [this] { return sharedV2Link(); },
      v2::httpTermsFetcher([this]() -> std::optional<v2::SafetyServer> {
        // Without a base address the fetcher gets no server at all, which keeps "none in use"
        // distinct from a real address.
        if (auto base = chatBaseUri()) return v2::SafetyServer{*base};
        return std::nullopt;
      }));
  // The member credentials of the server in use; without a token the
  // submitter counts the server as unreachable and the report stays queued.
  reportSubmitter_ = std::make_unique<ConversationReportingSafetyApi>(
      *safetyApi_, [this] { return chatBaseUri(); }, servers_ ? servers_->credentials() : nullptr);
  // The sealing key is a secret: secret store only.
  std::shared_ptr<persistence::FriendsSecretStore> secrets = persistence_->secrets;
  // Both closures hold their own share of the secret store, so it stays alive as long as the
  // sealer does. They use the same key name, so the reader finds what the writer stored.
  reportSealer_ = std::make_unique<v2::AesGcmReportSealer>(
      [secrets] { return secrets->readSecret(std::string(v2::AesGcmReportSealer::kSecretKey)); },
      [secrets](std::string keyText) {
        return secrets->writeSecret(std::string(v2::AesGcmReportSealer::kSecretKey),
                                    std::move(keyText));
      });
  // The wire id is a lookup and not a value: the service sees the server applied at the moment it
  // asks, also after a switch.
  reports_ = std::make_unique<v2::ReportService>(
      *reportSubmitter_, *persistence_->plain, *reportSealer_,
      [this] { return appliedServerWireId(); }, *scheduler_, *clock_);
  blocks_ = std::make_unique<v2::BlockService>(
      *safetyApi_, *persistence_->plain, [this] { return appliedServerWireId(); }, *scheduler_,
      *clock_);
  // Where the later subsystems plug in: the live connection's block updates
  // (followBlockUpdates on the shared link, held until disposal), the
  // member authority's token renewals (ReportService::credentialsRenewed)
  // and an accepted server terms check (BlockService::syncFromServer, then
  // ReportService::retryPending).
}

// The bundle handed to the widgets holds raw pointers and owns none of the services; they stay
// with this class. Its lambdas ask this object each time, so the bundle follows a change of server
// or session without being rebuilt.
void QuorvantaAppState::initSafetyBundle() {
  termsService_ = std::make_unique<safety::TermsService>(
      *safetyApi_, [this] { return appliedServerWireId(); }, *termsStore_);
  safety_ = std::make_unique<safety::SafetyServices>();
  safety_->reports = reports_.get();
  safety_->blocks = blocks_.get();
  safety_->terms = termsService_.get();
  safety_->recordingNotice = &recordingNotices();
  safety_->sessionId = [this] { return safetySessionId(); };
  safety_->hasModerationServer = [this] { return safetyServerRoom(); };
  safety_->isSelf = [this](const std::string& id) { return isSelfId(id); };
  safety_->serverName = [this] { return appliedServerName(); };
  safety_->serverNameFor = [this](const std::string& id) { return listedServerName(id); };
  blocksChanged_ = blocks_->changes().subscribe([this] { onBlocksChanged(); });
  // The coroutine takes self and the token as parameters because those are copied into its frame.
  // Captures would live in the lambda object, which is gone when this method returns while the
  // load may still be suspended.
  auto loadBlocks = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<> loading = self->blocks_->load();
    co_await std::move(loading);
    // The token is tested first, since self must not be touched once it has expired; blocks_ is
    // tested too because disposeSafety resets it while this object still exists. The explicit call
    // brings the restored ids into blockedIds_ whether or not the load announced a change.
    if (alive && self->blocks_) self->onBlocksChanged();
  };
  base::runDetached(loadBlocks(this, guard_.token()), "block list load");
  base::runDetached(reports_->load(), "report outbox load");
  // Set without waiting for the two loads, so isBlocked answers from here on with whatever blocks_
  // holds so far.
  safetyReady_ = true;
}

safety::RecordingNoticeService& QuorvantaAppState::recordingNotices() {
  // Created on first use, so callers need no set order: initSafetyBundle and placeSafetyLayers
  // both come here and get the same instance. disposeSafety leaves it in place.
  if (!recordingNotices_) {
    // The installation's client id, looked up on each notice: the server
    // wiring comes later.
    recordingNotices_ = std::make_unique<safety::RecordingNoticeService>(
        [] { playRecordingChime(); },
        [this] { return servers_ ? servers_->clientId() : std::string(); }, *scheduler_);
  }
  return *recordingNotices_;
}

// Answers false for every id until initSafetyBundle has raised the flag, and again once
// disposeSafety has lowered it.
bool QuorvantaAppState::isBlocked(const std::string& id) const {
  return safetyReady_ && blocks_ && blocks_->isBlocked(id);
}

// Runs after the initial load and on each change from blocks_. It works out which ids are new
// since the last run, and only those reach the feature host, a running call and the banner. An
// unblocking just refreshes the unread count and blockedIds_.
void QuorvantaAppState::onBlocksChanged() {
  if (!blocks_ || disposed()) return;
  // Blocked friends' conversations no longer count as unread.
  if (friends_) friends_->session().recountUnread();
  std::set<std::string> current;
  for (auto& id : blocks_->ids()) current.insert(std::move(id));
  // With blockedIds_ {a, b} and a current list {b, c}, fresh becomes {c}; the unblocked a plays no
  // part. While blockedIds_ is still empty, every restored id counts as fresh.
  std::set<std::string> fresh;
  for (const auto& id : current) {
    if (blockedIds_.count(id) == 0) fresh.insert(id);
  }
  // Stored before anything acts on the difference: a second run with the same list finds nothing
  // fresh and stops at the next line, so the same block does not hang up twice.
  blockedIds_ = std::move(current);
  if (fresh.empty()) return;
  if (featureHost_) {
    for (const auto& id : fresh) featureHost_->participantBlocked(id);
  }
  // A one-to-one friend call with a newly blocked peer ends; a group call
  // goes on without them.
  const std::optional<FriendCallContext> call =
      friendCalls_ ? friendCalls_->context() : std::nullopt;
  // groupId rules out group calls, and the count asks whether this very peer was blocked just now.
  // A peer who was already in blockedIds_ does not end the call here.
  if (call && !call->groupId && !call->peerId.empty() && fresh.count(call->peerId) != 0) {
    auto end = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
      try {
        QCoro::Task<> hanging = self->hangUp();
        co_await std::move(hanging);
      } catch (...) {
        // The call is over for the user either way.
      }
      // The hang-up may outlast this object or its disposal, so both are checked before home() is
      // asked. The page closes after a failed hang-up too, because the catch above swallows the
      // error.
      if (alive && !self->disposed() && self->home()) self->home()->closeMainPage();
    };
    base::runDetached(end(this, guard_.token()), "blocked peer hang-up");
  }
  const room_media::SessionSnapshot& session = shellState_.session;
  // Only the fresh ids go in, so a person blocked earlier does not bring the banner back with each
  // later change. The user's own id is empty if the session has none.
  if (auto notice = safety::relayMixBlockNotice(fresh, session.participants,
                                                session.localParticipantId().value_or(""))) {
    showMainBanner(std::move(*notice));
  }
}

// An empty string stands for missing server wiring; listedServerName below answers nullopt in the
// same case.
std::string QuorvantaAppState::appliedServerName() const {
  return servers_ ? servers_->serverTitle() : std::string();
}

std::optional<std::string> QuorvantaAppState::listedServerName(const std::string& wireId) const {
  return servers_ ? servers_->listedServerName(wireId) : std::nullopt;
}

// Reached from startTermsThenServers and from ensureLocalTerms, so it can run more than once.
void QuorvantaAppState::startServerPushTokens() {
  if (notifications_ && !disposed()) notifications_->startPushTokens(incomingCallUi_.get());
}

// Completes at once without server wiring, so callers can await it without checking first.
QCoro::Task<> QuorvantaAppState::startServerAuth() {
  if (!servers_) co_return;
  QCoro::Task<> starting = servers_->startServerAuth();
  co_await std::move(starting);
}

QCoro::Task<> QuorvantaAppState::muteMicForRecording() {
  if (!audioSetup_) co_return;
  try {
    co_await audioSetup_->setLocalMuted(true);
  } catch (...) {
    // The overlay's action never fails; the microphone stays as it was.
  }
}

QCoro::Task<> QuorvantaAppState::turnCameraOffForRecording() {
  if (!featureHost_) co_return;
  QCoro::Task<> stopping = featureHost_->stopCameras();
  co_await std::move(stopping);
}

void QuorvantaAppState::playRecordingChime() {
  QApplication::beep();
}

QCoro::Task<bool> QuorvantaAppState::gateServerTerms(safety::ServerTermsEntry entry) {
  if (!termsService_) co_return false;
  auto alive = guard_.token();
  TermsConnectionOpener open = openTermsConnection_;
  // A preset opener wins; otherwise the connection comes from the server wiring, by the entry's
  // id. Without servers_ the opener returns null.
  if (!open) {
    open = [this](const safety::ServerTermsEntry& e) -> std::unique_ptr<v2::V2Connection> {
      return servers_ ? servers_->newConnection(e.id) : nullptr;
    };
  }
  // The gate is a local of this coroutine, so it lives in the frame across the co_await below. Its
  // callbacks carry their own copy of the token.
  safety::ServerTermsGate gate{*termsService_,
                               std::move(open),
                               [this, alive](const std::string& line) {
                                 if (alive) connectionLog().add(line);
                               },
                               [this, alive](const safety::ServerTermsEntry& e) {
                                 // Asked at call time, since another server may have been applied
                                 // while the check was waiting. The token comes first so that an
                                 // expired state is not queried.
                                 return alive && appliedServerWireId() == e.wireId();
                               },
                               blocks_.get(),
                               reports_.get()};
  QCoro::Task<safety::TermsOutcome> checking = gate.check(std::move(entry));
  const safety::TermsOutcome outcome = co_await std::move(checking);
  // Declined or unreachable: the server banner with "Retry" shows it once
  // the server list joins; the previous server's services keep running.
  co_return outcome == safety::TermsOutcome::accepted;
}

// Checks the server already applied, whereas gateServerTerms is given an entry to look at. Every
// outcome but accepted gives false, and the banner is set only if this object is still there and
// not being disposed.
QCoro::Task<bool> QuorvantaAppState::requireServerTerms() {
  if (!termsService_) co_return false;
  auto alive = guard_.token();
  QCoro::Task<safety::TermsOutcome> checking = termsService_->ensureServerAccepted();
  const safety::TermsOutcome outcome = co_await std::move(checking);
  if (outcome == safety::TermsOutcome::accepted) co_return true;
  if (alive && !disposed()) {
    shell::ShellState::Changes changes;
    changes.banner = "Could not check the terms of use. Check your connection and try again.";
    // Cleared together with setting the banner; otherwise the shell would keep its joining flag
    // for a join that has stopped here.
    changes.joining = false;
    setShellState(shellState_.copyWith(changes));
  }
  co_return false;
}

QCoro::Task<bool> QuorvantaAppState::ensureLocalTerms() {
  if (!termsService_) co_return false;
  auto alive = guard_.token();
  QCoro::Task<bool> asking = termsService_->ensureLocalAccepted();
  const bool accepted = co_await std::move(asking);
  // The answer is returned even if this object went away meanwhile; only the start of the push
  // tokens depends on it.
  if (accepted && alive) startServerPushTokens();
  co_return accepted;
}

void QuorvantaAppState::disposeSafety() {
  // Once the session and archive services join, they are disposed first and
  // the safety services follow when both have settled.
  blocksChanged_ = {};
  // From here on isBlocked answers false without touching blocks_, which is freed below.
  safetyReady_ = false;
  // The widgets sit in the view and can outlive the services, so they let go of them before
  // anything is freed.
  if (safetyScope_) safetyScope_->setServices(nullptr);
  if (deadReportBanner_) deadReportBanner_->setReports(nullptr);
  moderation_ui::registerModerationTexts(&view_, nullptr);
  // The bundle points at the terms, block and report services, so it goes before them. safetyApi_
  // goes last because the terms service, the block service and the submitter were built on it.
  if (safety_) safety_->dispose();
  safety_.reset();
  termsService_.reset();
  blocks_.reset();
  reports_.reset();
  reportSealer_.reset();
  reportSubmitter_.reset();
  safetyApi_.reset();
}

// The order is fixed: initTerms creates termsStore_, which initSafetyBundle passes to the terms
// service, and placeSafetyLayers builds its widgets from reports_, safety_ and termsStore_.
// featureHost_ must exist already, as initTerms dereferences it.
void QuorvantaAppState::initSafetyAndTerms() {
  initSafety();
  initTerms();
  initSafetyBundle();
  placeSafetyLayers();
}

void QuorvantaAppState::initTerms() {
  // The acceptance lies in the feature host's "terms" slot of the plain store.
  std::shared_ptr<feature::ModuleStorage> slot = featureHost_->storageFor("terms");
  // Both closures share ownership of the slot, so it stays valid as long as the store can call
  // them.
  termsStore_ = std::make_unique<terms::TermsStore>(
      [slot] { return slot->read(); },
      [slot](std::string text) { return slot->write(std::move(text)); }, *clock_);
  // Not waited for, so the acceptance may still be unread when the layers are built.
  // startTermsThenServers loads again and does wait.
  base::runDetached(termsStore_->load(), "terms load");
}

void QuorvantaAppState::placeSafetyLayers() {
  // The one look of the application, and the layers around its main area:
  // the safety scope above all screens, the terms gate, the recording
  // overlay inside it, and the undelivered-report banner over the main area.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    web::WebTheme::apply(*app);
  }
  moderationTexts_ = moderation::lookupModerationLocalizations("en");
  // The view gets a plain pointer while moderationTexts_ owns the texts, so disposeSafety
  // registers null to end the use.
  moderation_ui::registerModerationTexts(&view_, moderationTexts_.get());
  QWidget* main = view_.mainArea();
  auto* layout = qobject_cast<QBoxLayout*>(view_.layout());
  // Without a main area or a box layout no layer is built, which is one reason why disposeSafety
  // tests the scope and the banner.
  if (main == nullptr || layout == nullptr) return;
  // Has to be read before removeWidget, since indexOf gives -1 for a widget that is not in the
  // layout. With main at index 1 of 3, two items remain and inserting at 1 puts the scope back
  // between them. An index of -1 means appending at the end.
  const int index = layout->indexOf(main);
  layout->removeWidget(main);
  deadReportBanner_ = new safety_ui::DeadReportBanner(reports_.get(), main);
  safety_ui::RecordingActions actions;
  actions.muteMicrophone = [this] { return muteMicForRecording(); };
  actions.turnCameraOff = [this] { return turnCameraOffForRecording(); };
  actions.leave = [this] { return hangUp(); };
  // Looked up when the overlay asks, not now: without a feature host no camera counts as active,
  // and the list below is empty.
  actions.cameraActive = [this] { return featureHost_ && featureHost_->cameraActive(); };
  actions.killSwitches = [this](QWidget* parent) {
    return featureHost_ ? feature::ui::buildCallToolbarItems(*featureHost_, parent)
                        : std::vector<QWidget*>{};
  };
  auto* overlay =
      new safety_ui::RecordingOverlay(recordingNotices(), deadReportBanner_, std::move(actions));
  termsGate_ = new terms::TermsGate(
      *termsStore_, overlay, true, [] { QCoreApplication::exit(0); }, nullptr);
  safetyScope_ = new safety_ui::SafetyScope(termsGate_, safety_.get(), &view_);
  layout->insertWidget(index < 0 ? layout->count() : index, safetyScope_, 1);
}

// Holds back server activity until the terms are accepted: load, wait if need be, raise the flag,
// then start push tokens and server authentication. With an acceptance already stored the wait is
// skipped.
void QuorvantaAppState::startTermsThenServers() {
  if (!termsStore_) return;
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<> loading = self->termsStore_->load();
    co_await std::move(loading);
    if (!alive) co_return;
    if (!self->termsStore_->accepted()) {
      // Nothing that needs a server starts before the terms are accepted.
      base::Completer<bool> accepted(*self->scheduler_);
      // The completer and the subscription live in the coroutine frame, so the captures by
      // reference stay valid during the wait, and the subscription is destroyed before the
      // completer it calls. Nothing suspends between the check above and this line, so an
      // acceptance on the same thread cannot slip through.
      base::Subscription waiting = self->termsStore_->changes().subscribe([&] {
        // A change need not be an acceptance, so the store is asked again.
        if (self->termsStore_->accepted()) accepted.complete(true);
      });
      auto acceptance = accepted.operator co_await();  // named: g++ 12 and co_await
      co_await acceptance;
      if (!alive) co_return;
    }
    // Raised before the server start: until now routeLink has put incoming links aside instead of
    // acting on them.
    self->serverActivityAllowed_ = true;
    self->startServerPushTokens();
    QCoro::Task<> starting = self->startServerAuth();
    co_await std::move(starting);
  };
  base::runDetached(run(this, guard_.token()), "terms then servers");
}

}  // namespace qv::app

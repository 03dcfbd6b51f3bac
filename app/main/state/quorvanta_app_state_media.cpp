// The composition root's media sessions: the session service with its
// connectors, the fast call transport and the device key.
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

// The call audio port's view of the audio plug-in's control channel.
class ChannelCallAudioControl final : public session::CallAudioControl {
 public:
  // The channel is borrowed and may be null when there is no audio plug-in; each method below
  // handles that case itself.
  explicit ChannelCallAudioControl(audio::MethodChannelQuorvantaAudio* channel)
      : channel_(channel) {}
  QCoro::Task<bool> requestMicrophonePermission() override {
    // A missing plug-in reads as a refused permission, so the caller needs no separate case for
    // it.
    if (!channel_) co_return false;
    auto asking = channel_->requestMicrophonePermission();
    co_return co_await std::move(asking);
  }
  QCoro::Task<> startCapture() override {
    // Starting is the one step that fails loudly without the plug-in: a silent return would let
    // the call go on as if the microphone were running.
    if (!channel_)
      throw base::PlatformChannelError::missingPlugin("quorvanta_audio/control", "startCapture");
    auto starting = channel_->startCapture();
    co_await std::move(starting);
  }
  QCoro::Task<> stopCapture() override {
    // Without the plug-in no capture can have been started through this object, so there is
    // nothing to stop and no error to raise.
    if (!channel_) co_return;
    auto stopping = channel_->stopCapture();
    co_await std::move(stopping);
  }

 private:
  audio::MethodChannelQuorvantaAudio* channel_;
};

}  // namespace

// Builds the media parts from the bottom up: the playback with its hooks, the room connector, the
// audio control, the two call connectors and at last the session service. Later parts hold bare
// pointers or references to earlier ones, so the order matters, and
// disposeSessionSubscriptionsAndLiveLink() takes them apart starting from the session.
void QuorvantaAppState::createSessionMedia() {
  // Starting and stopping the device playback of room audio goes through
  // the audio plug-in; without it there is nothing to start.
  sessionPlayback_ = std::make_unique<session::MurmurlinkAudioPlayback>(
      [this]() -> QCoro::Task<> {
        // The plug-in is looked up at each start and stop, and its absence ends the task normally
        // instead of failing it.
        if (!nativeAudio_) co_return;
        auto starting = nativeAudio_->startPlayback();
        co_await std::move(starting);
      },
      [this]() -> QCoro::Task<> {
        if (!nativeAudio_) co_return;
        auto stopping = nativeAudio_->stopPlayback();
        co_await std::move(stopping);
      });
  // The room's delay line hooks the playback right after it started and
  // lets go before it stops.
  sessionPlayback_->setHooks(
      [this] {
        // The delay line is switched on synchronously, before the task is returned; the task
        // itself is empty and only satisfies the hook's signature. Its lambda captures nothing, so
        // the coroutine does not depend on the temporary lambda object.
        enableRoomTimeshift();
        return []() -> QCoro::Task<> { co_return; }();
      },
      [this] {
        disableRoomTimeshift();
        return []() -> QCoro::Task<> { co_return; }();
      });
  // Narrows the lifecycle events to a signal that fires on resumed alone, which the room connector
  // gets through appResumed below. The subscription lives in appResumedRelay_ until disposal.
  appResumedRelay_ = lifecycleEvents_.subscribe([this](feature::AppLifecycleState state) {
    if (state == feature::AppLifecycleState::resumed) appResumed_.emit();
  });
  // Most of these are borrowed pointers into the root, so their owners must stay until
  // roomMediaConnector_ is reset. Those for absent parts are null.
  session::RoomMediaCollaborators c;
  c.appResumed = &appResumed_;
  c.frameQueue = &addEncodedFrameBridge();
  c.playback = sessionPlayback_.get();
  c.voiceCore = audioCore_.get();
  c.extensions = lentChannel(&feature::FeatureHost::liveExtensions);
  c.recordings = recordingNotices_.get();
  c.blocks = blocks_.get();
  c.leanHost = leanHost_.get();
  // A factory and not a connection: one is opened when the connector asks for it, not while the
  // app is being composed.
  c.connectionFactory = [this] { return openMediaConnection(); };
  c.scheduler = scheduler_.get();
  c.clock = clock_.get();
  roomMediaConnector_ = std::make_unique<session::MurmurlinkMediaConnector>(std::move(c));

  // The fast call path: friend calls and live speakers, over the call
  // media engine on the transport host.
  callAudioControl_ = std::make_unique<ChannelCallAudioControl>(nativeAudio_.get());
  // Module messages of a friend call travel on its peer links, those of a
  // live room through the room.
  friendCallConnector_ = std::make_unique<session::LeanCallMediaConnector>(
      leanCallDeps(lentChannel(&feature::FeatureHost::peerExtensions)));
  // Differs from the friend call connector only in the module channel it is lent; the remaining
  // dependencies are built the same way.
  liveSpeakerConnector_ = std::make_unique<session::LeanCallMediaConnector>(
      leanCallDeps(lentChannel(&feature::FeatureHost::liveExtensions)));
  // Last, because the sessions join through the connectors made above.
  createSessionService();
}

// The caller names the channel by a pointer to a FeatureHost method, so one check for modules
// serves the live and the peer channel alike.
feature::LiveExtensionChannel* QuorvantaAppState::lentChannel(
    feature::LiveExtensionChannel& (feature::FeatureHost::*channel)()) {
  // Without a module nobody listens, so the sessions get no channel.
  if (!featureHost_ || !featureHost_->hasModules()) return nullptr;
  // The address is that of the object the host's method refers to; nothing is copied and ownership
  // stays where it was.
  return &(featureHost_.get()->*channel)();
}

// Collects what a call connector needs as callables, so that ports, connections and engines are
// made per join and not here. The engine callable receives the audio port and, for a live room,
// the room port that the callables before it produce. They capture the root without a lifetime
// token, so the connectors must be reset before the members they read.
session::LeanCallConnectorDeps QuorvantaAppState::leanCallDeps(
    feature::LiveExtensionChannel* extensions) {
  session::LeanCallConnectorDeps deps;
  // The facts are gathered anew for each join, so a device key that finished loading in the
  // meantime counts at the next one.
  deps.facts = [this](const session::MurmurlinkMediaJoin& join) {
    session::LeanJoinFacts facts;
    facts.runtimeReady = leanHost_ && leanHost_->offersLean();
    facts.hasDeviceKey = deviceKey_ != nullptr;
    facts.roomId = join.identity.roomId;
    facts.publisher = join.identity.role == room_media::SessionRole::publisher;
    if (friendCallBinding_) {
      // Without a lookup function or without a binding for the room, the three binding facts keep
      // their defaults. A creator's binding with no peer keys yet gives hasBinding true,
      // bindingHasPeerKeys false and bindingAllowsStartWithoutKeys true.
      if (auto binding = friendCallBinding_(join.identity.roomId)) {
        facts.hasBinding = true;
        facts.bindingHasPeerKeys = !binding->peerKeys.empty();
        // A group call may start before any other member's key is known.
        facts.bindingAllowsStartWithoutKeys = binding->creatorFlag;
      }
    }
    return facts;
  };
  // Each call gets its own port, but the port refers to callAudioControl_, the playback, the
  // scheduler and the clock of the root, which therefore have to outlive it.
  deps.audioPort = [this] {
    auto port = std::make_unique<session::LanternCallAudioPort>(
        *callAudioControl_, &addEncodedFrameBridge(), audioCore_.get(), sessionPlayback_.get(),
        *scheduler_, *clock_);
    if (persistence_) port->setSettingsStore(persistence_->plain);
    return port;
  };
  // A live speaker's room port binds the device key to the room; the engine
  // joins through the same port.
  deps.livePort = [this](
                      const session::MurmurlinkMediaJoin& join,
                      const std::string& participantId) -> std::unique_ptr<session::LiveRoomPort> {
    // A shared copy: the signing lambda below keeps the key alive for as long as the room port may
    // ask for signatures. Until the key is loaded there is no live port.
    auto key = deviceKey_;
    if (!key) return nullptr;
    // Opened after the key check, so that a join that cannot go ahead opens no connection.
    auto connection = openMediaConnection();
    if (!connection) return nullptr;
    room::LiveRoomJoin live;
    live.key.clientId = participantId;
    live.key.publicKey = key->publicKey();
    live.key.sign = [key](std::vector<std::uint8_t> bytes) -> QCoro::Task<room::Signature64> {
      auto signing = key->sign(std::move(bytes));
      const auto signature = co_await std::move(signing);
      room::Signature64 out{};
      // Checked before the copy: a longer signature would be written past the end of the fixed
      // array, and a shorter one would leave zeros at its end.
      if (signature.size() != out.size()) throw std::runtime_error("bad device key signature");
      std::copy(signature.begin(), signature.end(), out.begin());
      co_return out;
    };
    // This port joins as a speaker whatever role the join's identity carries.
    live.role = proto::Role::speaker;
    live.flag1 = join.roomFlag1;
    live.flag2 = join.roomFlag2;
    live.accessHash = join.accessHash;
    // Ownership nests: the room port takes the signal port, which takes the connection, so
    // dropping the returned port releases all three.
    return std::make_unique<session::V2LiveRoomPort>(std::make_unique<room::V2RoomSignalPort>(
        std::move(connection), *scheduler_, std::move(live)));
  };
  // Makes the engine in one of two ways. With a live port it borrows that port's signal; without
  // one it needs a friend call binding and opens a connection of its own. A null result means that
  // a needed part is absent.
  deps.engine = [this](const session::MurmurlinkMediaJoin& join,
                       session::LanternCallAudioPort& audio,
                       session::LiveRoomPort* live) -> std::unique_ptr<session::CallMediaEngine> {
    if (!leanHost_) return nullptr;
    session::LeanCallEngineDeps e;
    e.host = leanHost_.get();
    e.scheduler = scheduler_.get();
    e.clock = clock_.get();
    e.live = live != nullptr;
    if (leanRelayApi_) {
      // Group seats come from the same relay client as the peer links. The
      // root keeps the client until it is destroyed, after the sessions.
      auto group = std::make_shared<qv::group::LeanGroupHost>();
      // An empty shared_ptr as first argument makes a pointer that owns nothing: it points at the
      // relay client but neither counts references nor deletes it.
      group->relay = std::make_shared<qv::group::HttpGroupRelay>(
          std::shared_ptr<HttpLeanRelayApi>(std::shared_ptr<void>(), leanRelayApi_.get()));
      e.groupHost = std::move(group);
    }
    if (blocks_) {
      v2::BlockService* blocks = blocks_.get();
      e.isBlocked = [blocks](const std::string& id, const std::string&) {
        // Answers true once the block list is loaded and holds the id. The second argument is not
        // used.
        return blocks->loadState() == v2::SafetyLoadState::loaded && blocks->isBlocked(id);
      };
      // The room's own block list joins ours, not replacing it.
      e.onJoined = [blocks, alive = guard_.token()](const room::MeshJoined& joined) {
        if (!alive || joined.blocked.empty()) return;
        base::runDetached(blocks->applyServerList(joined.blocked, false), "room block list");
      };
    }
    if (live) {
      // The signal is reachable through V2LiveRoomPort alone, so any other kind of live port
      // yields no engine. The engine below only borrows the signal, which means the live port has
      // to outlive it.
      auto* port = dynamic_cast<session::V2LiveRoomPort*>(live);
      if (!port) return nullptr;
      // A live room's key comes with its profile; the binding holds none.
      room_media::LeanCallBinding binding;
      binding.preSharedKey.assign(32, 0);
      return std::make_unique<session::LeanCallEngine>(std::move(e), binding, audio, nullptr,
                                                       &port->signal());
    }
    // The binding is asked for again at this point instead of being carried over from the facts,
    // so it may have gone since; then no engine is made. It is checked before the connection is
    // opened.
    auto binding = friendCallBinding_ ? friendCallBinding_(join.identity.roomId) : std::nullopt;
    if (!binding) return nullptr;
    auto connection = openMediaConnection();
    if (!connection) return nullptr;
    auto signal = std::make_unique<room::V2RoomSignalPort>(std::move(connection), *scheduler_);
    // Without the friend-call hooks a rejoin goes ahead at once.
    if (friendCallCaughtUp_) signal->beforeCallRejoin = friendCallCaughtUp_;
    if (friendCallForgotten_) signal->onCallForgotten = friendCallForgotten_;
    // Here the engine owns its signal, so the last argument, used for a borrowed one in the live
    // case, is null.
    return std::make_unique<session::LeanCallEngine>(std::move(e), *binding, audio,
                                                     std::move(signal), nullptr);
  };
  deps.collaborators.extensions = extensions;
  deps.collaborators.blocks = blocks_.get();
  deps.collaborators.leanHost = leanHost_.get();
  // The process-wide ones the call audio port also reports to.
  deps.collaborators.fix = &room_media::ConnectionFixController::instance();
  deps.collaborators.linkStats = &feature::LinkStatsHub::instance();
  deps.collaborators.scheduler = scheduler_.get();
  deps.collaborators.clock = clock_.get();
  return deps;
}

// Starts the load at most once: a filled deviceKeyLoad_ marks it as begun, and it stays filled
// after a failure, so there is no second try. With no secret store nothing is marked, and a later
// call can still start it.
void QuorvantaAppState::startDeviceKeyLoad() {
  if (deviceKeyLoad_ || !persistence_ || !persistence_->secrets) return;
  // Filled before the task starts, so that the task has a result to settle and a repeated call
  // turns back.
  deviceKeyLoad_.emplace(*scheduler_);
  // Everything the coroutine needs comes in as parameters, which are kept in its frame. Captures
  // would be lost, because this local lambda is destroyed when the method returns while the load
  // may still be waiting.
  auto load =
      [](QuorvantaAppState* self, base::LifetimeToken alive,
         std::shared_ptr<persistence::FriendsSecretStore> secrets,
         base::SharedResult<std::shared_ptr<chats::LeanDeviceKey>> result) -> QCoro::Task<void> {
    std::shared_ptr<chats::LeanDeviceKey> key;
    try {
      auto loading = chats::LeanDeviceKey::loadOrCreate(*secrets);
      key = co_await std::move(loading);
    } catch (...) {
      // Without a key the fast path reports "notRegistered".
      result.fail(std::current_exception());
      // Those waiting for the result get the exception. deviceKey_ stays null, so the facts report
      // no key and livePort returns no port.
      co_return;
    }
    // Only the write to the root depends on the token. The tracker and the result are independent
    // of the root and are still served when it is gone.
    if (alive) self->deviceKey_ = key;
    if (key) {
      // The safety number compares against this device's own key.
      const auto pub = key->publicKey();
      room_media::KeyChangeTracker::instance().setOwnKey(
          std::vector<std::uint8_t>(pub.begin(), pub.end()));
    }
    // Settled last, so that whoever waits for it finds deviceKey_ and the tracker already up to
    // date.
    result.complete(std::move(key));
  };
  base::runDetached(load(this, guard_.token(), persistence_->secrets, *deviceKeyLoad_),
                    "device key load");
}

void QuorvantaAppState::disposeSessionSubscriptionsAndLiveLink() {
  // The session goes before the connectors it joined through: its leave
  // closes a held media session while they still exist.
  sessionChanges_ = {};
  // Started and not awaited, as this method is no coroutine. The service object itself is not
  // reset here.
  if (sessionService_) base::runDetached(sessionService_->dispose(), "session dispose");
  appResumedRelay_ = {};
  // The connectors go before callAudioControl_ because their audio ports refer to it, and
  // sessionPlayback_ goes after the room connector because both that connector and the ports
  // borrow it.
  liveSpeakerConnector_.reset();
  friendCallConnector_.reset();
  callAudioControl_.reset();
  roomMediaConnector_.reset();
  sessionPlayback_.reset();
  originStopped_ = {};
  // The room wiring gets its connection from the shared link, so the chat is let go before the
  // link is closed.
  if (rooms_) rooms_->releaseChat();
  closeV2Link();
  connectionRefusals_.clear();
}

}  // namespace qv::app

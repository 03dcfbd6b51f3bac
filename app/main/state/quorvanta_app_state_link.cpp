// The composition root's shared live connection: link health, the
// connection log, primary hosts and the banner of the main screen.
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

// Link health's view of a live connection.
class V2LinkTarget final : public LinkTarget {
 public:
  // The target keeps a plain reference, so the connection has to outlive it. attachLinkHealth and
  // closeV2Link both drop the LinkHealth first and the target second, while the connection itself
  // is still there.
  explicit V2LinkTarget(v2::V2Connection& connection) : connection_(connection) {}
  const v2::V2State& state() const override { return connection_.state(); }
  base::Broadcast<v2::V2State>& states() override { return connection_.states(); }
  // The caller does not wait for the reconnect and gets no result from it. What comes of it shows
  // in the connection's states, which this class passes on.
  void reconnectNow(bool replaceSocket) override {
    base::runDetached(connection_.reconnectNow(replaceSocket), "link reconnect");
  }
  bool retrying() const override { return connection_.running(); }

 private:
  v2::V2Connection& connection_;
};

// The connection log keeps the link's state, network and wake lines.
bool linkLineForConnectionLog(const std::string& key) {
  // Keys match by their full text, so another "link." key stays out of the connection log. The log
  // callback in attachLinkHealth cuts five characters off a matching key, so a key added here has
  // to begin with "link." as well.
  return key == "link.state" || key == "link.neverConnected" || key == "link.network" ||
         key == "link.wake";
}

}  // namespace

// Builds the shared connection on first use and hands out the same one until closeV2Link takes it
// away. An existing connection is returned before the disposed check, so during disposal a caller
// can still reach it, but no new one is made. The result stays owned by the root and is null while
// no server is in use or none could be built.
v2::V2Connection* QuorvantaAppState::sharedV2Link() {
  if (sharedLink_) return sharedLink_.get();
  if (disposed() || !servers_) return nullptr;
  const auto entry = servers_->serverInUse();
  if (!entry) return nullptr;
  auto connection = newV2Connection(*entry, true);
  if (!connection) return nullptr;
  connection->fastKeepAlive = true;
  // The order matters here. Storing the connection first lets a nested call during the start find
  // it instead of building a second one, and attaching link health before start() lets it follow
  // the connection from its first state.
  sharedLink_ = std::move(connection);
  attachLinkHealth(*sharedLink_);
  sharedLink_->start();
  return sharedLink_.get();
}

// Each call builds a separate connection that belongs to the caller. It is not started here, has
// no link health, does not follow the account, and closeV2Link does not touch it. The listening
// wiring gets its connections this way.
std::unique_ptr<v2::V2Connection> QuorvantaAppState::openMediaConnection() {
  if (disposed() || !servers_) return nullptr;
  const auto entry = servers_->serverInUse();
  if (!entry) return nullptr;
  return newV2Connection(*entry, false);
}

// The common builder behind sharedV2Link and openMediaConnection. It sets up the callbacks and
// returns the connection unstarted, or null when there is no server wiring or the wiring returns
// none, so callers have to test the result.
std::unique_ptr<v2::V2Connection> QuorvantaAppState::newV2Connection(
    const servers::ServerEntry& entry, bool followAccount) {
  if (!servers_) return nullptr;
  // The callbacks below may fire late. Each one tests this token before it touches the root or its
  // account wiring, so a late notice is dropped.
  auto alive = guard_.token();
  LiveConnectionOptions options;
  options.followAccount = followAccount;
  options.accountAuth = accounts_ ? accounts_->liveAuth() : nullptr;
  options.onPrimaryHost = [this, alive](const std::string& serverId,
                                        const v2::PrimaryHostNotice& notice) {
    if (alive) onPrimaryHost(serverId, notice);
  };
  options.onUnreadable = [this, alive](const v2::V2UnreadableFrame& frame) {
    if (alive) onUnreadableSafetyFrame(frame);
  };
  // Without the QUIC host the option keeps its default value, and the connection is still built.
  if (leanQuic_) options.quic = leanQuic_->shared();
  auto connection = servers_->newConnection(entry, std::move(options));
  if (connection && accounts_ && accounts_->liveAccess()) {
    AccountWiring* accounts = accounts_.get();
    // A subscription ends with its connection; ended ones are dropped here.
    std::erase_if(connectionRefusals_, [](const base::Subscription& sub) { return !sub.active(); });
    // One list holds the refusal subscriptions of the shared connection and of media connections
    // alike, because several can be open at once. Pruning it on each new connection keeps it from
    // growing with every one ever opened.
    connectionRefusals_.push_back(
        connection->refusals().subscribe([accounts, alive](const v2::V2Refusal& refusal) {
          if (alive) accounts->onLiveRefusal(refusal);
        }));
  }
  return connection;
}

// Replaces the link health for a new connection. The old one is disposed, its status subscription
// dropped and the object destroyed before the target is replaced, because a LinkHealth works on
// the target it was given. The caller has to start the connection afterwards.
void QuorvantaAppState::attachLinkHealth(v2::V2Connection& connection) {
  if (linkHealth_) linkHealth_->dispose();
  linkHealthStatus_ = {};
  linkHealth_.reset();
  sharedLinkTarget_ = std::make_unique<V2LinkTarget>(connection);
  auto alive = guard_.token();
  linkHealth_ = std::make_unique<LinkHealth>(
      *sharedLinkTarget_,
      [this, alive](const std::string& key, const std::string& detail) {
        if (!alive) return;
        room_media::CallDiagLog::instance().add(key, detail);
        // The diagnostic log above takes every line, the connection log just the four chosen keys.
        // Dropping the five characters of "link." turns the key "link.state" into "Connection
        // state: " followed by the detail.
        if (linkLineForConnectionLog(key))
          connectionLog().add("Connection " + key.substr(5) + ": " + detail);
      },
      *scheduler_, *clock_);
  // Copies each health status into linkStatus_, which outlives a single LinkHealth and so can be
  // observed across reconnections to other servers. Listening begins before attach(), so a change
  // made by attaching is copied too.
  linkHealthStatus_ = linkHealth_->status().listen([this] {
    if (linkHealth_) linkStatus_.set(linkHealth_->status().value());
  });
  // A new LinkHealth has to be told the current sign-in value. The friends wiring's callback
  // passes on changes alone, so without this line a replacement would not learn of an earlier
  // sign-in.
  linkHealth_->setSignedIn(linkSignedIn_);
  linkHealth_->attach();
}

// The value is kept even while there is no link health, and attachLinkHealth hands it over later.
void QuorvantaAppState::setLinkSignedIn(bool signedIn) {
  linkSignedIn_ = signedIn;
  if (linkHealth_) linkHealth_->setSignedIn(signedIn);
}

// Moving the connection out first leaves sharedLink_ null, so sharedV2Link cannot hand out a
// connection that is closing. The local variable keeps it alive while the health and the target
// that refer to it are taken down. Calling this without a connection is harmless and still resets
// the status.
void QuorvantaAppState::closeV2Link() {
  auto connection = std::move(sharedLink_);
  if (linkHealth_) linkHealth_->dispose();
  linkHealthStatus_ = {};
  linkHealth_.reset();
  sharedLinkTarget_.reset();
  // Observers are told about the reset when the status really differs from the default one.
  if (linkStatus_.value() != LinkStatus{}) linkStatus_.set(LinkStatus{});
  if (!connection) return;
  // Closing finishes on its own; the connection object goes with it.
  auto closing = [](std::unique_ptr<v2::V2Connection> c) -> QCoro::Task<> {
    // The connection is a parameter and not a capture: a coroutine keeps its parameters in its own
    // frame, whereas captures would go with the lambda when closeV2Link returns, before the close
    // has finished.
    auto task = c->close();
    co_await std::move(task);
  };
  base::runDetached(closing(std::move(connection)), "close shared link");
}

void QuorvantaAppState::onPrimaryHost(const std::string& serverId,
                                      const v2::PrimaryHostNotice& notice) {
  if (!servers_ || !servers_->controller()) return;
  // A notice that does not pass validation is dropped here, and the stored server stays as it was.
  auto info = servers::PrimaryHostInfo::validated(notice.primary, notice.hosts);
  if (!info) return;
  // The connections stay: their endpoint query finds the adopted host on
  // the next attempt.
  auto adopting = [](std::shared_ptr<servers::ServerController> controller, std::string id,
                     servers::PrimaryHostInfo host) -> QCoro::Task<> {
    auto task = controller->adoptPrimaryHost(std::move(id), std::move(host));
    co_await std::move(task);
  };
  // The shared pointer keeps the controller alive until the adoption finishes, even if the server
  // wiring lets go of it meanwhile.
  base::runDetached(
      adopting(servers_->controller()->shared_from_this(), serverId, std::move(*info)),
      "adopt primary host");
}

// Every unreadable frame is logged, but the banner is shown once. A frame that arrives before the
// start is logged without setting the flag, so a later one can still raise the banner.
void QuorvantaAppState::onUnreadableSafetyFrame(const v2::V2UnreadableFrame& frame) {
  connectionLog().add("Server safety message not understood: " + frame.toString() + ".");
  if (unreadableSafetyShown_ || !started() || disposed()) return;
  unreadableSafetyShown_ = true;
  showMainBanner(
      "Some safety messages from the server could not be read, so a recording or block notice "
      "may be missing. Update the app, or reconnect.");
}

void QuorvantaAppState::showMainBanner(std::string text) {
  if (disposed()) return;
  shell::ShellState::Changes changes;
  changes.banner = std::move(text);
  setShellState(shellState_.copyWith(changes));
}

std::optional<std::string> QuorvantaAppState::appliedServerWireId() const {
  // The applied (else the selected) server's resolved id, else its own id.
  if (!servers_) return std::nullopt;
  const auto server = servers_->serverInUse();
  if (!server) return std::nullopt;
  return server->wireServerId();
}

std::optional<QUrl> QuorvantaAppState::chatBaseUri() const {
  // The endpoint of the applied server, else of the selected one.
  if (!servers_) return std::nullopt;
  const auto server = servers_->serverInUse();
  if (!server) return std::nullopt;
  return QUrl(QString::fromStdString(server->endpoint.toString()));
}

// Created on first use, so the clock has to exist by then. Wiring that runs early can log without
// a separate setup step.
ConnectionLog& QuorvantaAppState::connectionLog() {
  if (!connectionLog_) connectionLog_ = std::make_unique<ConnectionLog>(*clock_);
  return *connectionLog_;
}

void QuorvantaAppState::createIncomingCallUi() {
  // One bridge for the process; its failures go to the connection log.
  incomingCallUi_ = calls::alert::incomingCallUiForPlatform(
      view_.host().messenger(), [this](const std::string& line) { connectionLog().add(line); });
}

// The bridge's log callback uses the root directly, so the root has to give the bridge up while it
// still exists itself.
void QuorvantaAppState::releaseIncomingCallUi() {
  incomingCallUi_.reset();
}

}  // namespace qv::app

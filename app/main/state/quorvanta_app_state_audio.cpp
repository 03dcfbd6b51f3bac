// The composition root's audio: the plug-in client, the voice core, audio
// setup with the feedback guard, and their disposal.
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

// Has to run before createAudioSetupService, which dereferences nativeAudio_, and before
// createFriendCalls, which offers its microphone request only if the client exists by then.
void QuorvantaAppState::createNativeAudio() {
  nativeAudio_ = std::make_unique<audio::MethodChannelQuorvantaAudio>(view_.host().messenger());
}

void QuorvantaAppState::startPlatformSettingsLoad() {
  // The stores are taken later in the start-up; the loader has its own
  // client of the plain store, which its save hooks keep.
  auto plain = std::make_shared<persistence::NativeAppPersistence>(view_.host().messenger());
  // Runs detached, so the start-up does not wait for the settings. The store is handed over as a
  // shared pointer because it must outlive this method.
  base::runDetached(audio::ensurePlatformVoiceLoaded(std::move(plain)), "voice settings load");
}

// The opener has to be set before this runs, since it is read here. audioCore_ may be null
// afterwards, and createAudioSetupService passes that null on.
void QuorvantaAppState::bindVoiceCore() {
  // Without the plug-in library the features that need the voice core stay
  // off; the rest of the start-up goes on.
  audioCore_ = audio::tryCreateAudioCoreV2(openAudioLibrary_);
}

// Call this before bindVoiceCore and addEncodedFrameBridge: both read the member when they run,
// and setting it here does not make them run again.
void QuorvantaAppState::setAudioLibraryOpener(
    std::function<std::shared_ptr<audio::NativeLibrary>()> open) {
  openAudioLibrary_ = std::move(open);
}

// The vector owns the bridge through a unique_ptr, so the returned reference stays valid when
// later bridges make the vector grow.
audio::EncodedAudioFrameQueueBridge& QuorvantaAppState::addEncodedFrameBridge() {
  encodedFrameBridges_.push_back(std::make_unique<audio::EncodedAudioFrameQueueBridge>(
      std::make_unique<audio::LazyEncodedAudioFrameQueue>(openAudioLibrary_)));
  return *encodedFrameBridges_.back();
}

// Releases the bridges but leaves the objects in the vector, so references handed out by
// addEncodedFrameBridge do not dangle.
void QuorvantaAppState::releaseEncodedFrameBridges() {
  for (auto& bridge : encodedFrameBridges_) bridge->release();
}

// Needs the audio client, the stores, the scheduler and the clock, all of which are dereferenced
// here. The voice core is passed as a plain pointer and may be null. The permission callback keeps
// a raw pointer to the client, so nativeAudio_ has to outlive the service.
void QuorvantaAppState::createAudioSetupService() {
  audio::MethodChannelQuorvantaAudio* client = nativeAudio_.get();
  audioSetup_ = std::make_unique<audio_setup::AudioSetupService>(
      std::make_unique<audio_setup::NativeAudioAdapter>(*client), audioCore_.get(),
      [this] { return activityPresent(); },
      std::make_unique<audio_setup::AudioPreferencesRepository>(persistence_->plain),
      [client] { return client->requestMicrophonePermission(); }, *scheduler_, *clock_);
}

// Run this after createAudioSetupService: the callbacks keep a raw pointer to the service and use
// it without a null check. The guard's mute and unmute pass a second argument that
// unmuteFromBanner leaves out, so the service can tell the two callers apart. The service's
// userMuted is read beside localMuted because the two can differ.
void QuorvantaAppState::startFeedbackMuteGuard() {
  audio_setup::AudioSetupService* setup = audioSetup_.get();
  feedbackReadings_ =
      std::make_unique<audio_setup::RoutePolicyReadings>(audio::AecRoutePolicy::instance());
  feedbackGuard_ = std::make_unique<audio_setup::FeedbackMuteGuard>(
      audio_setup::FeedbackMuteGuard::Callbacks{
          [this] { return activityPresent(); }, [setup] { return setup->state().localMuted; },
          [setup] { return setup->setLocalMuted(true, true); },
          [setup] { return setup->setLocalMuted(false, true); },
          [setup] { return setup->userMuted(); }},
      *scheduler_, *clock_, *feedbackReadings_);
  feedbackGuard_->start();
}

namespace {

// The flag changes two places in the text. With true it reads "was stopped and calibration was
// canceled. Connect headphones" and ends with starting the calibration again; with false the first
// part is left out and the ending speaks of live listening.
std::string feedbackWarningFor(bool calibrating) {
  return std::string("Feedback detected. Live microphone listening was stopped") +
         (calibrating ? " and calibration was canceled" : "") +
         ". Connect headphones and make sure audio is playing through them, not your speakers. "
         "Lower the listening volume before " +
         (calibrating ? "starting microphone calibration again."
                      : "enabling live microphone listening again.");
}

// Failures are left alone: the warning is shown either way.
QCoro::Task<void> monitoringOffAfterFeedback(audio_setup::AudioSetupService* setup) {
  try {
    co_await setup->setMonitoring(false);
  } catch (...) {
  }
}

// Kept apart from switching monitoring off, so that each runs as its own detached task and a
// failure in one does not keep the other from running.
QCoro::Task<void> calibrationCancelAfterFeedback(audio_setup::AudioSetupService* setup) {
  try {
    co_await setup->cancelCalibration();
  } catch (...) {
  }
}

// The banner starts this detached and gets no error back. A failed unmute is dropped here, and the
// banner has only the guard to go by.
QCoro::Task<void> unmuteFromBanner(audio_setup::AudioSetupService* setup) {
  try {
    co_await setup->setLocalMuted(false);
  } catch (...) {
  }
}

}  // namespace

// Passing nullopt clears the warning. A text equal to the current one returns early, so listeners
// are told only of real changes, and after disposal the text stays as it was.
void QuorvantaAppState::setFeedbackWarning(std::optional<std::string> text) {
  if (disposed() || text == feedbackWarning_) return;
  feedbackWarning_ = std::move(text);
  feedbackWarningChanged_.emit();
}

void QuorvantaAppState::onFeedbackGuard(bool flag) {
  // std::exchange stores the new flag and yields the old one, so only a change from false to true
  // goes further. For false, true, true, false, true the warning is set twice: the second true is
  // a repeat, while the false is stored and lets the last true count again.
  if (flag == std::exchange(lastFeedbackGuard_, flag) || !flag) return;
  audio_setup::AudioSetupService* setup = audioSetup_.get();
  // Read once, before any task starts, because canceling changes the step. The warning text and
  // the decision to cancel then rest on the same answer.
  const bool calibrating = setup && audio_setup::calibrationRunning(setup->state().step);
  setFeedbackWarning(feedbackWarningFor(calibrating));
  // The warning is already set at this point, so it appears even without an audio setup service;
  // only the two tasks need one.
  if (!setup) return;
  base::runDetached(monitoringOffAfterFeedback(setup), "feedback monitoring off");
  if (calibrating) base::runDetached(calibrationCancelAfterFeedback(setup), "feedback calibration");
}

// Both the service and the guard must exist, as neither pointer is checked. The lambdas keep these
// raw pointers, so cancelAudioSetupUpdates has to run before either object is destroyed.
void QuorvantaAppState::wireAudioSetup() {
  audio_setup::AudioSetupService* setup = audioSetup_.get();
  audio_setup::FeedbackMuteGuard* guard = feedbackGuard_.get();
  // While the guard holds a loudspeaker mute the user cannot unmute.
  setup->setUnmuteVeto([guard] { return guard->loudspeakerHold(); });
  audioSetupUpdates_ = setup->updates([this, guard](const audio_setup::AudioSetupState& s) {
    // Runs for each update that shows an unmuted microphone, not just for the change from muted to
    // unmuted, so the guard may be told several times in a row.
    if (!s.localMuted) guard->onUnmuted();
    // The warning goes once monitoring is on again and the guard shows nothing. While the guard is
    // still showing, it stays even if monitoring is on.
    if (s.preferences.monitoring && !guard->showing()) setFeedbackWarning(std::nullopt);
  });
  // Feedback: "Hear yourself" goes off and a running calibration ends.
  feedbackShowing_ = guard->listen([this, setup, guard] {
    const bool showing = guard->showing();
    // Acts only on the step from hidden to shown. The guard may notify again while it is showing,
    // and without feedbackShown_ each of those calls would set the warning and start the tasks
    // anew. Hiding stores false, so the next appearance warns again.
    const bool appeared = showing && !feedbackShown_;
    feedbackShown_ = showing;
    if (!appeared) return;
    const bool calibrating = audio_setup::calibrationRunning(setup->state().step);
    setFeedbackWarning(feedbackWarningFor(calibrating));
    base::runDetached(monitoringOffAfterFeedback(setup), "feedback monitoring off");
    if (calibrating)
      base::runDetached(calibrationCancelAfterFeedback(setup), "feedback calibration");
  });
  // The banner above the main area's content; the unmute is the user's own.
  QWidget* main = view_.mainArea();
  // Without a main area there is no banner, but the veto and both subscriptions above are already
  // in place, so the guard still works.
  if (main == nullptr) return;
  auto* layout = new QVBoxLayout(main);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Created without a parent and then handed to the banner, which is given it as the content to
  // sit above.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("mainContent"));
  feedbackBanner_ = new audio_setup::FeedbackMuteBanner(
      *guard, [setup] { base::runDetached(unmuteFromBanner(setup), "feedback unmute"); }, content,
      main);
  // Adding the banner to the layout makes the main area its Qt parent, so Qt deletes it with that
  // widget and feedbackBanner_ must not be used after that.
  layout->addWidget(feedbackBanner_);
}

void QuorvantaAppState::restoreAudioPreferences() {
  // Not awaited: the start-up goes on while the devices are asked.
  if (audioSetup_)
    base::runDetached(audioSetup_->restorePreferences(), "audio preferences restore");
}

// Cancel these before the guard and the service are disposed: both callbacks use raw pointers to
// them and would otherwise still run on changes made during disposal.
void QuorvantaAppState::cancelAudioSetupUpdates() {
  audioSetupUpdates_.cancel();
  feedbackShowing_.cancel();
}

// The guard is disposed but not destroyed here, because the unmute veto in the service still holds
// a raw pointer to it.
void QuorvantaAppState::disposeFeedbackMuteGuard() {
  // The warning text is no longer changed from here on (disposed()).
  if (feedbackGuard_) feedbackGuard_->dispose();
}

// Disposal runs detached and this method returns at once. audioSetup_ keeps owning the service,
// which must stay alive until that task has ended.
void QuorvantaAppState::disposeAudioSetupService() {
  if (audioSetup_) base::runDetached(audioSetup_->dispose(), "audio setup dispose");
}

}  // namespace qv::app

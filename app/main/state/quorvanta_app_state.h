#pragma once

#include <QCoroTask>
#include <QPointer>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "link_health/link_health.h"
#include "main/join_flow.h"
#include "main/wiring/main_screen_wiring.h"
#include "session/join_intent.h"
#include "settings/shell_settings_inputs.h"
#include "shell/shell_state.h"

class QUrl;

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::calls::alert {
class IncomingCallUi;
}
namespace qv::persistence {
struct AppPersistenceProviders;
}
namespace qv::audio {
class AudioLinkSource;
class DynamicAudioCoreV2;
class EncodedAudioFrameQueueBridge;
class MethodChannelQuorvantaAudio;
class NativeLibrary;
}  // namespace qv::audio
namespace qv::audio_setup {
class AudioSetupService;
class FeedbackMuteBanner;
class FeedbackMuteGuard;
class FeedbackReadings;
}  // namespace qv::audio_setup
namespace qv::docs {
class AccountDocs;
}
namespace qv::listening {
class ArchiveRepository;
class ArchiveService;
class CombinedListeningSnapshotSource;
class DvrWindowSelection;
class ListeningMediaSessionHandler;
class ListeningSnapshotSource;
class LivePlaybackService;
class RealtimeTimeshiftController;
enum class DvrWindowOption;
}  // namespace qv::listening
namespace qv::feature {
class FeatureHost;
class LiveExtensionChannel;
class SignalingTransport;
enum class AppLifecycleState;
enum class ActivityKind;
}  // namespace qv::feature
namespace qv::persistence {
struct AppPersistenceProviders;
}
namespace qv::terms {
class TermsGate;
class TermsStore;
}  // namespace qv::terms
namespace qv::v2 {
class AesGcmReportSealer;
class BlockService;
class ReportService;
class V2Connection;
class V2Port;
struct PrimaryHostNotice;
struct V2UnreadableFrame;
class V2SafetyApi;
}  // namespace qv::v2
namespace qv::servers {
struct ServerEntry;
}
namespace qv::chats {
class LeanDeviceKey;
}
namespace qv::room {
class MeshJoinFailure;
}
namespace qv::session {
class CallAudioControl;
struct LeanCallConnectorDeps;
class LeanCallMediaConnector;
class MurmurlinkAudioPlayback;
class MurmurlinkMediaConnector;
class CallRoutingMediaConnector;
class MurmurlinkSessionTransport;
class MurmurlinkPlaybackBackend;
class SessionJoinGate;
class SessionService;
}  // namespace qv::session
namespace qv::safety {
class BackgroundRecordingGuard;
class RecordingNoticeService;
struct SafetyServices;
struct ServerTermsEntry;
class TermsService;
enum class TermsOutcome;
}  // namespace qv::safety
namespace qv::moderation {
class ModerationLocalizations;
}
namespace qv::safety_ui {
class DeadReportBanner;
class RecordingOverlay;
class SafetyScope;
}  // namespace qv::safety_ui

namespace qv::room_media {
class ChatIdentityStore;
class HttpLeanRelayPort;
class LeanTransportHost;
class LeanTransportSettings;
struct LeanCallBinding;
}  // namespace qv::room_media
namespace qv::room_lean {
class LeanHostV2Quic;
}
namespace qv::base {
class QtPoster;
}
namespace qv::settings {
struct SettingsSectionSlots;
}
namespace qv::updater {
class UpdateGate;
}

namespace qv::ui {
class Navigator;
}
namespace qv::profile {
struct ScreenNameSinks;
}
class QWidget;

namespace qv::app {

class QuorvantaApp;
class AppLifecycleListener;
class AppLifecycleHook;
class AppExitCoordinator;
struct AppExitStep;
class ConversationReportingSafetyApi;
class ConnectionLog;
struct FeatureCallState;
class KeptLinks;
class ServerWiring;
class HttpLeanRelayApi;
class AccountWiring;
class NotificationWiring;
class HomeWiring;
class FriendCallsWiring;
class FriendsWiring;
class ListeningWiring;
class VisualizerWiring;
class RoomWiring;
class LiveFullWiring;
class MainScreenWiring;
class DesktopWiring;
class LinkRailAdapter;
class ArchiveWiring;

// The start-up of the composition root, in its fixed order.
#define QV_APP_STARTUP_STEPS(X)  \
  X(updaterVersion)              \
  X(featureHost)                 \
  X(sessionToken)                \
  X(listeningService)            \
  X(nativeAudio)                 \
  X(platformSettingsLoad)        \
  X(voiceCore)                   \
  X(archiveService)              \
  X(renderer)                    \
  X(broadcastReader)             \
  X(roomTimeshift)               \
  X(chatGate)                    \
  X(audioStatus)                 \
  X(listeningWiring)             \
  X(programOutput)               \
  X(sessionAudioPlayback)        \
  X(launchIntent)                \
  X(initialShellState)           \
  X(persistence)                 \
  X(accountDocs)                 \
  X(serverController)            \
  X(memberAuthority)             \
  X(authorityEvents)             \
  X(serverStatus)                \
  X(safetyAndTerms)              \
  X(serverControllerListeners)   \
  X(notificationPrefs)           \
  X(deepLinksAndLocalDiscovery)  \
  X(joinGate)                    \
  X(stageVisibility)             \
  X(audioSetupService)           \
  X(feedbackMuteGuard)           \
  X(audioSetupWiring)            \
  X(dvrWindowLoad)               \
  X(leanTransport)               \
  X(deviceKeyLoad)               \
  X(sessionService)              \
  X(sessionSubscriptions)        \
  X(friendCallConflictGuard)     \
  X(screenName)                  \
  X(attentionAccountsAudioPrefs) \
  X(termsThenServers)            \
  X(desktopCalls)                \
  X(exitHook)                    \
  X(featureHostWiring)           \
  X(updateGate)

// What dispose releases, in its fixed order.
#define QV_APP_DISPOSAL_STEPS(X)     \
  X(appSession)                      \
  X(termsLeanAndFeatureHost)         \
  X(lifecycleListener)               \
  X(chatsAndFriendCalls)             \
  X(attentionAndFriends)             \
  X(documents)                       \
  X(accountsAndScreenName)           \
  X(serverListenersAndStatus)        \
  X(authorityAndServerController)    \
  X(pushTokenSync)                   \
  X(sessionSubscriptionsAndLiveLink) \
  X(roomSubscriptions)               \
  X(livePresence)                    \
  X(roomCatalogue)                   \
  X(listeningSubscriptions)          \
  X(timeshiftDvrAndLinkHealth)       \
  X(notifiersAndMuteGuard)           \
  X(sessionArchiveAndSafety)         \
  X(audioListeningReaderAndRenderer) \
  X(encodedFrameBridges)             \
  X(hlsDiscoveryAndObserver)         \
  X(updaterChannel)

#define QV_APP_STEP_ENUM(name) name,
enum class StartupStep : std::size_t { QV_APP_STARTUP_STEPS(QV_APP_STEP_ENUM) };
enum class DisposalStep : std::size_t { QV_APP_DISPOSAL_STEPS(QV_APP_STEP_ENUM) };
#undef QV_APP_STEP_ENUM

std::string_view stepName(StartupStep step);
std::string_view stepName(DisposalStep step);

// The state object of the root view and the composition root of the
// application: it constructs every app-wide service in one fixed order,
// hands each its collaborators, and disposes them in a fixed order. A step
// whose service is not part of the build has no entry and is skipped.
class QuorvantaAppState {
 public:
  explicit QuorvantaAppState(QuorvantaApp& view);
  ~QuorvantaAppState();
  QuorvantaAppState(const QuorvantaAppState&) = delete;
  QuorvantaAppState& operator=(const QuorvantaAppState&) = delete;

  // Once, when the view is inserted; later calls do nothing.
  void start();
  // Once, when the view goes away; nothing before start or after the first.
  void dispose();
  bool started() const { return phase_ != Phase::constructed; }
  bool disposed() const { return phase_ == Phase::disposed; }
  // Null before start-up took them.
  const persistence::AppPersistenceProviders* stores() const { return persistence_.get(); }
  // The abuse-report outbox and the block list: null before the safety step
  // and after disposal.
  v2::ReportService* reports() const { return reports_.get(); }
  v2::BlockService* blocks() const { return blocks_.get(); }
  // The desktop's incoming-call alert: from the desktop-calls step until
  // the friend calls are disposed.
  calls::alert::IncomingCallUi* incomingCallUi() const { return incomingCallUi_.get(); }
  // Created on first use; lives as long as the root.
  ConnectionLog& connectionLog();

  // The main screen's state: set at its start-up step; each change passes
  // the phone-view rule and is announced.
  const shell::ShellState& shellState() const { return shellState_; }
  void setShellState(shell::ShellState next);
  base::Broadcast<>& shellStateChanged() { return shellStateChanged_; }
  // The launch intent and the address shown for the program.
  const session::JoinIntent& launchIntent() const { return launchIntent_; }
  const std::string& shownAddress() const { return shownAddress_; }
  // The join gate (from its step) and the session service (from the
  // session step until the root is destroyed; disposed at its step).
  session::SessionJoinGate* joinGate() const { return joinGate_.get(); }
  session::SessionService* sessionService() const { return sessionService_.get(); }
  // The join flow of the main screen, and hanging up.
  void setMicrophoneWanted(bool wanted) { microphoneWanted_ = wanted; }
  QCoro::Task<> prepareAndJoin(std::string room, std::string displayName, bool listenOnly);
  QCoro::Task<> joinVoiceSession(room_media::SessionIdentity identity);
  QCoro::Task<bool> ensureMicrophoneAccess(JoinAttempt attempt);
  QCoro::Task<> hangUp();
  bool hangingUp() const { return hangingUp_; }
  // The room chat, catalogue, presence and room events (from the session
  // subscriptions step), and the live-full fallback beside them.
  RoomWiring* rooms() const { return rooms_.get(); }
  LiveFullWiring* liveFull() const { return liveFull_.get(); }
  // The main screen shows the room chat and catalogue of the moment.
  void syncMainScreenRoomServices();
  void configureChat(const std::string& room, const std::string& displayName);
  // A random version-4 UUID made with the root.
  const std::string& instanceId() const { return instanceId_; }
  // The notice that calls need the microphone: on the main screen's banner.
  void showMicNeededForCalls();

  // The shared live connection of the applied (else the selected) server,
  // created and started on first need with a fast keep-alive and its link
  // health; none before the server list or after disposal.
  v2::V2Connection* sharedV2Link();
  // A new, not yet started connection for one media session, which owns it.
  std::unique_ptr<v2::V2Connection> openMediaConnection();
  // Drops and closes the shared connection; the status goes to signed out.
  void closeV2Link();
  // The home rail's status of the shared connection; outlives connections.
  base::ValueNotifier<LinkStatus>& linkStatus() { return linkStatus_; }
  LinkHealth* linkHealth() const { return linkHealth_.get(); }
  // The room media connector and the room audio playback: from the session
  // step until the live link's disposal step.
  session::MurmurlinkMediaConnector* roomMediaConnector() const {
    return roomMediaConnector_.get();
  }
  session::MurmurlinkAudioPlayback* sessionPlayback() const { return sessionPlayback_.get(); }
  session::LeanCallMediaConnector* friendCallConnector() const {
    return friendCallConnector_.get();
  }
  session::LeanCallMediaConnector* liveSpeakerConnector() const {
    return liveSpeakerConnector_.get();
  }
  bool linkUrgent() const { return linkHealth_ && linkHealth_->signedIn(); }
  // Whether the user counts as signed in for the link status.
  void setLinkSignedIn(bool signedIn);
  void onUnreadableSafetyFrame(const v2::V2UnreadableFrame& frame);
  // The transport host of peer links: from its start-up step until the
  // terms-and-lean disposal step.
  room_media::LeanTransportHost* leanHost() const { return leanHost_.get(); }
  // The host's QUIC policy for the server connections, made with the host.
  room_lean::LeanHostV2Quic* leanQuic() const { return leanQuic_.get(); }
  // The chat identity over the secret store, created on first use (needs
  // the stores).
  room_media::ChatIdentityStore& chatIdentity();

  // The audio plug-in's client and the voice-core binding: null before their
  // steps, and the binding stays null when the plug-in library is missing.
  audio::MethodChannelQuorvantaAudio* nativeAudio() const { return nativeAudio_.get(); }
  audio::DynamicAudioCoreV2* audioCore() const { return audioCore_.get(); }
  // Where the voice core's library is opened (beside the executable unless
  // set before start, as diagnostics and tests do).
  void setAudioLibraryOpener(std::function<std::shared_ptr<audio::NativeLibrary>()> open);
  // A frame-queue bridge over a lazily opened queue, kept until disposal
  // releases it.
  audio::EncodedAudioFrameQueueBridge& addEncodedFrameBridge();
  std::size_t encodedFrameBridgeCount() const { return encodedFrameBridges_.size(); }
  // The audio setup service and the feedback mute guard: from their steps
  // on; disposed, not released, at disposal. The banner sits above the main
  // area's content, which is its child (`feedbackBanner()->child()`).
  audio_setup::AudioSetupService* audioSetup() const { return audioSetup_.get(); }
  audio_setup::FeedbackMuteGuard* feedbackMuteGuard() const { return feedbackGuard_.get(); }
  audio_setup::FeedbackMuteBanner* feedbackBanner() const { return feedbackBanner_; }
  // The warning shown after the guard muted for feedback; none otherwise.
  const std::optional<std::string>& feedbackWarningText() const { return feedbackWarning_; }
  base::Subscription listenFeedbackWarning(std::function<void()> listener) {
    return feedbackWarningChanged_.subscribe(std::move(listener));
  }

  // The feature host (from its step on) and the account documents (from
  // theirs until their disposal step).
  feature::FeatureHost* featureHost() const { return featureHost_.get(); }
  docs::AccountDocs* accountDocs() const { return accountDocs_.get(); }
  // The terms of use on this device, from the safety step on; the gate
  // around the main area; whether server activity may start (the terms
  // are accepted).
  terms::TermsStore* termsStore() const { return termsStore_.get(); }
  terms::TermsGate* termsGate() const { return termsGate_; }
  bool serverActivityAllowed() const { return serverActivityAllowed_; }
  // The server list, member tokens, status and the server in use: from the
  // server-controller step on.
  ServerWiring* servers() const { return servers_.get(); }
  // The screen name (from the screen-name step) and the account controller
  // (from the accounts step), until the accounts' disposal step.
  AccountWiring* accounts() const { return accounts_.get(); }
  NotificationWiring* notifications() const { return notifications_.get(); }
  // The home around the navigator: built once the start-up steps ran,
  // released before the first disposal step.
  HomeWiring* home() const { return home_.get(); }
  MainScreenWiring* mainScreen() const { return mainScreen_.get(); }
  // Desktop attention and the background controller: from the desktop calls
  // step until the friend calls' release.
  DesktopWiring* desktop() const { return desktop_.get(); }
  // Friends and the account's synced documents: from the documents step
  // until their disposal steps.
  FriendsWiring* friends() const { return friends_.get(); }
  // The renderer, the broadcast reader and the stage preference: from the
  // renderer step until the reader's disposal step.
  VisualizerWiring* visualizer() const { return visualizer_.get(); }
  // Friend and group calls: from the conflict-hook step until the root goes
  // (the controller from the desktop-calls step until its disposal step).
  FriendCallsWiring* friendCalls() const { return friendCalls_.get(); }
  // The home's seams for the account screens, once the home layout exists:
  // its navigator and the sink of the main page "main:account".
  void setNavigator(ui::Navigator* navigator);
  void setMainPageSink(std::function<bool(QWidget*)> sink) { mainPageSink_ = std::move(sink); }
  // A link handed to the program (launch or later). Before the terms are
  // accepted it is kept and carried out once they are.
  void handleDeepLink(const std::string& uri);
  // The add-server dialog's invite confirmation, once it lands (the link's
  // text); while one runs a second invite link is dropped.
  void setInviteConfirmer(std::function<QCoro::Task<>(std::string)> confirm) {
    inviteConfirmer_ = std::move(confirm);
  }
  bool serverDialogOpen() const { return serverDialogOpen_; }

  // Listening: the service (over the unavailable engine when the media
  // library cannot be used, with the reason; asking for it opens the library
  // if listening has not yet), the room archive's
  // repository, the room timeshift, the chat gate's combined snapshot and the
  // DVR window choice (once loaded). Null before their steps.
  listening::LivePlaybackService* listeningService() const { return listeningService_.get(); }
  std::optional<std::string> listeningUnavailableReason() const {
    return listeningUnavailableReason_ ? listeningUnavailableReason_() : std::nullopt;
  }
  listening::ArchiveRepository* archiveRepository() const;
  // The room archive over that repository: from its step until disposal.
  listening::ArchiveService* archiveService() const;
  listening::RealtimeTimeshiftController* roomTimeshift() const { return roomTimeshift_.get(); }
  listening::ListeningSnapshotSource* chatGate() const;
  listening::DvrWindowSelection* dvrSelection() const { return dvrSelection_.get(); }
  // The chosen DVR window; minutes30 until a choice is loaded.
  listening::DvrWindowOption dvrWindowOption() const;
  // What the settings dialog takes from the core, computed when it opens.
  // Until the session service joins there is no session: nobody speaks, no
  // room panel and no archive.
  settings::ShellSettingsInputs settingsInputs();
  // What the root places in the settings dialog: the voice, archive,
  // desktop-calls and update sections.
  settings::SettingsSectionSlots settingsSections();
  // HLS listening of the main screen: from the listening wiring step until
  // its disposal step.
  ListeningWiring* listening() const { return listening_.get(); }
  // The room-audio playback's hooks: on after it started, off before it stops.
  void enableRoomTimeshift();
  void disableRoomTimeshift();
  // Where the native libraries are opened (beside the executable unless set
  // before start, as tests do).
  void setNativeLibraryFolder(std::string folder) { nativeLibraryFolder_ = std::move(folder); }
  // The safety bundle (from the safety step until its disposal step), the
  // scope that carries it above all screens, the terms service and the
  // recording notices (made on first use, kept as long as the root).
  safety::SafetyServices* safety() const { return safety_.get(); }
  safety_ui::SafetyScope* safetyScope() const { return safetyScope_; }
  safety::TermsService* terms() const { return termsService_.get(); }
  safety::RecordingNoticeService& recordingNotices();
  // False for everybody until the safety services are set up.
  bool isBlocked(const std::string& id) const;
  // Before a server becomes the applied one: its terms over a connection of
  // its own; true when accepted.
  QCoro::Task<safety::TermsOutcome> gateServerTerms(safety::ServerTermsEntry entry);
  // Before a join or HLS listening; false shows the terms banner.
  QCoro::Task<bool> requireServerTerms();
  QCoro::Task<bool> ensureLocalTerms();
  // The dedicated connection of a server terms check (tests point it at
  // their server; until the member authority joins there is none).
  using TermsConnectionOpener =
      std::function<std::unique_ptr<v2::V2Connection>(const safety::ServerTermsEntry&)>;
  void setTermsConnectionOpener(TermsConnectionOpener open) {
    openTermsConnection_ = std::move(open);
  }
  // Tells the feature host which call runs and who is in it; after every
  // change of the shell state.
  void syncFeatureHost(const FeatureCallState& call);

  // The application version the updater reported ("" until it answered or
  // when it cannot), and the gate above every screen (from its step on).
  const std::string& appVersion() const { return appVersion_; }
  updater::UpdateGate* updateGate() const { return updateGate_; }
  // For the friend-call wiring: installs wait while a friend call room is
  // joined.
  void setFriendCallJoined(bool joined);

  // Sees each step as it runs (start-up and disposal), for diagnostics.
  using StepObserver = std::function<void(std::string_view step)>;
  void setStepObserver(StepObserver observer) { observer_ = std::move(observer); }

  // The call or listening that is current; the one answer the call guard,
  // the audio setup, the server list and the safety services share.
  std::optional<feature::ActivityKind> currentActivity() const;
  // The relay client of the fast transport (from its step on).
  HttpLeanRelayApi* leanRelayApi() const { return leanRelayApi_.get(); }

 private:
  using Step = void (QuorvantaAppState::*)();
#define QV_APP_STEP_COUNT(name) +1
  static constexpr std::size_t kStartupSteps = 0 QV_APP_STARTUP_STEPS(QV_APP_STEP_COUNT);
  static constexpr std::size_t kDisposalSteps = 0 QV_APP_DISPOSAL_STEPS(QV_APP_STEP_COUNT);
#undef QV_APP_STEP_COUNT
  static const std::array<Step, kStartupSteps>& startupSteps();
  static const std::array<Step, kDisposalSteps>& disposalSteps();

  void readAppVersion();
  void wrapScreensInUpdateGate();
  void unbindUpdater();
  void createServerController();
  void createMemberAuthority();
  void followAuthorityEvents();
  void createServerStatus();
  void followServerController();
  void startDeepLinksAndLocalDiscovery();
  void disposeServerListenersAndStatus();
  void disposeAuthorityAndServerController();
  void createScreenName();
  void initAccounts();
  // Steps that release or start two neighbours, in this order.
  void initAccountsAndAudioPreferences();
  void disposeListeningSubscriptionsAndAudioSetupUpdates();
  void disposeAudioSetupAndListeningService();
  void disposeAccounts();
  void createNotificationPrefs();
  void goToServerHome();
  void disposePushTokenSync();
  void initSafetyAndTerms();
  void initTerms();
  void startTermsThenServers();
  void buildHome();
  // The main screen's collaborators (quorvanta_app_state_main_screen.cpp).
  MainScreenWiring::Context mainScreenContext();
  profile::ScreenNameSinks screenNameSinks();
  // The desktop calls step and its release: the incoming-call bridge, desktop
  // attention and the desktop background controller.
  void wireDesktopCalls();
  void createFeatureHost();
  // The product's extra texts on the root view, for the views below it.
  void provideLocalizations();
  void withdrawLocalizations();
  void initDocs();
  void wireFeatureHost();
  void unwireFeatureHost();
  void createLeanTransport();
  void releaseLeanAndFeatureHost();
  void disposeDocs();
  // Friends and documents (quorvanta_app_state_friends.cpp).
  void createFriends();
  void followFriends();
  void syncFriends();
  void disposeFriends();
  v2::V2Connection* friendsLink();
  // Friend calls (quorvanta_app_state_friend_calls.cpp).
  void createFriendCalls();
  void createDesktopCallsAndFriendCalls();
  void disposeFriendCallsAndAlert();
  QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> deviceKeyLoaded();
  bool friendCallFastCapable(const std::string& roomId) const;
  QCoro::Task<> hangUpFriendCall();
  void onFriendCallSession(const room_media::SessionSnapshot& snapshot);
  void ensureSessionTokens();
  void disposeSessionTokens();
  void createNativeAudio();
  void startPlatformSettingsLoad();
  void bindVoiceCore();
  void createAudioSetupService();
  void startFeedbackMuteGuard();
  void wireAudioSetup();
  void restoreAudioPreferences();
  void cancelAudioSetupUpdates();
  void disposeFeedbackMuteGuard();
  void disposeAudioSetupService();
  // A voice session, a join, a stream or a friend call of this device is
  // current.
  bool activityPresent() const;
  void setFeedbackWarning(std::optional<std::string> text);
  // The audio status's feedback flag: warns and ends monitoring once per rise.
  void onFeedbackGuard(bool flag);
  void releaseEncodedFrameBridges();
  void takeStores();
  void initSafety();
  void initSafetyBundle();
  void placeSafetyLayers();
  void disposeSafety();
  void onBlocksChanged();
  // The safety services' view of the current call.
  std::optional<std::string> safetySessionId() const;
  bool safetyServerRoom() const;
  bool isSelfId(const std::string& id) const;
  std::string appliedServerName() const;
  std::optional<std::string> listedServerName(const std::string& wireId) const;
  void startServerPushTokens();
  QCoro::Task<> startServerAuth();
  QCoro::Task<> muteMicForRecording();
  QCoro::Task<> turnCameraOffForRecording();
  static void playRecordingChime();
  std::unique_ptr<v2::V2Connection> newV2Connection(const servers::ServerEntry& entry,
                                                    bool followAccount);
  void attachLinkHealth(v2::V2Connection& connection);
  void onPrimaryHost(const std::string& serverId, const v2::PrimaryHostNotice& notice);
  std::optional<std::string> appliedServerWireId() const;
  std::optional<QUrl> chatBaseUri() const;
  void createIncomingCallUi();
  void releaseIncomingCallUi();
  void attachExitHook();
  void disposeLifecycleListener();
  void createListeningService();
  void createArchiveRepository();
  void createRoomTimeshift();
  void createChatGate();
  void subscribeAudioStatus();
  void wireListening();
  // HLS listening (quorvanta_app_state_listening.cpp).
  void createListeningWiring();
  void followOriginForListening();
  void disposeHlsListening();
  void configureProgramOutput();
  void loadDvrSelection();
  void onAudioRunState(int runState);
  void disposeListeningSubscriptions();
  void disposeTimeshiftAndDvrSelection();
  void disposeSessionSubscriptionsAndLiveLink();
  void createSessionMedia();
  // The installation's device key from the secret store, loaded once; the
  // transport host and the fast call path read it once it is there.
  void startDeviceKeyLoad();
  session::LeanCallConnectorDeps leanCallDeps(feature::LiveExtensionChannel* extensions);
  // The feature host's channel for a media connector, or none without modules.
  feature::LiveExtensionChannel* lentChannel(
      feature::LiveExtensionChannel& (feature::FeatureHost::*channel)());
  void disposeArchiveAndSafety();
  void disposeListeningService();
  void createRenderer();
  void createBroadcastReader();
  void restoreStageVisibility();
  // The exit sequence as it stands when the exit runs.
  std::vector<AppExitStep> exitSteps();
  void parseLaunchIntent();
  void setInitialShellState();
  void createJoinGate();
  void createSessionService();
  void subscribeSession();
  void onSessionChanged(const room_media::SessionSnapshot& snapshot);
  // Room wiring (quorvanta_app_state_rooms.cpp).
  void createRoomWiring();
  void followRoomOrigin();
  // HLS stopped when it plays, then the session left: what the room events
  // need of leaving listening.
  QCoro::Task<> leaveRoomListening();
  QCoro::Task<> leaveForExit();
  // A call of this device ends with the program: the friend is told, not
  // left ringing or talking to no one. An incoming ring rings on.
  QCoro::Task<> endFriendCallForExit();
  FeatureCallState featureCallFor(const room_media::SessionSnapshot& snapshot) const;
  void disposeRoomSubscriptions();
  void disposeLivePresence();
  void disposeRoomCatalogue();
  QCoro::Task<> syncVoiceOutput(bool active);
  QCoro::Task<> stopListeningForVoice(const char* banner);
  void endJoinAttempt(const JoinAttempt& attempt);
  void clearMicDeniedNotice();
  bool playsHls() const;
  // A notice of the root becomes the main screen's banner.
  void showMainBanner(std::string text);
  // The scopes around the safety scope (quorvanta_app_state_scopes.cpp).
  void placeNotificationPrefsScope();
  void releaseNotificationPrefsScope();
  void placeLiveAccessScope();
  void releaseLiveAccessScope();

  enum class Phase { constructed, started, disposed };
  QuorvantaApp& view_;
  Phase phase_ = Phase::constructed;
  StepObserver observer_;

  std::unique_ptr<base::Scheduler> scheduler_;
  std::unique_ptr<base::Clock> clock_;
  // The feature host lives as long as the root; unwired at disposal.
  std::unique_ptr<feature::FeatureHost> featureHost_;
  std::shared_ptr<feature::SignalingTransport> peerTransport_;
  // The loaded tables of the product's extra texts, while provided.
  std::vector<std::shared_ptr<const void>> localizationTables_;
  base::Broadcast<feature::AppLifecycleState> lifecycleEvents_;
  // Whether start-up installed the session-token service (then it disposes it).
  bool ownsTokenSession_ = false;
  // The audio plug-in's channels and the voice core's exports.
  std::unique_ptr<audio::MethodChannelQuorvantaAudio> nativeAudio_;
  std::function<std::shared_ptr<audio::NativeLibrary>()> openAudioLibrary_;
  std::unique_ptr<audio::DynamicAudioCoreV2> audioCore_;
  // Audio setup; declared after the client it talks through, so it goes
  // first. The guard's readings and the guard go before the service.
  std::unique_ptr<audio_setup::AudioSetupService> audioSetup_;
  std::unique_ptr<audio_setup::FeedbackReadings> feedbackReadings_;
  std::unique_ptr<audio_setup::FeedbackMuteGuard> feedbackGuard_;
  // Every shell change may begin or end the activity the guard watches.
  base::Subscription feedbackActivity_;
  audio_setup::FeedbackMuteBanner* feedbackBanner_ = nullptr;  // a widget of the view
  base::Subscription audioSetupUpdates_;
  base::Subscription feedbackShowing_;
  bool feedbackShown_ = false;
  std::optional<std::string> feedbackWarning_;
  base::Broadcast<> feedbackWarningChanged_;
  bool lastFeedbackGuard_ = false;
  // The microphone level for the feature host's modules.
  base::Subscription micLevel_;
  // Frame-queue bridges whose native scratch is freed at disposal.
  std::vector<std::unique_ptr<audio::EncodedAudioFrameQueueBridge>> encodedFrameBridges_;
  // The plain store and the process-wide secret store.
  std::unique_ptr<persistence::AppPersistenceProviders> persistence_;
  std::unique_ptr<docs::AccountDocs> accountDocs_;
  std::unique_ptr<ServerWiring> servers_;
  std::unique_ptr<AccountWiring> accounts_;
  std::unique_ptr<NotificationWiring> notifications_;
  std::unique_ptr<HomeWiring> home_;
  std::unique_ptr<VisualizerWiring> visualizer_;
  // The visualizer's frame-rate label for the settings dialog: the main
  // screen is wired before the reader makes the controller that reports it.
  base::ValueNotifier<std::optional<std::string>> frameRate_;
  base::Subscription frameRateSub_;
  // The main screen: built with the home, released after it.
  std::unique_ptr<MainScreenWiring> mainScreen_;
  std::unique_ptr<settings::SettingsAudio> settingsAudio_;
  std::unique_ptr<DesktopWiring> desktop_;
  std::unique_ptr<LinkRailAdapter> linkRail_;
  std::shared_ptr<FriendsWiring> friends_;
  std::vector<base::Subscription> friendsFollow_;
  QPointer<QWidget> navigator_;  // the home's ui::Navigator
  std::function<bool(QWidget*)> mainPageSink_;
  std::function<QCoro::Task<>(std::string)> inviteConfirmer_;
  bool serverDialogOpen_ = false;
  void confirmInviteAfterFrames(std::string link, int retriesLeft);
  QCoro::Task<> confirmInviteLink(std::string link);
  // True when the link goes to the invite confirmation.
  bool routeLink(const std::string& uri, bool kept);
  void replayKeptLinks();
  std::unique_ptr<KeptLinks> keptLinks_;
  base::Subscription listLoaded_;
  std::unique_ptr<terms::TermsStore> termsStore_;
  terms::TermsGate* termsGate_ = nullptr;  // a widget of the view
  bool serverActivityAllowed_ = false;
  // Safety: requests, the report submitter and sealer, the outbox and the
  // block list (after the stores, so they go first).
  std::unique_ptr<v2::V2SafetyApi> safetyApi_;
  std::unique_ptr<ConversationReportingSafetyApi> reportSubmitter_;
  std::unique_ptr<v2::AesGcmReportSealer> reportSealer_;
  std::unique_ptr<v2::ReportService> reports_;
  std::unique_ptr<v2::BlockService> blocks_;
  std::unique_ptr<safety::TermsService> termsService_;
  std::unique_ptr<safety::RecordingNoticeService> recordingNotices_;
  std::unique_ptr<safety::SafetyServices> safety_;
  std::unique_ptr<safety::BackgroundRecordingGuard> backgroundRecording_;
  bool safetyReady_ = false;
  std::set<std::string> blockedIds_;
  base::Subscription blocksChanged_;
  base::Subscription deepLinks_;
  std::unique_ptr<v2::V2Connection> sharedLink_;
  std::unique_ptr<LinkTarget> sharedLinkTarget_;
  std::unique_ptr<LinkHealth> linkHealth_;
  base::Subscription linkHealthStatus_;
  std::vector<base::Subscription> connectionRefusals_;
  std::unique_ptr<session::MurmurlinkAudioPlayback> sessionPlayback_;
  std::unique_ptr<session::MurmurlinkMediaConnector> roomMediaConnector_;
  std::unique_ptr<session::CallAudioControl> callAudioControl_;
  std::unique_ptr<session::LeanCallMediaConnector> friendCallConnector_;
  std::unique_ptr<session::LeanCallMediaConnector> liveSpeakerConnector_;
  std::shared_ptr<chats::LeanDeviceKey> deviceKey_;
  // The one load of the device key; every reader shares it.
  std::optional<base::SharedResult<std::shared_ptr<chats::LeanDeviceKey>>> deviceKeyLoad_;
  std::shared_ptr<FriendCallsWiring> friendCalls_;
  // The friend call's binding of a room (key material, peer device keys);
  // set by the friend-call wiring, none until then.
  std::function<std::optional<room_media::LeanCallBinding>(const std::string& roomId)>
      friendCallBinding_;
  // Friend-call hooks of a call room's signal port: before a rejoin, wait
  // until the friend-call state has caught up with the server; when the
  // server forgot the call, ask it to take the call again.
  std::function<QCoro::Task<>()> friendCallCaughtUp_;
  std::function<QCoro::Task<>(room::MeshJoinFailure)> friendCallForgotten_;
  base::Subscription originStopped_;
  base::Broadcast<> appResumed_;
  base::Subscription appResumedRelay_;
  base::ValueNotifier<LinkStatus> linkStatus_;
  bool linkSignedIn_ = true;
  bool unreadableSafetyShown_ = false;
  TermsConnectionOpener openTermsConnection_;
  safety_ui::SafetyScope* safetyScope_ = nullptr;  // widgets of the view
  safety_ui::DeadReportBanner* deadReportBanner_ = nullptr;
  QPointer<QWidget> notificationPrefsScope_;  // safety_ui::NotificationPrefsScope
  QPointer<QWidget> liveAccessScope_;         // account_ui::LiveAccessScope
  // The moderation texts, registered on the view next to the application's.
  std::unique_ptr<moderation::ModerationLocalizations> moderationTexts_;
  std::unique_ptr<ConnectionLog> connectionLog_;
  std::unique_ptr<calls::alert::IncomingCallUi> incomingCallUi_;
  // Listening. The chat gate reads the service and the timeshift, so it is
  // declared after them and goes first.
  std::optional<std::string> nativeLibraryFolder_;
  std::unique_ptr<listening::LivePlaybackService> listeningService_;
  std::function<std::optional<std::string>()> listeningUnavailableReason_;
  std::unique_ptr<ArchiveWiring> archive_;
  std::unique_ptr<listening::RealtimeTimeshiftController> roomTimeshift_;
  std::unique_ptr<listening::CombinedListeningSnapshotSource> chatGate_;
  std::unique_ptr<listening::ListeningMediaSessionHandler> mediaSessionHandler_;
  std::unique_ptr<listening::DvrWindowSelection> dvrSelection_;
  bool roomTimeshiftWanted_ = false;
  std::optional<int> lastRunState_;
  // Before the service it watches, so it goes first.
  std::unique_ptr<ListeningWiring> listening_;
  std::vector<base::Subscription> listeningOrigin_;
  base::Subscription audioStatus_;
  std::unique_ptr<AppExitCoordinator> exitCoordinator_;
  std::unique_ptr<AppLifecycleHook> lifecycleHook_;
  std::unique_ptr<AppLifecycleListener> lifecycleListener_;
  std::unique_ptr<base::QtPoster> leanPoster_;
  std::unique_ptr<room_media::LeanTransportSettings> leanSettings_;
  std::unique_ptr<audio::AudioLinkSource> leanLinkSource_;
  // The relay service of the applied server, for the host's links.
  std::unique_ptr<HttpLeanRelayApi> leanRelayApi_;
  std::unique_ptr<room_media::HttpLeanRelayPort> leanRelayPort_;
  std::unique_ptr<room_media::LeanTransportHost> leanHost_;
  // Released before the host it belongs to.
  std::unique_ptr<room_lean::LeanHostV2Quic> leanQuic_;
  std::shared_ptr<room_media::ChatIdentityStore> chatIdentity_;
  std::string appVersion_;
  updater::UpdateGate* updateGate_ = nullptr;
  // The main screen and the voice session. The service goes before its
  // transport, the transport before the routing connector it joins through.
  shell::ShellState shellState_;
  base::Broadcast<> shellStateChanged_;
  session::JoinIntent launchIntent_;
  std::string launchAddress_;
  std::string shownAddress_;
  std::unique_ptr<session::SessionJoinGate> joinGate_;
  std::unique_ptr<session::CallRoutingMediaConnector> routingConnector_;
  std::unique_ptr<session::MurmurlinkSessionTransport> sessionTransport_;
  std::unique_ptr<session::MurmurlinkPlaybackBackend> sessionBackend_;
  std::unique_ptr<session::SessionService> sessionService_;
  base::Subscription sessionChanges_;
  JoinAttempts joinAttempts_;
  bool microphoneWanted_ = false;
  bool hangingUp_ = false;
  // Last but the guard: they call into the members above while they go.
  std::string instanceId_;
  std::vector<base::Subscription> roomOrigin_;
  bool roomOriginStarted_ = false;
  std::unique_ptr<LiveFullWiring> liveFull_;
  std::unique_ptr<RoomWiring> rooms_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app

#pragma once
// The composition root's friend and group calls: the call controller, the
// join and leave of a call's room as a voice session, the call's context
// that the session transport reads (room, peer, group, keys), the waiting
// countdown on the status line and the registration of this device's
// peer-link key with the conversations server. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_result.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "calls/call_alert_bridge.h"
#include "calls/call_diag.h"
#include "conversations/call_info.h"
#include "main/join_flow.h"
#include "proto_v2/families/sys.h"
#include "room_media/core/session_values.h"
#include "shell/shell_state.h"
#include "social/server_friend_calls.h"

namespace qv::base {
class Clock;
}
namespace qv::conv {
class ConversationsService;
struct ConvFriend;
struct GroupInfo;
}  // namespace qv::conv
namespace qv::persistence {
class AppPersistence;
}
namespace qv::room_media {
class KeyChangeTracker;
struct LeanCallBinding;
}  // namespace qv::room_media
namespace qv::chats {
class CallLifecycle;
class LeanDeviceKey;
}  // namespace qv::chats
namespace qv::v2 {
class ConversationsClient;
}

namespace qv::app {

// What the session transport reads of the call joined here.
struct FriendCallContext {
  std::string roomId;
  std::string peerId;
  std::optional<std::string> groupId;
  std::optional<conv::Key32> callKey;
  std::vector<conv::CallLeanKey> peerKeys;
  bool leanCapable = false;
};

// "Waiting for Bo... 1:05 left": seconds clamped to 0..3600.
std::string waitingText(const std::string& name, std::int64_t secondsLeft);
// Seconds from now to the end, truncated, clamped to 0..3600.
std::int64_t waitingSecondsLeft(std::int64_t endsAtMs, std::int64_t nowMs);
// The banner when a known friend device shows another key.
std::string keyChangedBanner(const std::string& friendName);

class FriendCallsWiring {
 public:
  static constexpr const char* kAppClosed = "The app was closed.";
  static constexpr const char* kCancelled = "The call was cancelled.";
  static constexpr const char* kNotConnected = "The call could not be connected.";
  static constexpr const char* kMicOff = "Microphone access is off.";
  static constexpr const char* kConnectingCall = "Connecting to the call...";
  static constexpr const char* kConnecting = "Connecting...";
  static constexpr const char* kWaitingPrefix = "Waiting for ";
  static constexpr std::int64_t kWaitingMaxSeconds = 3600;

  // The root as this wiring sees it: small queries and operations, so the
  // wiring is tested without the root.
  struct Context {
    base::Scheduler& scheduler;
    const base::Clock& clock;
    persistence::AppPersistence& plain;
    // The desktop's incoming-call alert; none until the root made it.
    std::function<calls::alert::IncomingCallUi*()> alert;
    chats::CallLifecycle* lifecycle = nullptr;
    std::function<bool()> viewShown = [] { return true; };
    std::function<void()> popToFirstPage = [] {};
    // The updater's busy mark: no install during a call.
    std::function<void(bool)> setBusy = [](bool) {};
    std::function<JoinAttempt()> beginAttempt;
    std::function<const shell::ShellState&()> shellState;
    std::function<void(shell::ShellState)> setShellState;
    // None: no audio plug-in client yet.
    std::function<QCoro::Task<bool>()> requestMicrophonePermission;
    std::function<QCoro::Task<bool>(JoinAttempt)> ensureMicrophoneAccess;
    // Stops the HLS observer, forgets the playing identity and locks the
    // DVR window choice.
    std::function<void()> beforeVoiceJoin = [] {};
    // The mark of a join that speaks.
    std::function<void()> markSpeakingJoin = [] {};
    std::function<conv::ConversationsService*()> conversations = [] {
      return static_cast<conv::ConversationsService*>(nullptr);
    };
    // The signed-in user's id ("" when unknown) and a friend's shown name.
    std::function<std::string()> myUserId = [] { return std::string(); };
    std::function<std::string(const std::string& userId)> friendName = [](const std::string& id) {
      return id;
    };
    // Waits for the friends' known device keys.
    std::function<QCoro::Task<>()> friendKeysLoaded;
    room_media::KeyChangeTracker* tracker = nullptr;  // none: the process-wide one
    // The installation's device key, loaded once for the root.
    std::function<QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>>()> deviceKey;
    // The peer-link runtime: ready with a library, and its availability's
    // name ("ready", "libraryMissing", ...).
    std::function<bool()> leanReady = [] { return false; };
    std::function<std::string()> leanAvailability = [] { return std::string("libraryMissing"); };
    std::function<QCoro::Task<>(room_media::SessionIdentity)> joinVoiceSession;
    std::function<room_media::SessionSnapshot()> session;
    std::function<std::string()> lastFailureCause = [] { return std::string(); };
    std::function<QCoro::Task<>()> hangUp;
    std::function<bool()> hangingUp = [] { return false; };
    std::function<void()> showMicNeededForCalls = [] {};
    std::function<void(const std::string&)> connectionLog = [](const std::string&) {};
    std::function<std::string()> clientId = [] { return std::string(); };
    std::function<std::string()> displayName = [] { return std::string(); };
    // Gives the running fast call new allowed device keys; false without one.
    std::function<bool(std::vector<std::vector<std::uint8_t>>)> updateAllowedKeys =
        [](std::vector<std::vector<std::uint8_t>>) { return false; };
    // The banner naming the friend whose device key changed.
    std::function<void(const std::string& friendName)> keyChanged = [](const std::string&) {};
    std::function<void(const conv::ConvFriend&)> openChat = [](const conv::ConvFriend&) {};
    std::function<void(const conv::GroupInfo&)> openGroup = [](const conv::GroupInfo&) {};
    std::function<void(std::string_view, const calls::DiagDetails&)> diag =
        [](std::string_view event, const calls::DiagDetails& details) {
          calls::callDiag(event, details);
        };
    chats::FriendCallOptions options;
    // What the references above need to outlive this object with.
    std::vector<std::shared_ptr<void>> keep;
  };

  explicit FriendCallsWiring(Context context);
  ~FriendCallsWiring();
  FriendCallsWiring(const FriendCallsWiring&) = delete;
  FriendCallsWiring& operator=(const FriendCallsWiring&) = delete;

  // The controller, made at the first need once the alert exists; null
  // before that and after dispose.
  chats::ServerFriendCalls* calls();
  // The operation run before a call starts (ends a conflicting activity).
  void setBeforeCall(std::function<QCoro::Task<>()> beforeCall);
  // The signed-in account's conversations service, or none.
  void bind(conv::ConversationsService* service);

  // The controller's three hooks.
  QCoro::Task<> joinFriendCallRoom(conv::CallInfo call);
  QCoro::Task<> leaveFriendCallRoom();
  void friendCallUpdated(const conv::CallInfo& call);

  void startWaitingCountdown(std::int64_t endsAtMs, std::string name);
  void tickWaiting(bool force);
  void stopWaitingCountdown();
  bool countingDown() const { return waitingEndsAt_.has_value(); }

  // For every welcome of the shared connection; never fails.
  // The client is looked up again after each wait (none: it went away).
  QCoro::Task<> registerLeanKey(std::function<v2::ConversationsClient*()> client,
                                proto::SysWelcome welcome);

  bool leanCapable(const conv::CallInfo& call) const;
  std::string callTitle(const conv::CallInfo& call) const;
  bool appInForeground() const;
  void openFriendCallChat();
  void callDiag(std::string_view key, const calls::DiagDetails& details = {}) const;

  // What the session transport and the fast call connector read.
  const std::optional<FriendCallContext>& context() const { return call_; }
  std::optional<room_media::LeanCallBinding> binding(const std::string& roomId) const;
  bool fastCapable(const std::string& roomId) const;
  // The chat of the call: "g:" + group id, else the peer's user id.
  std::optional<std::string> callChatKey() const;
  // The loaded device key, once it is there.
  const std::shared_ptr<chats::LeanDeviceKey>& loadedDeviceKey() const { return deviceKey_; }

  // A hang-up of the main screen ends the call when it belongs to this
  // device; errors are ignored.
  QCoro::Task<> hangUpOwnCall(bool externalCall = false);
  // Another application's call took the audio: ends the call of this device.
  void onExternalCall();
  // Recovery of a friend call whose session ended with a transport error.
  void onSessionChanged(const room_media::SessionSnapshot& snapshot, bool hangingUp);

  QCoro::Task<> dispose();

 private:
  std::string localUserId() const;
  room_media::KeyChangeTracker& tracker() const;
  QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> deviceLeanKey();
  QCoro::Task<> observeKeys(std::vector<conv::CallLeanKey> keys);
  std::string friendName(const std::string& userId) const;
  void setShell(const shell::ShellState::Changes& changes);
  // After dispose nothing reaches the root any more.
  bool gone(const base::LifetimeToken& alive) const { return !alive || disposed_; }

  Context context_;
  std::unique_ptr<calls::alert::PluginRingtonePlayer> ringtone_;
  std::unique_ptr<chats::ServerFriendCalls> calls_;
  std::function<QCoro::Task<>()> beforeCall_;
  conv::ConversationsService* service_ = nullptr;
  std::optional<FriendCallContext> call_;
  std::shared_ptr<chats::LeanDeviceKey> deviceKey_;
  std::optional<base::SharedResult<std::shared_ptr<chats::LeanDeviceKey>>> deviceKeyLoad_;
  std::optional<std::int64_t> waitingEndsAt_;
  std::string waitingName_;
  base::TimerHandle waitingTimer_;
  bool disposed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app

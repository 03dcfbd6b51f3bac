// The application's side of the desktop's incoming-call alert, served by
// the audio plug-in over "quorvanta/incoming_call" and its event channel:
// show, update and remove an alert, learn what the user did in it, the
// stable alert id of a call, the push token, and the ring-tone player.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"

namespace qv::engine {
class BinaryMessenger;
class EncodableValue;
class EventStreamListener;
class MethodChannel;
}  // namespace qv::engine

namespace qv::calls::alert {

inline constexpr const char* kChannel = "quorvanta/incoming_call";
inline constexpr const char* kEventChannel = "quorvanta/incoming_call/events";

// Why an alert goes; its name is what the channel receives.
enum class CallEndReason : std::uint8_t { failed, answeredElsewhere, unanswered, remoteEnded };
std::string_view nameOf(CallEndReason reason) noexcept;

struct CallUiPush {
  std::string uuid;
  bool operator==(const CallUiPush&) const = default;
};
struct CallUiAnswered {
  std::string uuid;
  std::optional<std::string> callId;
  bool operator==(const CallUiAnswered&) const = default;
};
struct CallUiEnded {
  std::string uuid;
  bool system = false;  // the system, not the user, ended it
  bool operator==(const CallUiEnded&) const = default;
};
struct CallUiMuted {
  bool operator==(const CallUiMuted&) const = default;
};
struct CallUiVoipToken {
  std::optional<std::string> token;
  bool operator==(const CallUiVoipToken&) const = default;
};
struct CallUiMissedRing {
  bool operator==(const CallUiMissedRing&) const = default;
};
struct CallUiAudio {
  bool active = false;
  bool operator==(const CallUiAudio&) const = default;
};
using CallUiEvent = std::variant<CallUiPush, CallUiAnswered, CallUiEnded, CallUiMuted,
                                 CallUiVoipToken, CallUiMissedRing, CallUiAudio>;

// None for anything that is not a map of a known "type" with its members.
std::optional<CallUiEvent> parseCallUiEvent(const engine::EncodableValue& value);

// The same id for the same call on every device: a name-based UUID
// (version 5 layout) from SHA-256 of "quorvanta-call:" + the call id,
// upper case.
std::string callUuidFor(std::string_view callId);

// The native side answered with an error.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string code, std::string message)
      : std::runtime_error(code + (message.empty() ? "" : ": " + message)),
        code_(std::move(code)),
        message_(std::move(message)) {}
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string code_;
  std::string message_;
};

// Nothing serves the channel.
class MissingPluginError : public std::runtime_error {
 public:
  explicit MissingPluginError(const std::string& what) : std::runtime_error(what) {}
};

// The channels as they are: every failure is raised.
class CallKitBridge {
 public:
  using Item = std::variant<CallUiEvent, PlatformError, MissingPluginError>;

  // The messenger outlives the bridge.
  explicit CallKitBridge(engine::BinaryMessenger& messenger);
  ~CallKitBridge();
  CallKitBridge(const CallKitBridge&) = delete;
  CallKitBridge& operator=(const CallKitBridge&) = delete;

  QCoro::Task<> reportIncomingCall(std::string uuid, std::string callerName, bool hasVideo);
  QCoro::Task<> updateCall(std::string uuid, std::string callerName);
  QCoro::Task<> endCall(std::string uuid, CallEndReason reason);
  QCoro::Task<std::vector<CallUiEvent>> getPendingPushes();
  QCoro::Task<std::optional<std::string>> getVoipToken();

  // Parsed events and the stream's failures; listening starts on first use.
  base::Broadcast<Item>& events();

 private:
  QCoro::Task<engine::EncodableValue> call(std::string method, engine::EncodableValue arguments);

  engine::BinaryMessenger& messenger_;
  std::shared_ptr<engine::MethodChannel> channel_;
  std::unique_ptr<engine::EventStreamListener> listener_;
  base::Broadcast<Item> events_;
};

// What the friend-call controller uses of the alert.
class IncomingCallUi {
 public:
  virtual ~IncomingCallUi() = default;
  virtual QCoro::Task<> reportIncoming(std::string callerName, std::string uuid) = 0;
  virtual QCoro::Task<> update(std::string callerName, std::string uuid) = 0;
  virtual QCoro::Task<> end(CallEndReason reason, std::string uuid) = 0;
  // Pushes that came while nobody listened; empty on failure.
  virtual QCoro::Task<std::vector<CallUiPush>> takePendingPushes() = 0;
  virtual QCoro::Task<std::optional<std::string>> voipToken() = 0;
  virtual base::Broadcast<CallUiEvent>& events() = 0;
  static std::string callUuidFor(std::string_view callId) { return alert::callUuidFor(callId); }
};

// The alert for this platform: native failures are logged and swallowed,
// so they never reach the friend-call controller; a missing native side is
// logged once.
class DesktopCallBridge final : public IncomingCallUi {
 public:
  using Log = std::function<void(const std::string& line)>;
  static constexpr const char* kMissingLine =
      "System call alert unavailable: the native plugin is missing.";

  DesktopCallBridge(std::unique_ptr<CallKitBridge> kit, Log log);

  QCoro::Task<> reportIncoming(std::string callerName, std::string uuid) override;
  QCoro::Task<> update(std::string callerName, std::string uuid) override;
  QCoro::Task<> end(CallEndReason reason, std::string uuid) override;
  QCoro::Task<std::vector<CallUiPush>> takePendingPushes() override;
  QCoro::Task<std::optional<std::string>> voipToken() override;
  base::Broadcast<CallUiEvent>& events() override;

 private:
  // True when the operation ran; failures of the native side are reported.
  template <class T>
  QCoro::Task<std::optional<T>> guarded(const char* operation, QCoro::Task<T> task);
  QCoro::Task<bool> guarded(const char* operation, QCoro::Task<> task);
  void reportMissing();
  void reportFailure(const char* operation, const PlatformError& error);

  std::unique_ptr<CallKitBridge> kit_;
  Log log_;
  bool missingReported_ = false;
  bool listening_ = false;
  base::Broadcast<CallUiEvent> events_;
  base::Subscription kitEvents_;
  base::LifetimeGuard guard_;
};

struct PushToken {
  std::string kind;
  std::string value;
  bool operator==(const PushToken&) const = default;
};

class PushTokenProvider {
 public:
  virtual ~PushTokenProvider() = default;
  virtual base::Broadcast<PushToken>& changes() = 0;
  virtual QCoro::Task<std::optional<PushToken>> currentToken() = 0;
};

// Tokens of kind "wns" from the alert's channel.
class CallKitPushTokenProvider final : public PushTokenProvider {
 public:
  static constexpr const char* kKind = "wns";
  explicit CallKitPushTokenProvider(IncomingCallUi& ui);
  base::Broadcast<PushToken>& changes() override { return changes_; }
  QCoro::Task<std::optional<PushToken>> currentToken() override;

 private:
  IncomingCallUi& ui_;
  base::Broadcast<PushToken> changes_;
  base::Subscription tokens_;
};

// The ring tone of friend calls is the alert's own: this player plays
// nothing, and stopping it completes at once.
class PluginRingtonePlayer {
 public:
  explicit PluginRingtonePlayer(bool playsOwnSound = false) : playsOwnSound_(playsOwnSound) {}
  bool playsOwnSound() const { return playsOwnSound_; }
  QCoro::Task<> stop() { co_return; }

 private:
  bool playsOwnSound_;
};

std::unique_ptr<IncomingCallUi> incomingCallUiForPlatform(engine::BinaryMessenger& messenger,
                                                          DesktopCallBridge::Log log);
std::unique_ptr<PushTokenProvider> pushTokenProviderFor(IncomingCallUi& incomingCallUi);

}  // namespace qv::calls::alert

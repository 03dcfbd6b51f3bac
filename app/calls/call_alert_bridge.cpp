/*
 * Carries typed requests to the native call alert and turns what it sends back into typed events.
 * CallKitBridge speaks to the method and event channels and raises failures as exceptions;
 * DesktopCallBridge wraps it, logs those failures and gives its callers empty results instead.
 * Values from the event stream and from the pending list pass through the same parser. Listening
 * is lazy: the first call to the outer events() subscribes to the inner one, which opens the
 * stream. The push token provider sits on top and forwards just the token events.
 */
#include "calls/call_alert_bridge.h"

#include <openssl/sha.h>

#include <array>
#include <cmath>

#include "calls/call_diag.h"
#include "engine/encodable_value.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"

namespace qv::calls::alert {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// The limit itself counts as late: an age of 15000 is late, 14999 is not.
constexpr std::int64_t kLatePushMs = 15000;

// Null both for an absent key and for a value that is not a string, so callers need one check for
// either. The pointer is borrowed from the map; callers copy what they keep.
const std::string* text(const EncodableMap& map, const char* key) {
  const EncodableValue* v = engine::findKey(map, key);
  return v ? v->get<std::string>() : nullptr;
}

// Folds null and the empty string into one "not given" and copies the text otherwise.
std::optional<std::string> nonEmpty(const std::string* s) {
  if (!s || s->empty()) return std::nullopt;
  return *s;
}

// "callId", or "ringId" only when "callId" is absent.
const std::string* callIdOf(const EncodableMap& map) {
  // Presence decides, not type: a "callId" holding a number gives null even when "ringId" holds a
  // string.
  if (engine::findKey(map, "callId")) return text(map, "callId");
  return text(map, "ringId");
}

// A number may arrive as either integer width or as a double, so each is tried in turn. Text that
// looks like a number is not converted.
std::optional<double> number(const EncodableMap& map, const char* key) {
  const EncodableValue* v = engine::findKey(map, key);
  if (!v) return std::nullopt;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return static_cast<double>(*l);
  if (const auto* d = v->get<double>()) return *d;
  return std::nullopt;
}

}  // namespace

// endCall sends these words to the native side, so renaming one changes the message and not just a
// label.
std::string_view nameOf(CallEndReason reason) noexcept {
  switch (reason) {
    case CallEndReason::failed:
      return "failed";
    case CallEndReason::answeredElsewhere:
      return "answeredElsewhere";
    case CallEndReason::unanswered:
      return "unanswered";
    case CallEndReason::remoteEnded:
      return "remoteEnded";
  }
  // Reached for a value outside the enumerators, which is then reported as a failure.
  return "failed";
}

// The type picks the branch, and each branch checks the members it needs. An empty result makes
// the event disappear silently: the stream listener emits nothing and the pending list skips the
// item. A well-formed "pushAge" below the limit also ends that way.
std::optional<CallUiEvent> parseCallUiEvent(const EncodableValue& value) {
  const auto* map = value.get<EncodableMap>();
  if (!map) return std::nullopt;
  const std::string* type = text(*map, "type");
  if (!type) return std::nullopt;
  const std::string* uuid = text(*map, "uuid");
  if (*type == "push") {
    // The call id is required here although the event carries just the uuid.
    if (!nonEmpty(callIdOf(*map)) || !uuid) return std::nullopt;
    return CallUiPush{*uuid};
  }
  if (*type == "answered") {
    if (!uuid) return std::nullopt;
    // An answer without a call id is still delivered; the receiver has to cope with the empty
    // optional.
    return CallUiAnswered{*uuid, nonEmpty(callIdOf(*map))};
  }
  if (*type == "ended") {
    if (!uuid) return std::nullopt;
    const std::string* reason = text(*map, "reason");
    // An absent or different reason counts as ended by the user.
    return CallUiEnded{*uuid, reason && *reason == "system"};
  }
  if (*type == "muted") {
    if (!uuid) return std::nullopt;
    return CallUiMuted{};
  }
  // A missing or empty token still makes an event, one with no token in it.
  if (*type == "voipToken") return CallUiVoipToken{nonEmpty(text(*map, "token"))};
  if (*type == "pushAge") {
    const auto callId = nonEmpty(text(*map, "callId"));
    const auto age = number(*map, "ageMs");
    // The finite check must precede the cast below, because converting NaN or infinity to an
    // integer is undefined.
    if (!callId || !age || !std::isfinite(*age)) return std::nullopt;
    const auto ageMs = static_cast<std::int64_t>(*age);
    // Compares the unrounded age: 14999.6 is logged as 14999 and is not late.
    const bool late = *age >= kLatePushMs;
    callDiag("ring.push", {{"call", redactCallId(*callId)},
                           {"ageMs", std::to_string(ageMs)},
                           {"late", late ? "true" : "false"}});
    // A late push becomes a missed ring; a punctual one leaves nothing but its log line.
    if (late) return CallUiMissedRing{};
    return std::nullopt;
  }
  if (*type == "missedRing") {
    if (!nonEmpty(text(*map, "callId"))) return std::nullopt;
    return CallUiMissedRing{};
  }
  if (*type == "audioActivated") return CallUiAudio{true};
  if (*type == "audioDeactivated") return CallUiAudio{false};
  return std::nullopt;
}

// The digest has 32 bytes, of which the first 16 make the id. The prefix and the upper-case digits
// are part of the result, so changing either gives existing calls different ids.
std::string callUuidFor(std::string_view callId) {
  const std::string name = "quorvanta-call:" + std::string(callId);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest.data());
  // The high half of this byte becomes the version: 0xAB turns into 0x5B, so the third group
  // starts with 5.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  // The top two bits become 10, the UUID variant: 0xFF turns into 0xBF, so the fourth group starts
  // with 8, 9, A or B.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // 32 hex digits and 4 hyphens.
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// ---- the channels ----

CallKitBridge::CallKitBridge(engine::BinaryMessenger& messenger)
    : messenger_(messenger),
      channel_(std::make_shared<engine::MethodChannel>(messenger, kChannel)) {}

// Defined here because the header only declares EventStreamListener, and deleting it through the
// unique_ptr needs the full type.
CallKitBridge::~CallKitBridge() = default;

// The single path for requests: success returns the value, the other two outcomes throw. The
// method name is taken by value because it is still needed after the suspension.
QCoro::Task<EncodableValue> CallKitBridge::call(std::string method, EncodableValue arguments) {
  // This copy keeps the channel alive until the answer is in, even if the bridge is destroyed
  // meanwhile. Nothing after the await touches a member.
  const std::shared_ptr<engine::MethodChannel> channel = channel_;
  const engine::MethodResponse response =
      co_await engine::invokeMethodAsync(*channel, method, std::move(arguments));
  switch (response.kind) {
    case engine::MethodResponse::Kind::success:
      co_return EncodableValue(response.value);
    case engine::MethodResponse::Kind::error:
      throw PlatformError(response.error.code, response.error.message);
    case engine::MethodResponse::Kind::notImplemented:
      // Leaves the switch for the throw below.
      break;
  }
  throw MissingPluginError("no implementation for " + method + " on " + kChannel);
}

QCoro::Task<> CallKitBridge::reportIncomingCall(std::string uuid, std::string callerName,
                                                bool hasVideo) {
  EncodableValue args =
      EncodableMap{{"uuid", uuid}, {"callerName", callerName}, {"hasVideo", hasVideo}};
  co_await call("reportIncomingCall", std::move(args));
}

QCoro::Task<> CallKitBridge::updateCall(std::string uuid, std::string callerName) {
  EncodableValue args = EncodableMap{{"uuid", uuid}, {"callerName", callerName}};
  co_await call("updateCall", std::move(args));
}

QCoro::Task<> CallKitBridge::endCall(std::string uuid, CallEndReason reason) {
  EncodableValue args = EncodableMap{{"uuid", uuid}, {"reason", std::string(nameOf(reason))}};
  co_await call("endCall", std::move(args));
}

// Items that do not parse are skipped, so one malformed entry does not cost the rest.
QCoro::Task<std::vector<CallUiEvent>> CallKitBridge::getPendingPushes() {
  const EncodableValue answer = co_await call("getPendingPushes", EncodableValue());
  std::vector<CallUiEvent> out;
  if (const auto* list = answer.get<EncodableList>()) {
    for (const auto& item : *list) {
      if (auto e = parseCallUiEvent(item)) out.push_back(std::move(*e));
    }
  }
  co_return out;
}

QCoro::Task<std::optional<std::string>> CallKitBridge::getVoipToken() {
  const EncodableValue answer = co_await call("getVoipToken", EncodableValue());
  const auto* token = answer.get<std::string>();
  // No answer, an answer of another type and an empty token all mean that there is no token.
  if (!token || token->empty()) co_return std::nullopt;
  co_return std::string(*token);
}

base::Broadcast<CallKitBridge::Item>& CallKitBridge::events() {
  if (!listener_) {
    // Created once; later calls return the same broadcast without opening the stream again.
    listener_ = std::make_unique<engine::EventStreamListener>(
        messenger_, kEventChannel, [this](const engine::StreamEvent& e) {
          switch (e.kind) {
            case engine::StreamEvent::Kind::event:
              if (auto parsed = parseCallUiEvent(e.value)) events_.emit(Item(*parsed));
              break;
            case engine::StreamEvent::Kind::error:
              // On the stream an absent native side shows up as an error with this code. It
              // becomes the same type that call() throws, so the wrapper treats both alike.
              if (e.error.code == "not_implemented") {
                events_.emit(Item(MissingPluginError(e.error.message)));
              } else {
                events_.emit(Item(PlatformError(e.error.code, e.error.message)));
              }
              break;
            // The end of the stream is not passed on, and listener_ stays set, so a later events()
            // does not reopen it.
            case engine::StreamEvent::Kind::done:
              break;
          }
        });
  }
  return events_;
}

// ---- the guarded bridge ----

DesktopCallBridge::DesktopCallBridge(std::unique_ptr<CallKitBridge> kit, Log log)
    : kit_(std::move(kit)), log_(std::move(log)) {}

void DesktopCallBridge::reportMissing() {
  // Requests and the event stream share this flag, so the line appears once per bridge whichever
  // notices first.
  if (missingReported_) return;
  missingReported_ = true;
  if (log_) log_(kMissingLine);
}

// Code "E1" with message "busy" gives "(E1: busy)."; with an empty message it gives "(E1).".
void DesktopCallBridge::reportFailure(const char* operation, const PlatformError& error) {
  std::string line = std::string("System call alert ") + operation + " failed (" + error.code();
  if (!error.message().empty()) line += ": " + error.message();
  line += ").";
  if (log_) log_(line);
}

template <class T>
QCoro::Task<std::optional<T>> DesktopCallBridge::guarded(const char* operation,
                                                         QCoro::Task<T> task) {
  // Taken before the await because the bridge may be destroyed during it; log_ and
  // missingReported_ may be touched only while the token holds. Exceptions of other types pass
  // through to the caller.
  auto alive = guard_.token();
  try {
    co_return co_await std::move(task);
  } catch (const MissingPluginError&) {
    if (alive) reportMissing();
  } catch (const PlatformError& e) {
    if (alive) reportFailure(operation, e);
  }
  co_return std::nullopt;
}

// The variant for tasks without a value, since std::optional<void> does not exist; the bool says
// whether the task completed.
QCoro::Task<bool> DesktopCallBridge::guarded(const char* operation, QCoro::Task<> task) {
  auto alive = guard_.token();
  try {
    co_await std::move(task);
    co_return true;
  } catch (const MissingPluginError&) {
    if (alive) reportMissing();
  } catch (const PlatformError& e) {
    if (alive) reportFailure(operation, e);
  }
  co_return false;
}

QCoro::Task<> DesktopCallBridge::reportIncoming(std::string callerName, std::string uuid) {
  // The kit takes the uuid before the name, the reverse of this interface. Both are strings, so
  // swapping them would still compile.
  co_await guarded("reportIncoming", kit_->reportIncomingCall(uuid, callerName, false));
}

QCoro::Task<> DesktopCallBridge::update(std::string callerName, std::string uuid) {
  co_await guarded("update", kit_->updateCall(uuid, callerName));
}

QCoro::Task<> DesktopCallBridge::end(CallEndReason reason, std::string uuid) {
  co_await guarded("end", kit_->endCall(uuid, reason));
}

QCoro::Task<std::vector<CallUiPush>> DesktopCallBridge::takePendingPushes() {
  const auto events = co_await guarded("takePendingPushes", kit_->getPendingPushes());
  std::vector<CallUiPush> pushes;
  if (events) {
    for (const auto& e : *events) {
      // The pending list may hold other event kinds; they are dropped here.
      if (const auto* push = std::get_if<CallUiPush>(&e)) pushes.push_back(*push);
    }
  }
  co_return pushes;
}

QCoro::Task<std::optional<std::string>> DesktopCallBridge::voipToken() {
  const auto token = co_await guarded("voipToken", kit_->getVoipToken());
  // The outer optional is empty when the request failed, the inner one when there is no token;
  // callers see no difference.
  co_return token ? *token : std::nullopt;
}

base::Broadcast<CallUiEvent>& DesktopCallBridge::events() {
  if (!listening_) {
    listening_ = true;
    // Failures on the stream end in the log; subscribers receive parsed events only.
    kitEvents_ = kit_->events().subscribe([this](const CallKitBridge::Item& item) {
      if (const auto* e = std::get_if<CallUiEvent>(&item)) {
        events_.emit(*e);
      } else if (const auto* error = std::get_if<PlatformError>(&item)) {
        reportFailure("events", *error);
      } else {
        reportMissing();
      }
    });
  }
  return events_;
}

// ---- push token ----

CallKitPushTokenProvider::CallKitPushTokenProvider(IncomingCallUi& ui) : ui_(ui) {
  // Calling events() here means that creating a provider already starts the listening.
  tokens_ = ui_.events().subscribe([this](const CallUiEvent& e) {
    const auto* token = std::get_if<CallUiVoipToken>(&e);
    // An event without a token is ignored, so subscribers get no notice that a token went away.
    if (token && token->token) changes_.emit(PushToken{kKind, *token->token});
  });
}

// Asks the alert each time; nothing is cached from the change events.
QCoro::Task<std::optional<PushToken>> CallKitPushTokenProvider::currentToken() {
  const std::optional<std::string> token = co_await ui_.voipToken();
  if (!token) co_return std::nullopt;
  co_return PushToken{kKind, *token};
}

std::unique_ptr<IncomingCallUi> incomingCallUiForPlatform(engine::BinaryMessenger& messenger,
                                                          DesktopCallBridge::Log log) {
  return std::make_unique<DesktopCallBridge>(std::make_unique<CallKitBridge>(messenger),
                                             std::move(log));
}

// The provider keeps a reference, so the alert must outlive it.
std::unique_ptr<PushTokenProvider> pushTokenProviderFor(IncomingCallUi& incomingCallUi) {
  return std::make_unique<CallKitPushTokenProvider>(incomingCallUi);
}

}  // namespace qv::calls::alert

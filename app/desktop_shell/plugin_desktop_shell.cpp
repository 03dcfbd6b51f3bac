/*
 * Speaks to the desktop shell over two channels: method calls go out to configure the shell or
 * hide the window, and an event stream brings tray requests back. A configure reply updates the
 * shared login state, which tells its listeners only when the value differs. Refusals of configure
 * become a false result plus a failed state, while refusals of hideWindow are raised, so the two
 * calls need different handling by their callers.
 */
#include "desktop_shell/plugin_desktop_shell.h"

#include <QtGlobal>

#include "base/platform_channel_error.h"
#include "engine/event_channel.h"
#include "engine/method_channel_coro.h"

namespace qv::desktop {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

namespace {

// Null both when the key is missing and when its value is not text; the pointer refers into the
// map and lives no longer than it.
const std::string* textMember(const EncodableMap& map, const char* key) {
  const EncodableValue* value = engine::findKey(map, key);
  return value ? value->get<std::string>() : nullptr;
}

}  // namespace

// A reply that is not a map gives the default state, unknown without an error; an error that is
// not text is ignored while the status is kept.
DesktopLoginState parseLoginState(const EncodableValue& reply) {
  const auto* map = reply.get<EncodableMap>();
  if (map == nullptr) return {};
  DesktopLoginState state;
  if (const std::string* item = textMember(*map, "loginItem"))
    state.status = loginStatusFromName(*item);
  if (const std::string* error = textMember(*map, "error")) state.error = *error;
  return state;
}

PluginDesktopShell::PluginDesktopShell(engine::BinaryMessenger& messenger, LogSink log)
    : messenger_(messenger),
      log_(std::move(log)),
      channel_(std::make_unique<engine::MethodChannel>(messenger, kDesktopShellChannel)) {}

// Defined here, where the channel and listener types are complete, because the header only
// declares them and unique_ptr needs the full type to delete.
PluginDesktopShell::~PluginDesktopShell() = default;

void PluginDesktopShell::log(const std::string& text) const {
  if (log_) {
    log_(text);
  } else {
    qDebug("quorvanta_desktop_shell: %s", text.c_str());
  }
}

void PluginDesktopShell::setLoginState(DesktopLoginState state) {
  if (state == loginState_.value()) return;
  loginState_.set(std::move(state));
}

QCoro::Task<bool> PluginDesktopShell::configureWithConsent(bool background, bool startAtLogin,
                                                           bool userOptIn) {
  EncodableMap args{{EncodableValue("background"), EncodableValue(background)},
                    {EncodableValue("startAtLogin"), EncodableValue(startAtLogin)}};
  // The member is left out rather than sent as false, so its presence alone marks a push the user
  // asked for.
  if (userOptIn) args[EncodableValue("userOptIn")] = EncodableValue(true);
  auto call = engine::invokeMethodAsync(*channel_, "configure", EncodableValue(std::move(args)));
  const MethodResponse response = co_await std::move(call);
  switch (response.kind) {
    case MethodResponse::Kind::success:
      setLoginState(parseLoginState(response.value));
      co_return true;
    case MethodResponse::Kind::notImplemented:
      // No plug-in serves the channel, so a retry would gain nothing; the login state stays as it
      // was.
      co_return true;
    case MethodResponse::Kind::error:
      break;
  }
  const std::string& code = response.error.code;
  const std::string& message = response.error.message;
  log("configure failed: " + code + " " + message);
  // An empty message would leave the hint without a reason, so the code stands in: "registry" with
  // no message gives the error "registry".
  setLoginState({DesktopLoginStatus::failed, message.empty() ? code : message});
  co_return false;
}

QCoro::Task<void> PluginDesktopShell::hideWindow() {
  auto call = engine::invokeMethodAsync(*channel_, "hideWindow", EncodableValue());
  const MethodResponse response = co_await std::move(call);
  if (response.kind == MethodResponse::Kind::notImplemented)
    throw base::PlatformChannelError::missingPlugin(kDesktopShellChannel, "hideWindow");
  if (response.kind == MethodResponse::Kind::error)
    throw base::PlatformChannelError::answered(response.error.code, response.error.message);
}

std::optional<DesktopShellEvent> PluginDesktopShell::parseEvent(const EncodableValue& value) {
  const auto* map = value.get<EncodableMap>();
  if (map == nullptr) return std::nullopt;
  const std::string* type = textMember(*map, "type");
  if (type != nullptr && *type == "quit") return DesktopShellEvent::quit;
  return std::nullopt;
}

base::Broadcast<DesktopShellEvent>& PluginDesktopShell::events() {
  if (events_) return *events_;
  // The broadcast must exist before the listener, whose callback dereferences it. Being declared
  // earlier in the class, it is also destroyed after the listener.
  events_ = std::make_unique<base::Broadcast<DesktopShellEvent>>();
  listener_ = std::make_unique<engine::EventStreamListener>(
      messenger_, kDesktopShellEvents, [this](const engine::StreamEvent& event) {
        switch (event.kind) {
          case engine::StreamEvent::Kind::event:
            // Events of an unknown type or shape are dropped here without a log line.
            if (auto parsed = parseEvent(event.value)) events_->emit(*parsed);
            break;
          case engine::StreamEvent::Kind::error:
            log("event channel error: " + event.error.code +
                (event.error.message.empty() ? "" : " " + event.error.message));
            break;
          case engine::StreamEvent::Kind::done:
            break;
        }
      });
  return *events_;
}

}  // namespace qv::desktop

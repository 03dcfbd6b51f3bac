/*
 * Stands in for the platform side of the desktop shell channels. The method handler records each
 * call in calls_ and answers it from scripted state, chiefly the configure_ mode set by the answer
 * methods. The event handler keeps the listener's sink in sink_, through which the send methods
 * push events. Both handlers capture this, so the destructor unregisters them, and the messenger
 * must outlive the object.
 */
#include "fake_plugins/fake_desktop_shell_plugin.h"

#include "engine/event_channel.h"
#include "engine/method_channel.h"

namespace qv::tools {

using engine::EncodableMap;
using engine::EncodableValue;

// Keeps replies to "configure" that are deliberately left open until the destructor answers them.
struct FakeDesktopShellPlugin::Held {
  std::vector<std::unique_ptr<engine::MethodResult>> results;
};

FakeDesktopShellPlugin::FakeDesktopShellPlugin(engine::BinaryMessenger& platformSide)
    : messenger_(platformSide), heldResults_(std::make_unique<Held>()) {
  engine::MethodChannel channel(messenger_, "quorvanta/desktop_shell");
  channel.setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        // Recorded before the answer is chosen, so refused, held and unknown calls show up in
        // callsOf() and count() as well.
        calls_.push_back({call.method, call.arguments});
        if (call.method == "configure") {
          switch (configure_) {
            case ConfigureAnswer::loginItem: {
              EncodableMap reply{{EncodableValue("loginItem"), EncodableValue(loginItem_)}};
              // The "error" entry is left out altogether when no error is scripted; it is not sent
              // as a null value.
              if (loginError_) reply[EncodableValue("error")] = EncodableValue(*loginError_);
              result->success(EncodableValue(std::move(reply)));
              break;
            }
            case ConfigureAnswer::error:
              result->error(errorCode_, errorMessage_);
              break;
            case ConfigureAnswer::notImplemented:
              result->notImplemented();
              break;
            case ConfigureAnswer::never:
              // Taking ownership keeps the reply pending. Switching to another mode later affects
              // new calls and does not release this one.
              heldResults_->results.push_back(std::move(result));
              break;
          }
        } else if (call.method == "hideWindow") {
          // Hiding succeeds only while the tray icon counts as shown; otherwise the caller gets
          // the "no_tray" error.
          if (trayShown_) {
            result->success();
          } else {
            result->error("no_tray", "The notification area icon is not available.");
          }
        } else if (call.method == "setBadge" || call.method == "notify" ||
                   call.method == "showWindow") {
          result->success();
        } else {
          result->notImplemented();
        }
      });
  engine::EventChannel events(messenger_, "quorvanta/desktop_shell/events");
  engine::StreamHandler handler;
  handler.onListen =
      [this](const EncodableValue&,
             std::unique_ptr<engine::EventSink> sink) -> std::optional<engine::MethodError> {
    // A new listener replaces the previous sink, and cancelling drops it, after which sent events
    // go nowhere.
    sink_ = std::move(sink);
    return std::nullopt;
  };
  handler.onCancel = [this](const EncodableValue&) -> std::optional<engine::MethodError> {
    sink_.reset();
    return std::nullopt;
  };
  events.setStreamHandler(std::move(handler));
}

FakeDesktopShellPlugin::~FakeDesktopShellPlugin() {
  // Handlers go first, so no further call can reach this object or add a held reply while the rest
  // are being answered.
  engine::MethodChannel(messenger_, "quorvanta/desktop_shell").setMethodCallHandler({});
  engine::EventChannel(messenger_, "quorvanta/desktop_shell/events").setStreamHandler({});
  // Held replies go unanswered on purpose; answer them so nothing reports.
  for (auto& result : heldResults_->results) result->notImplemented();
}

std::vector<FakeDesktopShellPlugin::Call> FakeDesktopShellPlugin::callsOf(
    const std::string& method) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

int FakeDesktopShellPlugin::count(const std::string& method) const {
  return static_cast<int>(callsOf(method).size());
}

// Sets the reply for later "configure" calls. Leaving out the error also clears one scripted
// earlier.
void FakeDesktopShellPlugin::answerLoginItem(std::string item, std::optional<std::string> error) {
  configure_ = ConfigureAnswer::loginItem;
  loginItem_ = std::move(item);
  loginError_ = std::move(error);
}

void FakeDesktopShellPlugin::refuseConfigure(std::string code, std::string message) {
  configure_ = ConfigureAnswer::error;
  errorCode_ = std::move(code);
  errorMessage_ = std::move(message);
}

void FakeDesktopShellPlugin::configureNotImplemented() {
  configure_ = ConfigureAnswer::notImplemented;
}

void FakeDesktopShellPlugin::holdConfigure() {
  configure_ = ConfigureAnswer::never;
}

// Sends the map {"type": "quit"} as an ordinary event.
void FakeDesktopShellPlugin::sendQuit() {
  sendRaw(EncodableMap{{EncodableValue("type"), EncodableValue("quit")}});
}

void FakeDesktopShellPlugin::sendError(const std::string& code, const std::string& message) {
  if (sink_) sink_->error(code, message);
}

// Without a listener the event is dropped, not queued, so a test has to wait for the subscription
// before sending.
void FakeDesktopShellPlugin::sendRaw(EncodableValue event) {
  if (sink_) sink_->success(std::move(event));
}

}  // namespace qv::tools

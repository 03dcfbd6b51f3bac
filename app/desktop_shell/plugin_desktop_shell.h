#pragma once
// The application's client of the desktop shell channels that the
// desktop-call part of the audio plug-in serves.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/value_notifier.h"
#include "desktop_shell/desktop_call_settings.h"

namespace QCoro {
template <typename T>
class Task;
}
namespace qv::engine {
class BinaryMessenger;
class EncodableValue;
class EventStreamListener;
class MethodChannel;
}  // namespace qv::engine

namespace qv::desktop {

inline constexpr const char* kDesktopShellChannel = "quorvanta/desktop_shell";
inline constexpr const char* kDesktopShellEvents = "quorvanta/desktop_shell/events";

// A reply of "configure": a map with "loginItem" and maybe "error".
DesktopLoginState parseLoginState(const engine::EncodableValue& reply);

class PluginDesktopShell {
 public:
  using LogSink = std::function<void(const std::string& text)>;

  // The messenger must outlive the client. Without a log sink texts go to
  // the debug log, prefixed "quorvanta_desktop_shell: ".
  explicit PluginDesktopShell(engine::BinaryMessenger& messenger, LogSink log = {});
  ~PluginDesktopShell();
  PluginDesktopShell(const PluginDesktopShell&) = delete;
  PluginDesktopShell& operator=(const PluginDesktopShell&) = delete;

  // True when applied (or when no plug-in serves the channel); false when
  // the plug-in refused, with the login state then failed. Other failures
  // reach the caller.
  QCoro::Task<bool> configureWithConsent(bool background, bool startAtLogin, bool userOptIn);
  // Raises base::PlatformChannelError when refused or not served.
  QCoro::Task<void> hideWindow();

  // Started on first use and kept; channel errors are logged, not fatal.
  base::Broadcast<DesktopShellEvent>& events();
  static std::optional<DesktopShellEvent> parseEvent(const engine::EncodableValue& value);

  const DesktopLoginState& loginState() const { return loginState_.value(); }
  // Told only when the state changed.
  base::Subscription listenLoginState(std::function<void()> listener) {
    return loginState_.listen(std::move(listener));
  }

 private:
  void setLoginState(DesktopLoginState state);
  void log(const std::string& text) const;

  engine::BinaryMessenger& messenger_;
  LogSink log_;
  std::unique_ptr<engine::MethodChannel> channel_;
  std::unique_ptr<base::Broadcast<DesktopShellEvent>> events_;
  std::unique_ptr<engine::EventStreamListener> listener_;
  base::ValueNotifier<DesktopLoginState> loginState_;
};

}  // namespace qv::desktop

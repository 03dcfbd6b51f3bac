#pragma once
// The platform side of "quorvanta/desktop_shell" and its event channel for
// tests, on the platform side of an in-process messenger: "configure"
// answers with a scripted login-item state, an error or not implemented;
// "hideWindow" succeeds or fails with "no_tray"; "setBadge" and "notify"
// are recorded; "quit" events go out on demand.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace qv::engine {
class BinaryMessenger;
class EventSink;
}  // namespace qv::engine

namespace qv::tools {

class FakeDesktopShellPlugin {
 public:
  struct Call {
    std::string method;
    engine::EncodableValue arguments;
  };
  enum class ConfigureAnswer { loginItem, error, notImplemented, never };

  explicit FakeDesktopShellPlugin(engine::BinaryMessenger& platformSide);
  ~FakeDesktopShellPlugin();
  FakeDesktopShellPlugin(const FakeDesktopShellPlugin&) = delete;
  FakeDesktopShellPlugin& operator=(const FakeDesktopShellPlugin&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(const std::string& method) const;
  int count(const std::string& method) const;
  void clearCalls() { calls_.clear(); }

  // "configure" answers {"loginItem": item} (and "error" when given).
  void answerLoginItem(std::string item, std::optional<std::string> error = std::nullopt);
  void refuseConfigure(std::string code, std::string message);
  void configureNotImplemented();
  // "configure" is never answered (the reply stays pending).
  void holdConfigure();
  // "hideWindow" fails with "no_tray" while false.
  void setTrayShown(bool shown) { trayShown_ = shown; }

  bool listening() const { return sink_ != nullptr; }
  void sendQuit();
  void sendError(const std::string& code, const std::string& message);
  void sendRaw(engine::EncodableValue event);

 private:
  engine::BinaryMessenger& messenger_;
  std::vector<Call> calls_;
  ConfigureAnswer configure_ = ConfigureAnswer::loginItem;
  std::string loginItem_ = "off";
  std::optional<std::string> loginError_;
  std::string errorCode_;
  std::string errorMessage_;
  bool trayShown_ = true;
  std::unique_ptr<engine::EventSink> sink_;
  struct Held;
  std::unique_ptr<Held> heldResults_;
};

}  // namespace qv::tools

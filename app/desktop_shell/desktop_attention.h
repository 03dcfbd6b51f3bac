#pragma once
// The badge on the application's taskbar entry and desktop alerts, through
// the desktop shell channel. Without the plug-in nothing shows.
#include <memory>
#include <string>

namespace QCoro {
template <typename T>
class Task;
}
namespace qv::engine {
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
}  // namespace qv::engine

namespace qv::desktop {

class DesktopAttention {
 public:
  explicit DesktopAttention(engine::BinaryMessenger& messenger);
  ~DesktopAttention();
  DesktopAttention(const DesktopAttention&) = delete;
  DesktopAttention& operator=(const DesktopAttention&) = delete;

  // 0 removes the badge.
  QCoro::Task<void> setBadge(int count);
  // Always asks for the flash; silent drops the sound.
  QCoro::Task<void> notify(std::string title, std::string body, bool silent);
  // What the application is doing, for the tray ("In a call with Ann");
  // empty: ready for calls.
  QCoro::Task<void> setActivity(std::string text);

 private:
  QCoro::Task<void> call(std::string method, engine::EncodableValue arguments);

  std::unique_ptr<engine::MethodChannel> channel_;
};

}  // namespace qv::desktop

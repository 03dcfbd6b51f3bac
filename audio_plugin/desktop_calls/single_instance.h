#pragma once
// One running instance in background mode: it listens on a user-only local
// socket in $XDG_RUNTIME_DIR, and a later launch asks it to show its window
// instead of starting a second instance.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace qv::desktop_calls {

inline constexpr int kForwardTimeoutMs = 500;
inline constexpr int kMaxRequestBytes = 64;

// $XDG_RUNTIME_DIR/QuorvantaCalls:<sanitized id>; empty without a runtime
// folder.
QString singleInstanceSocketPath(const QString& appUserModelId);

// Sends "show" to the instance listening for this id; true when it
// acknowledged within the time limit. Blocks the calling thread that long
// at most.
bool forwardToRunningInstance(const QString& appUserModelId, int timeoutMs = kForwardTimeoutMs);

class SingleInstanceServer : public QObject {
 public:
  explicit SingleInstanceServer(std::function<void()> onShow);
  ~SingleInstanceServer() override;

  // Starts or stops listening; true when the wanted state holds.
  bool setListening(bool listening, const QString& appUserModelId);
  bool listening() const;

 private:
  void onConnection();

  std::function<void()> onShow_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace qv::desktop_calls

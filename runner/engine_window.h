#pragma once

#include <functional>
#include <memory>

#include "engine/engine.h"
#include "runner/desktop_calls.h"
#include "runner/host_window.h"

namespace qv::runner {

class ExitWatchdog;

// The main window: hosts the engine's view, registers the plug-ins, lets the
// engine decide about closes and guards the shut-down with the watchdog.
class EngineWindow : public HostWindow {
 public:
  EngineWindow(engine::EngineProject project, DesktopCalls desktopCalls, ExitWatchdog& watchdog);
  ~EngineWindow() override;

  // When set, the first rendered frame does not show the window.
  void setStartHidden(bool hidden) { startHidden_ = hidden; }
  // Runs once, after the first frame (and after the window was shown).
  void setFirstFrameHandler(std::function<void()> handler) { firstFrame_ = std::move(handler); }

  bool hasEngine() const { return viewController_ != nullptr; }
  // The program is to end (a signal, the session ending): the application
  // runs its ordered exit, which then destroys the window. Without an
  // engine the event loop just ends.
  void requestQuit();
  // Why onCreate failed; empty otherwise.
  const QString& failureReason() const { return failureReason_; }

 protected:
  bool onCreate() override;
  void onDestroy() override;
  bool event(QEvent* event) override;

 private:
  void showOnFirstFrame();

  engine::EngineProject project_;
  DesktopCalls desktopCalls_;
  ExitWatchdog& watchdog_;
  std::unique_ptr<engine::EngineViewController> viewController_;
  bool startHidden_ = false;
  std::function<void()> firstFrame_;
  QString failureReason_;
};

}  // namespace qv::runner

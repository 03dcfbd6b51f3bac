#pragma once

// Tells the user the camera is on: " - Camera on" after the window title,
// a "Camera on" item in the notification area (a red disc, with a "Stop
// camera" entry) and an alert on the window that flashes three times and
// ends. Main thread only.

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

namespace qv::engine {
class PluginRegistrar;
}
namespace qv::desktop_tray {
class StatusNotifierItem;
}
class QWidget;

namespace quorvanta_vision {

inline constexpr const char* kCameraOnSuffix = " - Camera on";
inline constexpr int kTitleLimit = 512;
inline constexpr int kStopCameraEntry = 41;
inline constexpr const char* kIndicatorItemPath = "/CameraIndicator/StatusNotifierItem";
inline constexpr const char* kIndicatorMenuPath = "/CameraIndicator/Menu";

// 16 × 16, opaque red (0xFFE02020) where (x − 7.5)² + (y − 7.5)² ≤ 49,
// fully transparent elsewhere.
QImage cameraOnIcon();

// How long the switch-on alert lasts: three flashes, never 0 (unending).
int cameraOnAlertMillis();
// Replaces QApplication::alert for the indicators of this process (empty:
// Qt's again).
void setWindowAlertForTests(std::function<void(QWidget*, int)> alert);

class TaskbarIndicator {
 public:
  // `busAddress` empty: the session bus.
  TaskbarIndicator(qv::engine::PluginRegistrar* registrar, std::function<void()> stop,
                   QString busAddress);
  ~TaskbarIndicator();
  TaskbarIndicator(const TaskbarIndicator&) = delete;
  TaskbarIndicator& operator=(const TaskbarIndicator&) = delete;

  // Ignored while there is no window.
  void set(bool on);
  bool on() const { return on_; }

 private:
  QWidget* window() const;
  void showItem();
  void hideItem();

  qv::engine::PluginRegistrar* registrar_;
  std::function<void()> stop_;
  QString busAddress_;
  bool on_ = false;
  QString savedTitle_;
  // A connection of its own while on: closing it takes the item away from
  // every watcher and host.
  QString connectionName_;
  std::unique_ptr<qv::desktop_tray::StatusNotifierItem> item_;
};

}  // namespace quorvanta_vision

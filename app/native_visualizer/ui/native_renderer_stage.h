// The visualizer on the main screen: starts the renderer, shows its texture
// (a dark fill while there is none), keeps the stage size in step with the
// layout, turns pointer input into pointer commands, lays the owner's
// overlay on top and shows the renderer's status message. It never releases
// the renderer or the controller.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>

#include "base/subscription.h"
#include "base/ui/navigator.h"
#include "native_visualizer/visualizer_messages.h"

class QLabel;
class QWindow;

namespace qv::engine {
class TextureRegistrar;
class TextureView;
}  // namespace qv::engine

namespace qv::visualizer {

class NativeRendererApi;
class NativeVisualizerController;

// The stage's empty background.
inline constexpr unsigned kStageFill = 0xFF050810;

// Pointer input over the stage: at most 5 pointers (2 on mobile), only the
// primary mouse button, positions inside the region; pointers still down
// are let go when input is turned off.
class VisualizerPointerRegion {
 public:
  using TapHandler = std::function<void(double x, double y)>;
  static constexpr std::int64_t kMousePointer = 1;

  explicit VisualizerPointerRegion(NativeVisualizerController& controller)
      : controller_(controller) {}
  ~VisualizerPointerRegion() { releaseAll(); }

  void setSize(double width, double height) { width_ = width, height_ = height; }
  void setEnabled(bool enabled);
  void setMobile(bool mobile) { mobile_ = mobile; }
  void setTap(TapHandler tap) { tap_ = std::move(tap); }
  bool enabled() const { return enabled_; }

  // primaryOnly: a mouse whose pressed buttons are exactly the primary one
  // (always true for touches).
  void down(std::int64_t pointer, bool primaryOnly, double x, double y);
  void move(std::int64_t pointer, double x, double y);
  void up(std::int64_t pointer);
  void cancel(std::int64_t pointer);
  void hover(double x, double y);
  void leave();
  std::size_t activeCount() const { return active_.size(); }

 private:
  bool inside(double x, double y) const {
    return x >= 0 && x <= width_ && y >= 0 && y <= height_;  // NaN is outside
  }
  void releaseAll();

  NativeVisualizerController& controller_;
  TapHandler tap_;
  std::set<std::int64_t> active_;
  double width_ = 0;
  double height_ = 0;
  bool enabled_ = false;
  bool mobile_ = false;
};

class NativeRendererStage : public QWidget, private ui::NavigatorObserver {
 public:
  // textures: where the renderer's texture is found; null shows the fill.
  explicit NativeRendererStage(engine::TextureRegistrar* textures, QWidget* parent = nullptr);
  ~NativeRendererStage() override;

  // The owner's configuration, given again on every rebuild. A new
  // renderer or controller attaches again; a new activity is sent.
  void configure(NativeRendererApi* renderer, NativeVisualizerController* controller, bool active,
                 VisualizerPointerRegion::TapHandler tap, QWidget* overlay);

  const RendererEvent& status() const { return status_; }
  bool textureShown() const { return status_.ok && status_.textureId.has_value(); }
  bool inputEnabled() const { return region_ && region_->enabled(); }
  VisualizerPointerRegion* pointerRegion() const { return region_.get(); }
  QLabel* banner() const { return banner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // A hidden stage pauses the stage, so the renderer draws no frames
  // nobody sees; shown again, it resumes. A window that the system no
  // longer shows (covered, on another desktop) does the same.
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // What the window's expose events say; public for tests.
  void setWindowExposed(bool exposed);
  // Whether the navigator's top route hides the stage: a dialog (its
  // barrier covers the window) or a page over the whole stage.
  bool covered() const { return covered_; }

 private:
  void syncPause();
  void watchWindow();
  // A route over the stage (the settings dialog, a page) hides it as well
  // as a hidden widget does: the stage pauses until the route goes.
  void watchNavigator();
  void syncCover();
  void didPush(const ui::Route&, const ui::Route*) override { syncCoverLater(); }
  void didPop(const ui::Route&, const ui::Route*) override { syncCoverLater(); }
  void didRemove(const ui::Route&, const ui::Route*) override { syncCoverLater(); }
  void didReplace(const ui::Route*, const ui::Route*) override { syncCoverLater(); }
  void syncCoverLater();

 private:
  void attach();
  void rebuild();

  engine::TextureRegistrar* textures_;
  NativeRendererApi* renderer_ = nullptr;
  NativeVisualizerController* controller_ = nullptr;
  bool active_ = false;
  bool configured_ = false;
  bool pausedWhileHidden_ = false;
  bool hidden_ = false;
  bool unexposed_ = false;
  bool covered_ = false;
  QPointer<QWindow> window_;
  QPointer<ui::Navigator> navigator_;
  VisualizerPointerRegion::TapHandler tap_;
  std::unique_ptr<VisualizerPointerRegion> region_;
  base::Subscription events_;
  RendererEvent status_;
  QPointer<QWidget> overlay_;
  engine::TextureView* view_ = nullptr;
  QLabel* banner_ = nullptr;
};

}  // namespace qv::visualizer

/*
 * Shows the renderer's texture in a widget and passes pointer input, size and activity on to the
 * controller. configure attaches to a renderer, whose events land in status_; rebuild turns that
 * state into child widgets, input limits and a banner. Mouse and touch handlers feed one
 * VisualizerPointerRegion, which remembers the pressed pointers so that held ones can be let go
 * when input stops. Hiding, an unexposed window and a covering route each set a flag, and
 * syncPause folds the three into one pause or resume.
 */
#include "native_visualizer/ui/native_renderer_stage.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTouchEvent>
#include <QWindow>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "engine/texture_view.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"

namespace qv::visualizer {

void VisualizerPointerRegion::setEnabled(bool enabled) {
  if (enabled_ && !enabled) releaseAll();
  enabled_ = enabled;
}

void VisualizerPointerRegion::down(std::int64_t pointer, bool primaryOnly, double x, double y) {
  // The width and height tests keep the divisions below from dividing by zero: in an empty region
  // inside still accepts the point 0, 0.
  if (!enabled_ || active_.size() >= (mobile_ ? 2u : 5u) || !primaryOnly || !inside(x, y) ||
      !(width_ > 0) || !(height_ > 0)) {
    return;
  }
  // The tap handler gets fractions of the region: x 200 in a width of 800 gives 0.25. Both edges
  // count as inside, so 0 and 1 can both occur.
  if (tap_) tap_(x / width_, y / height_);
  active_.insert(pointer);
  controller_.pointerDown(pointer, static_cast<bool>(tap_), x, y);
}

// A held pointer keeps moving outside the region, so a drag may leave and come back. One that is
// not held sends a clear outside and nothing inside.
void VisualizerPointerRegion::move(std::int64_t pointer, double x, double y) {
  if (!enabled_) return;
  if (active_.count(pointer)) {
    controller_.pointerMove(pointer, x, y);
  } else if (!inside(x, y)) {
    controller_.pointerClear();
  }
}

void VisualizerPointerRegion::up(std::int64_t pointer) {
  // Also while disabled, so no pointer stays pressed in the stage.
  if (active_.erase(pointer)) controller_.pointerUp(pointer);
}

// Like up, this works while disabled and ignores a pointer whose press was not accepted.
void VisualizerPointerRegion::cancel(std::int64_t pointer) {
  if (active_.erase(pointer)) controller_.pointerCancel(pointer);
}

// Hover counts only while nothing is pressed, so it cannot interfere with a drag.
void VisualizerPointerRegion::hover(double x, double y) {
  if (!enabled_ || !active_.empty()) return;
  if (inside(x, y)) {
    controller_.pointerHover(x, y);
  } else {
    controller_.pointerClear();
  }
}

void VisualizerPointerRegion::leave() {
  if (enabled_ && active_.empty()) controller_.pointerClear();
}

// Runs when input is turned off and from the destructor, so the controller must outlive a region
// that still has pointers down.
void VisualizerPointerRegion::releaseAll() {
  if (active_.empty()) return;
  for (std::int64_t pointer : active_) {
    controller_.send(VisualizerPointer{VisualizerPointerPhase::up, pointer, 0, 0, false});
  }
  active_.clear();
  controller_.pointerClear();
}

NativeRendererStage::NativeRendererStage(engine::TextureRegistrar* textures, QWidget* parent)
    : QWidget(parent), textures_(textures) {
  setObjectName(QStringLiteral("visualizerStage"));
  // Qt delivers touch events only with this attribute, and moves without a pressed button only
  // with mouse tracking; hover depends on the latter.
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(true);
  banner_ = new QLabel(this);
  banner_->setObjectName(QStringLiteral("visualizerStatus"));
  // Markup characters in a renderer message appear as they are.
  banner_->setTextFormat(Qt::PlainText);
  banner_->setAlignment(Qt::AlignCenter);
  banner_->setWordWrap(true);
  banner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  banner_->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(0, 0, 0, 150); color: white; padding: 6px 12px;"
                     " border-radius: 8px; }"));
  banner_->hide();
}

NativeRendererStage::~NativeRendererStage() {
  if (navigator_) navigator_->removeObserver(this);
  events_ = {};
  region_.reset();  // lets go of pointers still down
}

void NativeRendererStage::configure(NativeRendererApi* renderer,
                                    NativeVisualizerController* controller, bool active,
                                    VisualizerPointerRegion::TapHandler tap, QWidget* overlay) {
  // Both comparisons need the old members, so they come before the assignments below.
  const bool reattach = renderer != renderer_ || controller != controller_;
  const bool activityChanged = active != active_;
  renderer_ = renderer;
  active_ = active;
  tap_ = std::move(tap);
  if (controller != controller_) {
    // The old region lets go of its pointers through its own reference to the old controller,
    // which must still exist here if any are down.
    region_.reset();
    controller_ = controller;
    if (controller_) region_ = std::make_unique<VisualizerPointerRegion>(*controller_);
  }
  if (region_) {
    region_->setTap(tap_);
    region_->setMobile(false);
  }
  if (overlay != overlay_) {
    // An overlay that has since moved to another parent is left alone.
    if (overlay_ && overlay_->parent() == this) overlay_->hide();
    overlay_ = overlay;
    if (overlay_) {
      // The stage becomes the Qt parent and deletes the overlay with itself. setParent hides a
      // widget, hence the show below.
      overlay_->setParent(this);
      overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
      overlay_->show();
    }
  }
  if (reattach) {
    // Dropping the old subscription and status first keeps the former renderer's texture from
    // being shown as the new one's.
    events_ = {};
    status_ = RendererEvent{};
    attach();
  }
  // The first configuration only attaches; later ones send changes.
  if (configured_ && activityChanged && controller_) controller_->setActive(active_);
  configured_ = true;
  rebuild();
}

void NativeRendererStage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  hidden_ = true;
  syncPause();
}

void NativeRendererStage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Must be cleared before syncCover, which ends in syncPause and may resume the stage there.
  hidden_ = false;
  watchWindow();
  watchNavigator();
  syncCover();
}

void NativeRendererStage::watchNavigator() {
  ui::Navigator* navigator = ui::Navigator::of(this);
  if (navigator == navigator_) return;
  if (navigator_) navigator_->removeObserver(this);
  navigator_ = navigator;
  if (navigator_) navigator_->addObserver(this);
}

void NativeRendererStage::syncCoverLater() {
  // A pushed route's view is laid out after the push.
  QTimer::singleShot(0, this, [this] { syncCover(); });
}

void NativeRendererStage::syncCover() {
  bool covered = false;
  const ui::Route* top = navigator_ ? navigator_->top() : nullptr;
  const QWidget* view = top ? top->view() : nullptr;
  // A view that contains the stage is the stage's own route and does not cover it; neither does a
  // view in another window.
  if (view && view->isVisible() && view != this && !view->isAncestorOf(this) &&
      view->window() == window()) {
    if (top->kind() == ui::Route::Kind::dialog) {
      covered = true;  // its barrier lies over the whole window
    } else if (top->kind() == ui::Route::Kind::page) {
      // Both rectangles are in global coordinates. A stage at 100, 50 of size 800 x 600 is covered
      // by a page at 0, 0 of size 1280 x 720, but not by one only 850 wide.
      const QRect over(view->mapToGlobal(QPoint(0, 0)), view->size());
      covered = over.contains(QRect(mapToGlobal(QPoint(0, 0)), size()));
    }
  }
  covered_ = covered;
  syncPause();
}

void NativeRendererStage::watchWindow() {
  QWindow* window = this->window()->windowHandle();
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  unexposed_ = false;  // until the new window's own expose events say otherwise
  if (window_) window_->installEventFilter(this);
}

bool NativeRendererStage::eventFilter(QObject* watched, QEvent* event) {
  // The window's exposure is already updated when its expose event arrives.
  if (watched == window_ && event->type() == QEvent::Expose) setWindowExposed(window_->isExposed());
  return QWidget::eventFilter(watched, event);
}

void NativeRendererStage::setWindowExposed(bool exposed) {
  unexposed_ = !exposed;
  syncPause();
}

// pausedWhileHidden_ records that a pause was sent, so overlapping reasons send only one. Hidden,
// then covered: the first sends false, the second nothing; shown again while still covered sends
// nothing, and the route's removal sends true.
void NativeRendererStage::syncPause() {
  const bool unseen = hidden_ || unexposed_ || covered_;
  if (unseen && controller_ && active_ && !pausedWhileHidden_) {
    pausedWhileHidden_ = true;
    controller_->setActive(false);
  } else if (!unseen && pausedWhileHidden_) {
    pausedWhileHidden_ = false;
    if (controller_ && active_) controller_->setActive(true);
  }
}

void NativeRendererStage::attach() {
  if (!renderer_) return;
  if (auto* ffi = dynamic_cast<FfiNativeRenderer*>(renderer_)) {
    // A renderer that already has a texture is shown at once, without waiting for its next event.
    if (const auto id = ffi->currentTextureId()) status_ = RendererEvent{true, id, std::nullopt};
  }
  QPointer<NativeRendererStage> self(this);
  // Subscribed before initialize runs, so events raised during the start are received too.
  events_ = renderer_->events().subscribe([this, self](const RendererEvent& event) {
    if (!self) return;
    status_ = event;
    // The first configure sends no activity, so a stage that starts inactive tells the controller
    // once the renderer is up.
    if (event.ok && !active_ && controller_) controller_->setActive(false);
    rebuild();
  });
  base::runDetached(renderer_->initialize(), "visualizer stage start");
}

void NativeRendererStage::rebuild() {
  const QSize size = this->size();
  if (controller_) controller_->resize(false, size.width(), size.height(), devicePixelRatioF());
  const bool shown = textureShown();
  if (region_) {
    region_->setSize(size.width(), size.height());
    region_->setEnabled(shown && active_);
  }
  // The texture fills the stage; the region above it takes the input.
  const std::int64_t id = shown ? *status_.textureId : -1;
  // A TextureView is tied to one texture id, so a changed id means a new view.
  if (view_ && (!shown || view_->textureId() != id)) {
    delete view_;
    view_ = nullptr;
  }
  if (shown && !view_ && textures_) {
    view_ = new engine::TextureView(*textures_, id, this);
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    view_->show();
  }
  if (view_) {
    view_->setGeometry(rect());
    // From bottom to top the order is texture, overlay, banner; the raise calls below rely on
    // running in this sequence.
    view_->lower();
  }
  if (overlay_) {
    overlay_->setGeometry(rect());
    overlay_->raise();
  }
  if (status_.message) {
    const QString text = QString::fromStdString(*status_.message);
    // rebuild runs on every resize, so the text is announced only when it is new or the banner was
    // hidden.
    if (text != banner_->text() || banner_->isHidden()) {
      banner_->setText(text);
      ui::announce(banner_, text);
    }
    // As wide as its text, at most the stage less a margin.
    const int room = std::max(size.width() - 32, 0);
    // The label's padding takes 24 of the 28. On an 800 wide stage a 300 wide text gives 328 at x
    // 236; a 900 wide one is cut to 768 at x 16 and wraps.
    const int natural = banner_->fontMetrics().horizontalAdvance(text) + 28;
    banner_->setFixedWidth(std::min(natural, room));
    banner_->adjustSize();
    banner_->move((size.width() - banner_->width()) / 2, 16);
    banner_->show();
    banner_->raise();
  } else {
    banner_->hide();
  }
  update();
}

void NativeRendererStage::paintEvent(QPaintEvent*) {
  if (view_ && textureShown()) return;
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kStageFill));
}

void NativeRendererStage::resizeEvent(QResizeEvent*) {
  rebuild();
}

bool NativeRendererStage::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      if (!region_) return true;
      auto* touch = static_cast<QTouchEvent*>(event);
      for (const QEventPoint& p : touch->points()) {
        // Shifted past the mouse's id, so touch 0 becomes pointer 2 and cannot collide with
        // pointer 1.
        const std::int64_t id = VisualizerPointerRegion::kMousePointer + 1 + p.id();
        const QPointF at = p.position();
        if (event->type() == QEvent::TouchCancel) {
          region_->cancel(id);
        } else if (p.state() == QEventPoint::Pressed) {
          region_->down(id, true, at.x(), at.y());
        } else if (p.state() == QEventPoint::Released) {
          region_->up(id);
        } else {
          region_->move(id, at.x(), at.y());
        }
      }
      // Accepting the begin event is what makes Qt send the updates and the end.
      return true;
    }
    default:
      return QWidget::event(event);
  }
}

void NativeRendererStage::mousePressEvent(QMouseEvent* event) {
  // Mouse events that were synthesized from touches are skipped, because event already handles the
  // touches themselves.
  if (!region_ || event->source() != Qt::MouseEventNotSynthesized) return;
  region_->down(VisualizerPointerRegion::kMousePointer, event->buttons() == Qt::LeftButton,
                event->position().x(), event->position().y());
}

void NativeRendererStage::mouseMoveEvent(QMouseEvent* event) {
  if (!region_ || event->source() != Qt::MouseEventNotSynthesized) return;
  if (event->buttons() == Qt::NoButton) {
    region_->hover(event->position().x(), event->position().y());
  } else {
    region_->move(VisualizerPointerRegion::kMousePointer, event->position().x(),
                  event->position().y());
  }
}

void NativeRendererStage::mouseReleaseEvent(QMouseEvent* event) {
  if (!region_ || event->source() != Qt::MouseEventNotSynthesized) return;
  // The pointer goes up with the last button: left down, right down, left up keeps it pressed
  // until the right one is released.
  if (event->buttons() == Qt::NoButton) region_->up(VisualizerPointerRegion::kMousePointer);
}

void NativeRendererStage::leaveEvent(QEvent*) {
  if (region_) region_->leave();
}

}  // namespace qv::visualizer

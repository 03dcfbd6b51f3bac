/*
 * Lets a board be zoomed and panned by wheel, trackpad, mouse and touch. The view's state is a
 * scale and an offset, which apply turns into the content's transform. Mouse, wheel and trackpad
 * events are seen first by an application-wide filter, while touches arrive in event() and are
 * passed to the board as mouse events. Both kinds of pointer feed one recognizer; when it claims a
 * gesture, cancelBoardPress ends the board's press and the rest of the sequence is kept from the
 * board. Two quick taps return the view to fit.
 */
#include "games_ui/ui/board/game_viewport.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "games_ui/ui/board/content_transform.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {

namespace {

// The id the mouse goes by in the recognizer, beside the ids that touch points bring.
constexpr int kMousePointer = -1;

}  // namespace

GameViewport::GameViewport(QWidget* content, int minimumHeight, QWidget* parent)
    : QWidget(parent), content_(content), minimumHeight_(minimumHeight) {
  setObjectName(QStringLiteral("game-viewport"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  content_->setParent(this);
  content_->move(0, 0);
  content_->show();
  transform_ = new ContentTransform(this, content_);
  reset_ = new GameButton(
      ButtonLook::tonal, QString(), [this] { reset(); }, this);
  reset_->setObjectName(QStringLiteral("reset-zoom"));
  reset_->setIcon(GameIcon::fit, 20);
  reset_->setTip(QStringLiteral("Reset zoom"));
  reset_->setMinimum({40, 40});
  reset_->hide();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // At fit there is nothing to pan, so a drag stays with the board.
  recognizer_.canPan = [this] { return scale_ > 1.001; };
  recognizer_.onUpdate = [this](QPointF delta, double factor, QPointF focal) {
    // Zoom comes before pan, so the pan is clamped against the new scale.
    if (std::abs(factor - 1) > 0.0001) zoomAbout(focal, factor);
    panBy(delta);
  };
  recognizer_.onClaim = [this] { cancelBoardPress(); };
  // On the application, because mouse and wheel events go straight to the board's inner widgets;
  // owns() then picks out those of this viewport.
  qApp->installEventFilter(this);
}

GameViewport::~GameViewport() {
  qApp->removeEventFilter(this);
}

// The tolerances absorb rounding left by zooming in and out again, so apply can return to the
// exact identity.
bool GameViewport::atFit() const {
  return std::abs(scale_ - 1) < 0.001 && std::hypot(offset_.x(), offset_.y()) < 0.5;
}

QPointF GameViewport::clampOffset(QPointF offset, double scale) const {
  const QSizeF box = size();
  auto axis = [scale](double value, double extent) {
    const double room = extent * (1 - scale);
    // Zoomed in, the box stays covered; zoomed out, the scaled box stays inside. For an extent of
    // 400, scale 2 allows offsets from -400 to 0, and scale 0.5 allows 0 to 200. Choosing by scale
    // also keeps the lower bound at or below the upper, as std::clamp requires.
    return scale >= 1 ? std::clamp(value, room, 0.0) : std::clamp(value, 0.0, room);
  };
  return {axis(offset.x(), box.width()), axis(offset.y(), box.height())};
}

void GameViewport::zoomAbout(QPointF focal, double factor) {
  // Written as a negation so that NaN is refused too.
  if (!(factor > 0) || !std::isfinite(factor)) return;
  const double next = std::clamp(scale_ * factor, kMinScale, kMaxScale);
  // Keeps the content point under `focal` in place. With offset 0 and scale 1, doubling about 100
  // gives -100, and 100 * 2 - 100 is 100 again. It uses the limited scale, so pushing against a
  // limit does not shift the board, and it must run before scale_ changes. The clamp that follows
  // may still move the point near an edge.
  const QPointF moved = focal - (focal - offset_) * (next / scale_);
  scale_ = next;
  offset_ = clampOffset(moved, next);
  apply();
}

void GameViewport::panBy(QPointF delta) {
  offset_ = clampOffset(offset_ + delta, scale_);
  apply();
}

void GameViewport::reset() {
  if (atFit()) return;
  scale_ = 1;
  offset_ = QPointF();
  apply();
}

void GameViewport::apply() {
  const bool fit = atFit();
  transform_->setTransform(fit ? QTransform()
                               : QTransform(scale_, 0, 0, scale_, offset_.x(), offset_.y()));
  reset_->setVisible(!fit);
  // Raised above the content, which would otherwise be able to cover it.
  if (!fit) reset_->raise();
  update();
}

int GameViewport::contentHeightFor(int width) const {
  if (content_->hasHeightForWidth()) return content_->heightForWidth(width);
  return content_->sizeHint().height();
}

int GameViewport::heightForWidth(int width) const {
  return std::max(minimumHeight_, contentHeightFor(width));
}

QSize GameViewport::sizeHint() const {
  const QSize inner = content_->sizeHint();
  return {inner.width(), heightForWidth(inner.width())};
}

QSize GameViewport::minimumSizeHint() const {
  return {0, minimumHeight_};
}

void GameViewport::layOutContent() {
  // At least as tall as the viewport, so a short board still fills it.
  content_->setGeometry(0, 0, width(), std::max(height(), contentHeightFor(width())));
  reset_->setGeometry(width() - 4 - 40, 4, 40, 40);
}

void GameViewport::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The viewport sits in a vertical scroll: its width is what it is given,
  // its height follows the content. A new width returns it to fit.
  if (laidOutWidth_ >= 0 && width() != laidOutWidth_) {
    scale_ = 1;
    offset_ = QPointF();
    apply();
  }
  laidOutWidth_ = width();
  layOutContent();
}

bool GameViewport::pageScrolls(bool across) const {
  for (const QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w);
    if (area == nullptr) continue;
    const QScrollBar* bar = across ? area->horizontalScrollBar() : area->verticalScrollBar();
    // A bar with any range counts, even at its end, so a wheel turn that reaches the end of the
    // page does not start zooming the board.
    if (bar->maximum() > bar->minimum()) return true;
  }
  return false;
}

bool GameViewport::owns(const QObject* watched) const {
  // The application filter also sees objects that are not widgets, for which the cast below would
  // be invalid.
  if (!watched->isWidgetType()) return false;
  const auto* w = static_cast<const QWidget*>(watched);
  return w == this || isAncestorOf(w);
}

void GameViewport::onPointerDown(QPointF at, std::uint64_t time) {
  downAt_ = at;
  downTime_ = time;
}

void GameViewport::onPointerUp(QPointF at, std::uint64_t time) {
  // The check that time has not gone backwards comes before the subtraction, because the unsigned
  // difference would wrap to a huge value.
  const bool tap = downAt_ && QLineF(*downAt_, at).length() <= kTapSlop && time >= downTime_ &&
                   time - downTime_ <= kTapMs;
  downAt_.reset();
  if (!tap) {
    // A drag or a long press between two taps breaks the pair.
    tapPending_ = false;
    return;
  }
  // Measured from release to release. A tap too late or too far away falls through and becomes the
  // first of a new pair; after a reset the pair is used up, so a third tap starts afresh.
  if (tapPending_ && time >= tapTime_ && time - tapTime_ < kTapMs &&
      QLineF(tapAt_, at).length() < kDoubleTapSlop) {
    tapPending_ = false;
    reset();
    return;
  }
  tapPending_ = true;
  tapAt_ = at;
  tapTime_ = time;
}

void GameViewport::cancelBoardPress() {
  sequenceClaimed_ = true;
  // The board lets go of its press: a release far outside it is no tap.
  auto cancel = [this](QWidget* target) {
    if (target == nullptr) return;
    // A button released outside its own area does not click, so the press ends without a move
    // being played.
    const QPointF outside(-1e5, -1e5);
    QMouseEvent release(QEvent::MouseButtonRelease, outside, outside, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Tells eventFilter to let this event through, as it is not real pointer input.
    forwarding_ = true;
    QCoreApplication::sendEvent(target, &release);
    forwarding_ = false;
  };
  cancel(pressTarget_);
  pressTarget_ = nullptr;
  cancel(touchTarget_);
  touchTarget_ = nullptr;
}

void GameViewport::forwardTouch(QEvent::Type type, QPointF at, std::uint64_t time) {
  QWidget* target = nullptr;
  if (type == QEvent::MouseButtonPress) {
    // The press picks the target, and moves and the release go to that same widget even when the
    // finger has left it, as with a mouse grab.
    target = childAt(at.toPoint());
    touchTarget_ = target;
  } else {
    target = touchTarget_;
  }
  if (target == nullptr) return;
  const QPointF local = target->mapFrom(this, at);
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent mouse(type, local, mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  mouse.setTimestamp(time);
  forwarding_ = true;
  QCoreApplication::sendEvent(target, &mouse);
  forwarding_ = false;
  if (type == QEvent::MouseButtonRelease) touchTarget_ = nullptr;
}

bool GameViewport::touchEvent(QEvent* event) {
  auto* te = static_cast<QTouchEvent*>(event);
  const std::uint64_t time = te->timestamp();
  if (event->type() == QEvent::TouchCancel) {
    for (const auto& point : te->points()) recognizer_.remove(point.id());
    // After a claim the board has already had its release, so only an unclaimed press is ended
    // here.
    if (!recognizer_.claimed() && touchTarget_) cancelBoardPress();
    forwardedTouch_.reset();
    // Cleared after cancelBoardPress, which sets it.
    sequenceClaimed_ = false;
    event->accept();
    return true;
  }
  for (const auto& point : te->points()) {
    const QPointF at = point.position();
    switch (point.state()) {
      case QEventPoint::Pressed: {
        recognizer_.add(point.id(), at);
        if (!recognizer_.tracking() || !recognizer_.claimed()) {
          // One finger at a time acts as the board's mouse; further fingers reach only the
          // recognizer.
          if (!forwardedTouch_) {
            forwardedTouch_ = point.id();
            onPointerDown(at, time);
            forwardTouch(QEvent::MouseButtonPress, at, time);
          }
        }
        break;
      }
      case QEventPoint::Updated:
        // Goes first because this move may itself bring the claim, and then it must not reach the
        // board.
        recognizer_.move(point.id(), at);
        if (forwardedTouch_ == point.id() && !recognizer_.claimed() && !sequenceClaimed_) {
          forwardTouch(QEvent::MouseMove, at, time);
        }
        break;
      case QEventPoint::Released: {
        // Read before the point is removed, so the removal cannot change the answer.
        const bool claimed = recognizer_.claimed() || sequenceClaimed_;
        recognizer_.remove(point.id());
        if (forwardedTouch_ == point.id()) {
          forwardedTouch_.reset();
          onPointerUp(at, time);
          if (!claimed) forwardTouch(QEvent::MouseButtonRelease, at, time);
        }
        // With several fingers down, the claim lasts until the recognizer tracks none of them, so
        // a finger left over does not act on the board.
        if (!recognizer_.tracking()) sequenceClaimed_ = false;
        break;
      }
      default:
        break;
    }
  }
  // Qt sends the later touch updates to the widget that accepted the begin, and makes mouse events
  // out of touches nobody accepts.
  event->accept();
  return true;
}

bool GameViewport::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return touchEvent(event);
    case QEvent::LayoutRequest:
      updateGeometry();
      layOutContent();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// Returning true keeps an event from the board, and false lets it pass.
bool GameViewport::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Wheel && type != QEvent::NativeGesture && type != QEvent::MouseButtonPress &&
      type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease) {
    return false;
  }
  if (forwarding_ || !owns(watched)) return false;
  if (type == QEvent::Wheel) {
    auto* we = static_cast<QWheelEvent*>(event);
    // On a page that scrolls, the plain wheel scrolls the page wherever the
    // pointer is, so a board passing under it while the page moves is not
    // zoomed in passing; Ctrl and the wheel zoom it there.
    const bool across = std::abs(we->angleDelta().x()) > std::abs(we->angleDelta().y());
    if (!(we->modifiers() & Qt::ControlModifier) && pageScrolls(across)) return false;
    const QPointF at = mapFromGlobal(we->globalPosition());
    // Pixel distances are used where the device reports them. Otherwise 120 units are one wheel
    // notch, so a half step of 60 counts as half of kNotchPixels.
    const double scrolled = !we->pixelDelta().isNull()
                                ? we->pixelDelta().y()
                                : we->angleDelta().y() / 120.0 * kNotchPixels;
    // Up (away from the user) zooms in; the viewport keeps the event, so no
    // scroll area around it moves as well.
    if (scrolled != 0) zoomAbout(at, std::exp(scrolled / kWheelPixels));
    we->accept();
    return true;
  }
  if (type == QEvent::NativeGesture) {
    auto* ge = static_cast<QNativeGestureEvent*>(event);
    const QPointF at = mapFromGlobal(ge->globalPosition());
    switch (ge->gestureType()) {
      case Qt::BeginNativeGesture:
        trackpadScale_ = 1;
        break;
      case Qt::ZoomNativeGesture: {
        // Qt reports the change of the pinch's scale since the last event.
        const double now = trackpadScale_ + ge->value();
        // Turns summed changes into a factor: two changes of 0.1 go from 1 to 1.1 to 1.2, giving
        // 1.1 and then about 1.09.
        const double ratio = trackpadScale_ > 0 ? now / trackpadScale_ : 1;
        trackpadScale_ = now;
        if (std::abs(ratio - 1) > 0.0005) zoomAbout(at, ratio);
        break;
      }
      case Qt::PanNativeGesture:
        if (scale_ > 1.001) panBy(ge->delta());
        break;
      default:
        break;
    }
    ge->accept();
    return true;
  }
  auto* me = static_cast<QMouseEvent*>(event);
  const Seen key{static_cast<int>(type), me->timestamp(), me->globalPosition()};
  // Qt offers a mouse event that a widget ignores to its parents in turn, and the filter sees each
  // offer. The same type, time and place mean the same event, which must not feed the recognizer
  // or the tap count twice.
  if (key.type == seen_.type && key.time == seen_.time && key.global == seen_.global) {
    return (type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) && sequenceClaimed_;
  }
  seen_ = key;
  const QPointF at = mapFromGlobal(me->globalPosition());
  switch (type) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this type, so it has to count as a press.
    case QEvent::MouseButtonDblClick:
      if (me->button() != Qt::LeftButton) return false;
      pressTarget_ = static_cast<QWidget*>(watched);
      sequenceClaimed_ = false;
      recognizer_.add(kMousePointer, at);
      onPointerDown(at, me->timestamp());
      // A press reaches the board at once; a later claim takes it back.
      return false;
    case QEvent::MouseMove:
      if (!(me->buttons() & Qt::LeftButton) || !recognizer_.tracking()) return false;
      recognizer_.move(kMousePointer, at);
      // The move may have set the claim through onClaim, in which case this move is already
      // withheld.
      return sequenceClaimed_;
    case QEvent::MouseButtonRelease: {
      if (me->button() != Qt::LeftButton) return false;
      // Saved before the flag is cleared: after a claim the board already had its release from
      // cancelBoardPress and must not get a second.
      const bool claimed = sequenceClaimed_;
      recognizer_.remove(kMousePointer);
      onPointerUp(at, me->timestamp());
      pressTarget_ = nullptr;
      sequenceClaimed_ = false;
      return claimed;
    }
    default:
      return false;
  }
}

}  // namespace qv::games

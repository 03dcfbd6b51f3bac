#include "games_ui/ui/board/content_transform.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "base/ui/accessibility.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {

namespace {

class TransformEffect final : public QGraphicsEffect {
 public:
  explicit TransformEffect(QObject* parent) : QGraphicsEffect(parent) {}
  void setTransform(const QTransform& t) {
    transform_ = t;
    updateBoundingRect();
    update();
  }
  QRectF boundingRectFor(const QRectF& rect) const override { return transform_.mapRect(rect); }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setWorldTransform(transform_, true);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
  }

 private:
  QTransform transform_;
};

bool isPointerEvent(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

// Plain widgets only; Qt's own classes and ours with a role keep theirs,
// and a modal veil its modal interface (a result card's veil was read as a
// plain pane, so the board it dims counted as within reach).
QAccessibleInterface* drawnFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType() ||
      ::qv::ui::markedModal(object) || hasAccessibleRole(object)) {
    return nullptr;
  }
  return new DrawnAccessible(static_cast<QWidget*>(object));
}

}  // namespace

QRect drawnScreenRect(const QWidget* widget) {
  QRectF r(QPointF(0, 0), QSizeF(widget->size()));
  const QWidget* w = widget;
  for (; !w->isWindow() && w->parentWidget() != nullptr; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    r.translate(w->pos());
    const QVariant content = parent->property(stage::kStageContentTransform);
    if (content.isValid() && content.canConvert<QTransform>()) {
      // Off fit the host clips what it draws to its own box.
      r = content.value<QTransform>().mapRect(r) & QRectF(parent->rect());
      if (r.isEmpty()) return {};
    }
  }
  return r.translated(QPointF(w->mapToGlobal(QPoint(0, 0)))).toAlignedRect();
}

QString DrawnAccessible::text(QAccessible::Text t) const {
  QString s = QAccessibleWidget::text(t);
  if (t == QAccessible::Name && s.isEmpty()) {
    if (const auto* label = qobject_cast<const QLabel*>(widget())) s = label->text();
  }
  return s;
}

QRect DrawnAccessible::rect() const {
  const QWidget* w = widget();
  if (w == nullptr || !w->isVisible()) return {};
  return drawnScreenRect(w);
}

ContentTransform::ContentTransform(QWidget* host, QWidget* content)
    : QObject(host), host_(host), content_(content) {
  // Factories installed later are asked first, so this precedes Qt's.
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(&drawnFactory);
}

ContentTransform::~ContentTransform() {
  if (active()) qApp->removeEventFilter(this);
}

void ContentTransform::setTransform(const QTransform& transform) {
  if (transform == transform_) return;
  const bool was = active();
  transform_ = transform;
  if (content_.isNull()) return;
  if (active()) {
    auto* effect = dynamic_cast<TransformEffect*>(content_->graphicsEffect());
    // Another owner's effect (an entrance fade) keeps the widget until it
    // lets go: replacing it would delete an effect its owner still drives.
    if (effect == nullptr && content_->graphicsEffect() == nullptr) {
      effect = new TransformEffect(content_);
      content_->setGraphicsEffect(effect);
    }
    if (effect != nullptr) effect->setTransform(transform_);
    host_->setProperty(stage::kStageContentTransform, QVariant::fromValue(transform_));
    if (!was) qApp->installEventFilter(this);
  } else {
    if (dynamic_cast<TransformEffect*>(content_->graphicsEffect()) != nullptr) {
      content_->setGraphicsEffect(nullptr);
    }
    host_->setProperty(stage::kStageContentTransform, QVariant());
    qApp->removeEventFilter(this);
    grab_ = nullptr;
  }
  host_->update();
}

QWidget* ContentTransform::targetAt(QPointF hostPoint, QPointF* local) const {
  if (content_.isNull()) return nullptr;
  bool invertible = false;
  const QTransform inverse = transform_.inverted(&invertible);
  if (!invertible) return nullptr;
  const QPointF q = inverse.map(hostPoint) - QPointF(content_->pos());
  if (!QRectF(content_->rect()).contains(q)) return nullptr;
  QWidget* target = content_->childAt(q.toPoint());
  if (target == nullptr) target = content_;
  if (local != nullptr) *local = target == content_ ? q : QPointF(target->mapFrom(content_, q));
  return target;
}

bool ContentTransform::eventFilter(QObject* watched, QEvent* event) {
  if (dispatching_ || !active() || !isPointerEvent(event->type()) || !watched->isWidgetType()) {
    return false;
  }
  auto* w = static_cast<QWidget*>(watched);
  if (content_.isNull() || (w != content_ && !content_->isAncestorOf(w))) return false;
  auto* me = static_cast<QMouseEvent*>(event);
  const QPointF hostPoint = w->mapTo(host_, me->position());
  QPointF local;
  QWidget* target = nullptr;
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    target = targetAt(hostPoint, &local);
    grab_ = target;
  } else if (type == QEvent::MouseButtonRelease || me->buttons() != Qt::NoButton) {
    // Pressed before the content was transformed: the press went straight
    // to its widget, so its release does too.
    if (grab_.isNull()) return false;
    target = grab_;
    bool invertible = false;
    const QPointF q = transform_.inverted(&invertible).map(hostPoint) - QPointF(content_->pos());
    local = target == content_ ? q : QPointF(target->mapFrom(content_, q));
  } else {
    // Hover is not redirected: nothing drawn moves under a still pointer.
    return true;
  }
  if (type == QEvent::MouseButtonRelease) grab_ = nullptr;
  if (target == nullptr) return true;
  QMouseEvent copy(type, local, me->scenePosition(), me->globalPosition(), me->button(),
                   me->buttons(), me->modifiers(), me->pointingDevice());
  copy.setTimestamp(me->timestamp());
  dispatching_ = true;
  QCoreApplication::sendEvent(target, &copy);
  dispatching_ = false;
  return true;
}

}  // namespace qv::games

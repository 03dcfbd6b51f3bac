#include "base/ui/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace qv::ui {

namespace {

// Hands the wheel to the control's parents as though the control had
// ignored it. Qt propagates only the events of the window system, so a
// synthetic wheel (a scroll area's own forwarding, a test) is carried here
// the same way.
void passToParents(QWidget* control, QWheelEvent* wheel) {
  QPointF position = wheel->position();
  for (QWidget* w = control; !w->isWindow() && !w->testAttribute(Qt::WA_NoMousePropagation);) {
    position += w->pos();
    w = w->parentWidget();
    if (w == nullptr) break;
    QWheelEvent copy(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                     wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                     wheel->source(), wheel->pointingDevice());
    copy.setTimestamp(wheel->timestamp());
    QCoreApplication::sendEvent(w, &copy);
    if (copy.isAccepted()) break;
  }
  // Taken either way: Qt must not hand it up a second time.
  wheel->accept();
}

class WheelGuard : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::Polish:
        // The wheel must not give such a control focus on its way past.
        if (isWheelGuarded(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
          widget->setFocusPolicy(Qt::StrongFocus);
        }
        return false;
      case QEvent::Wheel:
        if (!isWheelGuarded(widget) || widget->hasFocus()) return false;
        passToParents(widget, static_cast<QWheelEvent*>(event));
        return true;
      default:
        return false;
    }
  }
};

// Lives in this library, not under the application: when the library is
// unloaded at exit the filter goes with it (the application drops a
// deleted filter by itself).
WheelGuard& guard() {
  static WheelGuard instance;
  return instance;
}

}  // namespace

bool isWheelGuarded(const QWidget* widget) {
  if (widget == nullptr) return false;
  if (qobject_cast<const QAbstractSlider*>(widget) != nullptr) {
    return qobject_cast<const QScrollBar*>(widget) == nullptr;
  }
  return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QComboBox*>(widget) != nullptr;
}

void installWheelGuard(QApplication& app) {
  // Installing again would only move it to the front of the filters.
  static QPointer<QApplication> installedOn;
  if (installedOn == &app) return;
  installedOn = &app;
  app.installEventFilter(&guard());
}

}  // namespace qv::ui

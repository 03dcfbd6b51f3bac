#include "base/ui/hit_audit.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSet>
#include <QTabBar>
#include <QWidget>

namespace qv::ui {
namespace {

constexpr const char* kBarrier = "qv.pressBarrier";

// The part of `w` that its parents leave showing, in `window` coordinates.
QRect shownRect(const QWidget* w, const QWidget* window) {
  QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
  for (const QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget())
    r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
  return r & window->rect();
}

// Whether a press at `at` on `control` meets something that a person sees
// as lying above it: another control, or the control's own parts.
bool reaches(QWidget* window, QWidget* control, QPoint at, QWidget** cover) {
  QWidget* hit = window->childAt(at);
  if (hit == nullptr) hit = window;
  *cover = hit;
  if (hit == control || control->isAncestorOf(hit)) return true;
  // A control above (a popup, a dialog's button) or a modal's veil is seen,
  // not a dead zone.
  for (QWidget* c = hit; c != nullptr && !c->isAncestorOf(control); c = c->parentWidget()) {
    if (isControl(c) || c->property(kBarrier).toBool()) return true;
  }
  return false;
}

}  // namespace

bool isControl(const QWidget* w) {
  if (qobject_cast<const QAbstractButton*>(w) != nullptr ||
      qobject_cast<const QAbstractSlider*>(w) != nullptr ||
      qobject_cast<const QComboBox*>(w) != nullptr ||
      qobject_cast<const QAbstractSpinBox*>(w) != nullptr ||
      qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QTabBar*>(w) != nullptr)
    return true;
  if ((w->focusPolicy() & Qt::ClickFocus) != 0) return true;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w));
  if (a == nullptr) return false;
  switch (a->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Slider:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
      return true;
    default:
      return false;
  }
}

void markPressBarrier(QWidget* w) {
  w->setProperty(kBarrier, true);
}

std::vector<CoveredControl> coveredControls(QWidget* window) {
  std::vector<CoveredControl> found;
  if (window == nullptr || !window->isVisible()) return found;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // A dialog or popup is a window of its own, with its own hit test.
    if (!w->isVisible() || !w->isEnabled() || w->window() != window || !isControl(w)) continue;
    const QRect shown = shownRect(w, window);
    if (shown.isEmpty()) continue;
    const QPoint origin = w->mapTo(window, QPoint(0, 0));
    for (const double fy : {1.0 / 6, 0.5, 5.0 / 6}) {
      bool covered = false;
      for (const double fx : {1.0 / 6, 0.5, 5.0 / 6}) {
        const QPoint at(shown.left() + static_cast<int>(fx * (shown.width() - 1)),
                        shown.top() + static_cast<int>(fy * (shown.height() - 1)));
        // A control of its own shape (a round knob) is not missed outside it.
        if (!w->mask().isEmpty() && !w->mask().contains(at - origin)) continue;
        QWidget* cover = nullptr;
        if (!reaches(window, w, at, &cover)) {
          found.push_back({w, cover, at});
          covered = true;
          break;
        }
      }
      if (covered) break;
    }
  }
  return found;
}

QString describeWidget(const QWidget* w) {
  QStringList parts;
  for (int depth = 0; w != nullptr && depth < 8; w = w->parentWidget(), ++depth) {
    QString part = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) part += QStringLiteral(" \"%1\"").arg(w->objectName());
    // The name a screen reader reads, which is how the tests name a control.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w));
    const QString name = a != nullptr ? a->text(QAccessible::Name) : w->accessibleName();
    if (!name.isEmpty()) part += QStringLiteral(" [%1]").arg(name);
    parts << part;
  }
  return parts.join(QStringLiteral(" < "));
}

HitAudit::HitAudit(std::function<void(const QString&)> report, QObject* parent)
    : QObject(parent), report_(std::move(report)) {}

bool HitAudit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !event->spontaneous() ||
      !watched->isWidgetType())
    return false;
  // A press climbs to the parents of a widget that ignores it; the filter
  // sees each step, the first is where it landed.
  auto* press = static_cast<QMouseEvent*>(event);
  if (event == last_ && press->timestamp() == lastTime_) return false;
  last_ = event;
  lastTime_ = press->timestamp();
  auto* widget = static_cast<QWidget*>(watched);
  const QPoint global = press->globalPosition().toPoint();
  report_(QStringLiteral("hit-audit: press at (%1, %2) reached %3")
              .arg(global.x())
              .arg(global.y())
              .arg(describeWidget(widget)));
  QWidget* window = widget->window();
  for (const CoveredControl& c : coveredControls(window)) {
    const QPoint at = window->mapToGlobal(c.at);
    const QString line = QStringLiteral("hit-audit: covered %1 at (%2, %3) by %4")
                             .arg(describeWidget(c.control))
                             .arg(at.x())
                             .arg(at.y())
                             .arg(describeWidget(c.cover));
    if (told_.contains(line)) continue;
    told_.insert(line);
    report_(line);
  }
  report_(QStringLiteral("hit-audit: press checked"));
  return false;
}

}  // namespace qv::ui

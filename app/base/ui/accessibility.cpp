#include "base/ui/accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QWidget>

namespace qv::ui {

void identify(QWidget* widget, const char* identifier) {
  if (widget) widget->setObjectName(QString::fromUtf8(identifier));
}

void announce(QWidget* region, const QString& text) {
  if (region == nullptr) return;
  region->setAccessibleName(text);
  QAccessibleEvent changed(region, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
  QAccessibleEvent alert(region, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

QWidget* findIdentified(QWidget* root, const QString& identifier) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == identifier) return root;
  return root->findChild<QWidget*>(identifier);
}

namespace {

class ScrollAreaAccessible final : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area)
      : QAccessibleWidget(area, QAccessible::Client) {}

  int childCount() const override { return static_cast<int>(children().size()); }

  QAccessibleInterface* child(int index) const override {
    const QWidgetList list = children();
    if (index < 0 || index >= list.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(list.at(index));
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(children().indexOf(static_cast<QWidget*>(child->object())));
  }

 private:
  // The viewport, then the containers of the bars and the corner widget
  // while they show: what Qt's own interface lists.
  QWidgetList children() const {
    auto* area = static_cast<QAbstractScrollArea*>(widget());
    QWidgetList list;
    if (QWidget* viewport = area->viewport()) list.append(viewport);
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
      if (bar && bar->isVisible() && bar->parentWidget()) list.append(bar->parentWidget());
    }
    if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) list.append(corner);
    return list;
  }
};

// Only the classes Qt serves with its plain scroll-area interface: text
// and item views match their own class first and keep Qt's.
QAccessibleInterface* scrollAreaFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QScrollArea") &&
      className != QLatin1String("QAbstractScrollArea")) {
    return nullptr;
  }
  auto* area = qobject_cast<QAbstractScrollArea*>(object);
  return area ? new ScrollAreaAccessible(area) : nullptr;
}

constexpr const char* kModalProperty = "qv.modal";

constexpr const char* kModalDialog = "qv.modalDialog";

class ModalAccessible final : public QAccessibleWidget {
 public:
  explicit ModalAccessible(QWidget* veil)
      : QAccessibleWidget(veil, veil->property(kModalDialog).toBool() ? QAccessible::Dialog
                                                                      : QAccessible::Client) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.modal = true;
    return s;
  }
};

QAccessibleInterface* modalFactory(const QString&, QObject* object) {
  if (object == nullptr || !object->isWidgetType() || !object->property(kModalProperty).toBool())
    return nullptr;
  return new ModalAccessible(static_cast<QWidget*>(object));
}

}  // namespace

bool markedModal(const QObject* object) {
  return object != nullptr && object->property(kModalProperty).toBool();
}

void markModal(QWidget* veil, bool dialog) {
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(modalFactory);
  if (veil == nullptr) return;
  veil->setProperty(kModalProperty, true);
  veil->setProperty(kModalDialog, dialog);
  // An interface made before (a name set makes one) is dropped, so the
  // next look-up is the modal one.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(veil);
      made != nullptr && (!made->state().modal ||
                          made->role() != (dialog ? QAccessible::Dialog : QAccessible::Client))) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

void guardScrollAreaAccessibility() {
  // Factories installed later are asked first, so this one precedes Qt's.
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(scrollAreaFactory);
}

}  // namespace qv::ui

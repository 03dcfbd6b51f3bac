#include "base/ui/accessibility.h"

#include <QAccessible>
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

}  // namespace qv::ui

/*
 * Wraps a child widget in a container without margins that carries a raw live-access pointer, and
 * finds that pointer by climbing from a widget, itself included, to the first such container.
 */
#include "accounts/ui/live_access_scope.h"

#include <QVBoxLayout>

#include "base/ui/scope.h"

namespace qv::account_ui {

LiveAccessScope::LiveAccessScope(account::LiveAccess* access, QWidget* child, QWidget* parent)
    : QWidget(parent), access_(access) {
  setObjectName("live-access-scope");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

account::LiveAccess* LiveAccessScope::maybeOf(const QWidget* widget) {
  // dynamic_cast works without Q_OBJECT, which the class does not declare.
  for (const QWidget* w = widget; w; w = qv::ui::scopeParentOf(w)) {
    if (const auto* scope = dynamic_cast<const LiveAccessScope*>(w)) return scope->access_;
  }
  return nullptr;
}

}  // namespace qv::account_ui

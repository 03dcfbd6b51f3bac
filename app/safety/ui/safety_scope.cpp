/*
 * Hosts one child edge to edge and registers a services pointer on the widget through
 * ui::setScope, the entry that maybeOf later finds with ui::findScope.
 */
#include "safety/ui/safety_scope.h"

#include <QVBoxLayout>

#include "base/ui/scope.h"
#include "safety/safety_services.h"

namespace qv::safety_ui {

SafetyScope::SafetyScope(QWidget* child, safety::SafetyServices* services, QWidget* parent)
    : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("safety-scope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child_ != nullptr) layout->addWidget(child_, 1);
  setServices(services);
}

void SafetyScope::setServices(safety::SafetyServices* services) {
  // Compared before services_ is overwritten. The emit comes last, so a handler that looks the
  // scope up already gets the new bundle.
  const bool other = services != services_;
  services_ = services;
  ui::setScope<safety::SafetyServices>(this, services);
  if (other) changes_.emit();
}

safety::SafetyServices* SafetyScope::maybeOf(const QWidget* context) {
  return ui::findScope<safety::SafetyServices>(context);
}

}  // namespace qv::safety_ui

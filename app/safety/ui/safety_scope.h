// Carries the safety services to every screen below it.
#pragma once

#include <QWidget>

#include "base/broadcast.h"

namespace qv::safety {
struct SafetyServices;
}

namespace qv::safety_ui {

class SafetyScope : public QWidget {
 public:
  // The child fills the scope.
  explicit SafetyScope(QWidget* child, safety::SafetyServices* services = nullptr,
                       QWidget* parent = nullptr);

  safety::SafetyServices* services() const { return services_; }
  // Tells `changes` only when the bundle is another one.
  void setServices(safety::SafetyServices* services);
  base::Broadcast<>& changes() { return changes_; }
  QWidget* child() const { return child_; }

  // The bundle of the nearest scope from `context` up, or null. Callers
  // look it up when they act; they are not rebuilt when it changes.
  static safety::SafetyServices* maybeOf(const QWidget* context);

 private:
  QWidget* child_;
  safety::SafetyServices* services_ = nullptr;
  base::Broadcast<> changes_;
};

}  // namespace qv::safety_ui

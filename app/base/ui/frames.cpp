#include "base/ui/frames.h"

#include "base/ui/scope.h"

namespace qv::ui {

FrameSource* frameSourceOf(const QWidget* widget) {
  return findScope<FrameSource>(widget);
}

void setFrameSource(QWidget* scope, FrameSource* frames) {
  setScope<FrameSource>(scope, frames);
}

}  // namespace qv::ui

/*
 * Keeps the controller pointer as a typed scope on a widget; placing and looking up must name the
 * same type to meet.
 */
#include "desktop_shell/desktop_background_scope.h"

#include "base/ui/scope.h"

namespace qv::desktop {

void DesktopBackgroundScope::place(QWidget* root, DesktopBackgroundController* controller) {
  ui::setScope<DesktopBackgroundController>(root, controller);
}

DesktopBackgroundController* DesktopBackgroundScope::maybeOf(const QWidget* widget) {
  return ui::findScope<DesktopBackgroundController>(widget);
}

}  // namespace qv::desktop

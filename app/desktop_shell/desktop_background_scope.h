#pragma once
// Carries the one background controller to every screen below a widget.
class QWidget;

namespace qv::desktop {

class DesktopBackgroundController;

struct DesktopBackgroundScope {
  // Places (or, with null, hides) the controller for everything under root.
  static void place(QWidget* root, DesktopBackgroundController* controller);
  // The controller of the nearest scope above, or null.
  static DesktopBackgroundController* maybeOf(const QWidget* widget);
};

}  // namespace qv::desktop

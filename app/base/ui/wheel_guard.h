// Value controls (sliders, spin boxes, drop-downs) take the mouse wheel only
// while they have keyboard focus; otherwise the wheel scrolls whatever holds
// them, so scrolling a page of settings never changes one in passing.
#pragma once

class QApplication;
class QWidget;

namespace qv::ui {

// Installs the guard once for the whole application; later calls do nothing.
void installWheelGuard(QApplication& app);

// Whether the guard treats `widget` as a value control.
bool isWheelGuarded(const QWidget* widget);

}  // namespace qv::ui

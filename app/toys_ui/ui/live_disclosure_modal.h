// The question a live room's member answers before the room's host may
// drive the member's haptic devices: share control, or keep it off.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include "toys_ui/controller/toy_ui_enums.h"

namespace qv::toys_ui {

class LiveDisclosureModal : public QWidget {
 public:
  static constexpr const char* kTitle = "Haptic device control in this room";
  explicit LiveDisclosureModal(QWidget* parent = nullptr);
};

// Opens the dialog over `context` (480 wide; a tap beside it does nothing).
// Completes with the choice; a dialog closed without one gives cancel.
QCoro::Task<LiveDisclosureChoice> showLiveDisclosure(QWidget* context);

}  // namespace qv::toys_ui

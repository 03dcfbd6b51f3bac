// The toy screens the module shows in its slots, built by whoever composes
// the product (the call dock, the participant badge, the "Haptic devices"
// section and the live disclosure dialog). Declared without the widget
// library, so the module stays below it.
#pragma once

#include <QCoroTask>

#include "feature_api/slots.h"
#include "toys_ui/controller/toy_ui_enums.h"

class QWidget;

namespace qv::toys_ui {

class ToyModule;

class ToyScreens {
 public:
  virtual ~ToyScreens() = default;
  // Each returns a new widget under parent, or null for none.
  virtual QWidget* callDock(QWidget* parent, ToyModule& module,
                            const feature::CallPanelContext& context) = 0;
  virtual QWidget* participantBadge(QWidget* parent, ToyModule& module,
                                    const feature::ParticipantRef& participant) = 0;
  virtual QWidget* settingsSection(QWidget* parent, ToyModule& module) = 0;
  // The live-room disclosure on the given overlay; completes with the
  // user's choice.
  virtual QCoro::Task<LiveDisclosureChoice> askLiveDisclosure(QWidget* overlay) = 0;
};

}  // namespace qv::toys_ui

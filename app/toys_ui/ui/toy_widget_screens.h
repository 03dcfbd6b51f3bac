// The toy screens as the module shows them: the call dock, the
// participant badge, the "Haptic devices" section and the live disclosure.
// The composition root installs one per toys module.
#pragma once

#include <memory>

#include "toys_ui/module/toy_screens.h"
#include "toys_ui/ui/toy_simple_controls.h"

namespace qv::toys_ui {

struct ToyDockMemory;

class ToyWidgetScreens final : public ToyScreens {
 public:
  // The controls' timers and animations run on these.
  explicit ToyWidgetScreens(ToyUiTiming timing);
  ~ToyWidgetScreens() override;

  QWidget* callDock(QWidget* parent, ToyModule& module,
                    const feature::CallPanelContext& context) override;
  QWidget* participantBadge(QWidget* parent, ToyModule& module,
                            const feature::ParticipantRef& participant) override;
  QWidget* settingsSection(QWidget* parent, ToyModule& module) override;
  QCoro::Task<LiveDisclosureChoice> askLiveDisclosure(QWidget* overlay) override;

 private:
  ToyUiTiming timing_;
  // What the module's docks share across rebuilds.
  std::shared_ptr<ToyDockMemory> dock_;
};

}  // namespace qv::toys_ui

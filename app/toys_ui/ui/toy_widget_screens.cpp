/*
 * Builds the toy widgets for the module's screens from what the ToyModule hands out: its
 * controller, current session, platform and keep-alive. The widget methods make a new object per
 * call and keep no pointer to it, while the timing and the dock memory stay here and go into each
 * dock.
 */
#include "toys_ui/ui/toy_widget_screens.h"

#include "toys_ui/module/toy_module.h"
#include "toys_ui/ui/live_disclosure_modal.h"
#include "toys_ui/ui/toy_badges.h"
#include "toys_ui/ui/toy_call_dock.h"
#include "toys_ui/ui/toy_settings_section.h"

namespace qv::toys_ui {

ToyWidgetScreens::ToyWidgetScreens(ToyUiTiming timing)
    : timing_(timing), dock_(std::make_shared<ToyDockMemory>()) {}

ToyWidgetScreens::~ToyWidgetScreens() = default;

QWidget* ToyWidgetScreens::callDock(QWidget* parent, ToyModule& module,
                                    const feature::CallPanelContext& context) {
  // The same dock_ pointer goes to each dock, so what one dock leaves there is found by the next
  // one built after a rebuild.
  return new ToyCallDock(module.currentSession(), module.controller(), context.callPageOnTop,
                         timing_, dock_, parent);
}

QWidget* ToyWidgetScreens::participantBadge(QWidget* parent, ToyModule& module,
                                            const feature::ParticipantRef& participant) {
  return new ParticipantToyBadge(module.controller(), participant, parent);
}

QWidget* ToyWidgetScreens::settingsSection(QWidget* parent, ToyModule& module) {
  return new ToySettingsSection(module.controller(), module.platform(), module.keepAlive(), parent);
}

QCoro::Task<LiveDisclosureChoice> ToyWidgetScreens::askLiveDisclosure(QWidget* overlay) {
  QCoro::Task<LiveDisclosureChoice> asked = showLiveDisclosure(overlay);
  co_return co_await std::move(asked);
}

}  // namespace qv::toys_ui

// The modules' widgets for the call screen, the participant tiles and the
// settings dialog, built in the host's order; each builder is guarded, so a
// failing module shows nothing and the others still do.
#pragma once

#include <QString>

#include <vector>

#include "feature_api/feature_host.h"

class QWidget;

namespace qv::feature::ui {

// Docks keyed (object name) "dock-" + module + "-" + slot id.
std::vector<QWidget*> buildCallDocks(FeatureHost& host, QWidget* parent, bool callPageOnTop,
                                     double hapticSwitchBottom, double topInset);
// One slot's dock, keyed as above; null when its builder fails or gives none.
QWidget* buildCallDock(FeatureHost& host, const FeatureHost::Placed<CallPanelSlot>& slot,
                       QWidget* parent, const CallPanelContext& context);
// The key buildCallDock gives that slot's dock.
QString callDockKey(const FeatureHost::Placed<CallPanelSlot>& slot);
std::vector<QWidget*> buildCallToolbarItems(FeatureHost& host, QWidget* parent);
// Badges keyed "badge-" + module + "-" + slot id.
std::vector<QWidget*> buildParticipantBadges(FeatureHost& host, QWidget* parent,
                                             const ParticipantRef& participant);
// The section's body; an empty zero-size widget when the builder fails.
QWidget* buildSingleSettingsSection(FeatureHost& host, QWidget* parent,
                                    const FeatureHost::Placed<SettingsSectionSlot>& section);

// Installs the host on a widget near the root, where descendants find it.
void setFeatureHostScope(QWidget* scope, FeatureHost* host);
// The host of the nearest scope up the parent chain, or null.
FeatureHost* featureHostOf(const QWidget* widget);

}  // namespace qv::feature::ui

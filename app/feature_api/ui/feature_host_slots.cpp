#include "feature_api/ui/feature_host_slots.h"

#include <QVariant>
#include <QWidget>

namespace qv::feature::ui {

namespace {

constexpr const char* kScopeProperty = "qv.featureHost";

// Runs a builder; a throw is reported and yields nothing.
template <class F>
QWidget* guarded(const std::string& moduleId, F&& build) {
  try {
    return std::forward<F>(build)();
  } catch (...) {
    FeatureHost::report(moduleId, std::current_exception());
    return nullptr;
  }
}

QWidget* keyed(QWidget* widget, QWidget* parent, const std::string& key) {
  if (widget == nullptr) return nullptr;
  if (widget->parentWidget() == nullptr && parent != nullptr) widget->setParent(parent);
  widget->setObjectName(QString::fromStdString(key));
  return widget;
}

}  // namespace

std::vector<QWidget*> buildCallDocks(FeatureHost& host, QWidget* parent, bool callPageOnTop,
                                     double hapticSwitchBottom, double topInset) {
  const CallPanelContext context{topInset, hapticSwitchBottom, callPageOnTop};
  std::vector<QWidget*> out;
  for (const auto& placed : host.callDockSlots()) {
    if (!placed.slot.builder) continue;
    QWidget* built =
        guarded(placed.moduleId, [&] { return placed.slot.builder(parent, host, context); });
    if (auto* w = keyed(built, parent, "dock-" + placed.moduleId + "-" + placed.slot.id)) {
      out.push_back(w);
    }
  }
  return out;
}

std::vector<QWidget*> buildCallToolbarItems(FeatureHost& host, QWidget* parent) {
  const CallToolbarContext context;
  std::vector<QWidget*> out;
  for (const auto& placed : host.callToolbarSlots()) {
    if (!placed.slot.builder) continue;
    QWidget* built =
        guarded(placed.moduleId, [&] { return placed.slot.builder(parent, host, context); });
    if (built != nullptr) {
      if (built->parentWidget() == nullptr && parent != nullptr) built->setParent(parent);
      out.push_back(built);
    }
  }
  return out;
}

std::vector<QWidget*> buildParticipantBadges(FeatureHost& host, QWidget* parent,
                                             const ParticipantRef& participant) {
  const ParticipantBadgeContext context{participant};
  std::vector<QWidget*> out;
  for (const auto& placed : host.participantBadgeSlots()) {
    if (!placed.slot.builder) continue;
    QWidget* built =
        guarded(placed.moduleId, [&] { return placed.slot.builder(parent, host, context); });
    if (auto* w = keyed(built, parent, "badge-" + placed.moduleId + "-" + placed.slot.id)) {
      out.push_back(w);
    }
  }
  return out;
}

QWidget* buildSingleSettingsSection(FeatureHost& host, QWidget* parent,
                                    const FeatureHost::Placed<SettingsSectionSlot>& section) {
  QWidget* built = nullptr;
  if (section.slot.builder) {
    built = guarded(section.moduleId, [&] { return section.slot.builder(parent, host); });
  }
  if (built == nullptr) {
    built = new QWidget(parent);
    built->setFixedSize(0, 0);
  } else if (built->parentWidget() == nullptr && parent != nullptr) {
    built->setParent(parent);
  }
  return built;
}

void setFeatureHostScope(QWidget* scope, FeatureHost* host) {
  if (scope == nullptr) return;
  scope->setProperty(kScopeProperty,
                     QVariant::fromValue(reinterpret_cast<quintptr>(host)));
}

FeatureHost* featureHostOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant value = w->property(kScopeProperty);
    if (value.isValid()) return reinterpret_cast<FeatureHost*>(value.value<quintptr>());
  }
  return nullptr;
}

}  // namespace qv::feature::ui

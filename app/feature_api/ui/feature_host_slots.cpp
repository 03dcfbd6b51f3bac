/*
 * Turns the slots that modules contribute to a FeatureHost into widgets: call docks, toolbar
 * items, participant badges and settings sections. Builders run behind a guard that reports a
 * throw under the module's id, so one failing module does not keep the others from showing.
 * Widgets returned without a parent are given the caller's. The last two functions store the host
 * on a widget and find it again from any widget below.
 */
#include "feature_api/ui/feature_host_slots.h"

#include <QVariant>
#include <QWidget>

#include "base/ui/scope.h"

namespace qv::feature::ui {

namespace {

constexpr const char* kScopeProperty = "qv.featureHost";

// Runs a builder; a throw is reported and yields nothing.
template <class F>
QWidget* guarded(const std::string& moduleId, F&& build) {
  try {
    return std::forward<F>(build)();
  } catch (...) {
    // Must stay inside the catch block, where current_exception() still refers to what the builder
    // threw.
    FeatureHost::report(moduleId, std::current_exception());
    return nullptr;
  }
}

QWidget* adopted(QWidget* widget, QWidget* parent) {
  // A builder may already have placed its widget elsewhere; only one without a parent is moved.
  if (widget != nullptr && widget->parentWidget() == nullptr && parent != nullptr) {
    widget->setParent(parent);
  }
  return widget;
}

// Runs each slot's builder; what fails or yields nothing is skipped. With a
// prefix, an element is keyed prefix + module + "-" + slot id.
template <class Placed, class Context>
std::vector<QWidget*> buildAll(const std::vector<Placed>& contributed, FeatureHost& host,
                               QWidget* parent, const Context& context, const char* prefix) {
  std::vector<QWidget*> out;
  for (const auto& placed : contributed) {
    // Calling an empty builder would throw and be reported as a module's failure, so it is passed
    // over first.
    if (!placed.slot.builder) continue;
    QWidget* built = adopted(
        guarded(placed.moduleId, [&] { return placed.slot.builder(parent, host, context); }),
        parent);
    if (built == nullptr) continue;
    // Lets slot types without an id use this template too; for them the naming is not compiled at
    // all.
    if constexpr (requires { placed.slot.id; }) {
      if (prefix != nullptr) {
        built->setObjectName(
            QString::fromStdString(prefix + placed.moduleId + "-" + placed.slot.id));
      }
    }
    out.push_back(built);
  }
  return out;
}

}  // namespace

std::vector<QWidget*> buildCallDocks(FeatureHost& host, QWidget* parent, bool callPageOnTop,
                                     double hapticSwitchBottom, double topInset) {
  // The order differs from the parameters': topInset goes first. Both insets are doubles, so
  // swapping them would still compile.
  const CallPanelContext context{topInset, hapticSwitchBottom, callPageOnTop};
  return buildAll(host.callDockSlots(), host, parent, context, "dock-");
}

QWidget* buildCallDock(FeatureHost& host, const FeatureHost::Placed<CallPanelSlot>& slot,
                       QWidget* parent, const CallPanelContext& context) {
  // Goes through buildAll with a list of one, so guard, parent and name are the same as when all
  // docks are built.
  const auto built = buildAll(std::vector{slot}, host, parent, context, "dock-");
  return built.empty() ? nullptr : built.front();
}

QString callDockKey(const FeatureHost::Placed<CallPanelSlot>& slot) {
  // Must match the name buildAll gives a dock: module "toys" with slot "lane" gives
  // "dock-toys-lane" in both.
  return QString::fromStdString("dock-" + slot.moduleId + "-" + slot.slot.id);
}

std::vector<QWidget*> buildCallToolbarItems(FeatureHost& host, QWidget* parent) {
  // Without a prefix, the object names set by the builders are left alone.
  return buildAll(host.callToolbarSlots(), host, parent, CallToolbarContext{}, nullptr);
}

std::vector<QWidget*> buildParticipantBadges(FeatureHost& host, QWidget* parent,
                                             const ParticipantRef& participant) {
  const ParticipantBadgeContext context{participant};
  // The names do not contain the participant, so the same badge has the same name under each of
  // them; look it up below its own parent.
  return buildAll(host.participantBadgeSlots(), host, parent, context, "badge-");
}

QWidget* buildSingleSettingsSection(FeatureHost& host, QWidget* parent,
                                    const FeatureHost::Placed<SettingsSectionSlot>& section) {
  QWidget* built = nullptr;
  if (section.slot.builder) {
    built = guarded(section.moduleId, [&] { return section.slot.builder(parent, host); });
  }
  if (built == nullptr) {
    // The caller gets a widget in any case: a missing, failing or empty builder leaves one of size
    // zero that takes no room.
    built = new QWidget(parent);
    built->setFixedSize(0, 0);
  }
  return adopted(built, parent);
}

void setFeatureHostScope(QWidget* scope, FeatureHost* host) {
  if (scope == nullptr) return;
  // Stored as a plain number, without ownership: the scope must not be asked for the host after
  // the host is gone.
  scope->setProperty(kScopeProperty, QVariant::fromValue(reinterpret_cast<quintptr>(host)));
}

FeatureHost* featureHostOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = qv::ui::scopeParentOf(w)) {
    const QVariant value = w->property(kScopeProperty);
    // The nearest scope wins. One set to a null host still holds a valid value, so the search ends
    // there with null and does not go on to an outer scope.
    if (value.isValid()) return reinterpret_cast<FeatureHost*>(value.value<quintptr>());
  }
  return nullptr;
}

}  // namespace qv::feature::ui

/*
 * Turns one HomeInputs bundle into the values of the sidebar's layout widget. rebuild() is the
 * single way there: the constructor, setInputs(), a resize that flips the collapsed state and the
 * collapse and call-state subscriptions all end in it. The sidebar widget is created on the first
 * rebuild and only given new values afterwards. The presence dot takes a separate path, since the
 * sidebar holds a pointer to a colour that ScreenNamePresence changes in place.
 */
#include "home/home_layout.h"

#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "home/presence_options.h"
#include "localization/quorvanta_app_localizations.h"
#include "profile/screen_name_service.h"

namespace qv::home {

ScreenNamePresence::ScreenNamePresence(profile::ScreenNameService* service)
    : service_(service), colour_(presenceLook(profile::PresenceStatus::online).colour) {
  if (service_) changes_ = service_->changes().subscribe([this] { sync(); });
  sync();
}

// Sets the colour only when it differs, so a service change that leaves the status alone does not
// notify the dot's listeners. Without a service the dot keeps the online colour.
void ScreenNamePresence::sync() {
  const QColor colour =
      presenceLook(service_ ? service_->status() : profile::PresenceStatus::online).colour;
  if (colour != colour_.value()) colour_.set(colour);
}

std::optional<sidebar::RailServerStatus> railStatusOf(const servers::ServerStatus& status) {
  if (std::holds_alternative<servers::ServerStatusUnavailable>(status))
    return sidebar::RailServerStatus::unavailable;
  if (std::holds_alternative<servers::ServerStatusConnecting>(status))
    return sidebar::RailServerStatus::connecting;
  return std::nullopt;
}

QString collapseLabel(bool effectivelyCollapsed) {
  return effectivelyCollapsed ? QStringLiteral("Expand sidebar")
                              : QStringLiteral("Collapse sidebar");
}

QString newNotificationsLabel(int count) {
  static const app::QuorvantaAppLocalizationsEn texts;
  return QString::fromStdString(texts.railNewNotifications(count));
}

HomeLayout::HomeLayout(HomeInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("home-rail-collapse-scope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  presence_ = std::make_unique<ScreenNamePresence>(inputs_.screenName);
  listen();
  rebuild();
}

HomeLayout::~HomeLayout() = default;

void HomeLayout::setInputs(HomeInputs inputs) {
  // Both comparisons need the old inputs, so they come before the move overwrites them.
  const bool newService = inputs.screenName != inputs_.screenName;
  const bool newCollapse = inputs.collapse != inputs_.collapse;
  inputs_ = std::move(inputs);
  // The sidebar still has the address of the old object's colour; the rebuild() below must follow
  // to hand over the new one.
  if (newService) presence_ = std::make_unique<ScreenNamePresence>(inputs_.screenName);
  // std::function values cannot be compared, so a call subscription that is active is kept unless
  // the collapse model changed, and a missing one is tried again here.
  if (newCollapse || !callChanges_.active()) listen();
  rebuild();
}

void HomeLayout::listen() {
  collapseChanges_ =
      inputs_.collapse ? inputs_.collapse->listen([this] { rebuild(); }) : base::Subscription{};
  callChanges_ = inputs_.listenCallState ? inputs_.listenCallState([this] { rebuild(); })
                                         : base::Subscription{};
}

// Without a collapse model the rail is never collapsed; a missing `pinned` counts as not pinned.
bool HomeLayout::effective() const {
  if (!inputs_.collapse) return false;
  const bool pinned = inputs_.pinned && inputs_.pinned();
  return inputs_.collapse->effective(this, pinned);
}

void HomeLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The collapsed rail exists only from 600 on.
  if (effective() != collapsed_) rebuild();
}

void HomeLayout::rebuild() {
  // Stored first, because the button below and the comparison in resizeEvent() both rely on the
  // state this rebuild shows.
  collapsed_ = effective();
  sidebar::HomeLayoutValues v;
  v.servers = inputs_.servers;
  v.selectedId = inputs_.selectedId;
  v.canSwitch = inputs_.idle;
  v.connectingId = inputs_.connectingId;
  v.link = inputs_.link;
  v.onSelect = inputs_.onSelect;
  v.onAddServer = inputs_.onAddServer;
  v.onRemove = inputs_.onRemove;
  v.onFriends = inputs_.onFriends;
  v.onAccount = inputs_.onAccount;
  v.accountLabel = inputs_.accountLabel;
  v.presence = &presence_->value();
  v.openChats = inputs_.openChats;
  v.controls = inputs_.controls;
  // Captured by copy, so the sidebar's function does not depend on inputs_, which setInputs()
  // replaces.
  auto status = inputs_.status;
  v.status = [status](const sidebar::RailServer& server) {
    return railStatusOf(status ? status(server.id) : servers::ServerStatus{});
  };
  v.header = inputs_.pageBar;
  v.body = inputs_.content;
  v.strings.serversHeading = "SERVERS";
  v.strings.removeServer = "Remove server";
  v.serverIcon = inputs_.serverIcon;
  sidebar::HomeRailCollapse* collapse = inputs_.collapse;
  if (collapse) {
    // The state the button shows when built: a press on "Collapse sidebar" (false) asks for true,
    // whatever has changed since.
    const bool collapsed = collapsed_;
    // Applied after the press: the rebuild it causes replaces this button.
    QPointer<HomeLayout> self(this);
    v.collapseButton = new sidebar::HomeRailCollapseButton(
        collapseLabel(collapsed),
        [self, collapse, collapsed] {
          QMetaObject::invokeMethod(
              self.data(),
              [self, collapse, collapsed] {
                // A press still queued when setInputs() swaps the model is dropped, so the old
                // pointer is not used.
                if (self && self->inputs_.collapse == collapse) collapse->setCollapsed(!collapsed);
              },
              Qt::QueuedConnection);
        },
        collapsed);
    if (collapsed) {
      v.collapsedRail = new sidebar::CollapsedHomeRail(
          inputs_.unread, [](int count) { return newNotificationsLabel(count); });
    }
  }
  if (!sidebar_) {
    sidebar_ = new sidebar::HomeLayout(std::move(v), this);
    layout()->addWidget(sidebar_);
  } else {
    sidebar_->setValues(std::move(v));
  }
}

}  // namespace qv::home

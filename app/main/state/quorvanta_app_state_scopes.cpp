// The scopes around the safety scope that every screen reaches: the
// account's live access outermost, then the notification preferences.
#include <QBoxLayout>

#include "accounts/account_live_access.h"
#include "accounts/ui/live_access_scope.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/notification_wiring.h"
#include "safety/ui/notification_settings.h"
#include "safety/ui/safety_scope.h"

namespace qv::app {

namespace {

// Puts the wrapper that `make` builds around `inner` where `inner` sat in
// its parent's box layout; none when `inner` sits in no such layout.
template <class Make>
QWidget* wrapInPlace(QWidget* inner, Make make) {
  QWidget* parent = inner ? inner->parentWidget() : nullptr;
  auto* layout = parent ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
  if (layout == nullptr) return nullptr;
  const int index = layout->indexOf(inner);
  layout->removeWidget(inner);
  QWidget* outer = make(inner);
  outer->setParent(parent);
  layout->insertWidget(index < 0 ? layout->count() : index, outer, 1);
  return outer;
}

}  // namespace

void QuorvantaAppState::placeNotificationPrefsScope() {
  if (!notifications_ || notificationPrefsScope_) return;
  notificationPrefsScope_ = wrapInPlace(safetyScope_, [this](QWidget* child) {
    return new safety_ui::NotificationPrefsScope(child, notifications_->prefsView());
  });
}

void QuorvantaAppState::releaseNotificationPrefsScope() {
  if (notificationPrefsScope_) {
    static_cast<safety_ui::NotificationPrefsScope*>(notificationPrefsScope_.data())
        ->setService(nullptr);
  }
}

void QuorvantaAppState::placeLiveAccessScope() {
  if (!accounts_ || !accounts_->liveAccess() || liveAccessScope_) return;
  QWidget* inner = notificationPrefsScope_ ? notificationPrefsScope_.data()
                                           : static_cast<QWidget*>(safetyScope_);
  liveAccessScope_ = wrapInPlace(inner, [this](QWidget* child) {
    return new account_ui::LiveAccessScope(accounts_->liveAccess(), child);
  });
}

void QuorvantaAppState::releaseLiveAccessScope() {
  if (liveAccessScope_) {
    static_cast<account_ui::LiveAccessScope*>(liveAccessScope_.data())->setAccess(nullptr);
  }
}

}  // namespace qv::app

/*
 * Shows short call messages by finding the overlay that serves a widget and choosing the sentence
 * for a call that was refused.
 */
#include "social/ui/call_notice.h"

#include <QWidget>

#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "base/ui/scope.h"
#include "social/friend_call_errors.h"

namespace qv::chats::ui {

void showCallNotice(qv::ui::OverlayLayer* messenger, const QString& key, const QString& text) {
  if (messenger == nullptr) return;
  messenger->showMessage(text, 4000, key);
}

qv::ui::OverlayLayer* nearestMessenger(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (auto* layer = qv::ui::findScope<qv::ui::OverlayLayer>(widget)) return layer;
  if (auto* navigator = qv::ui::Navigator::of(widget)) return &navigator->overlay();
  // For a widget that contains the navigator, such as a window, where the search upwards finds
  // nothing.
  if (auto* below = widget->findChild<qv::ui::Navigator*>()) return &below->overlay();
  return nullptr;
}

QString callUnavailableText(const FriendCallsUnavailable& error) {
  // ExternalCallBlocked derives from FriendCallsUnavailable, so callers can catch the base alone
  // and still get its fixed sentence.
  if (dynamic_cast<const ExternalCallBlocked*>(&error) != nullptr) {
    return QString::fromUtf8(ExternalCallBlocked::kMessage);
  }
  return QString::fromStdString(error.message());
}

}  // namespace qv::chats::ui

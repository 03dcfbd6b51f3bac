// Short notices about calls: the transient message with its identifier,
// the sentence for an action that could not be tried, and where transient
// messages show.
#pragma once

#include <QString>

class QWidget;

namespace qv::ui {
class OverlayLayer;
}
namespace qv::chats {
class FriendCallsUnavailable;
}

namespace qv::chats::ui {

// Shows `text` as a transient message named `key` (a live region) for the
// messenger's usual time; nothing without a messenger.
void showCallNotice(qv::ui::OverlayLayer* messenger, const QString& key, const QString& text);

// The transient-message layer nearest to `widget`: one set as a scope up
// the parent chain, else the overlay of the navigator above or below it.
qv::ui::OverlayLayer* nearestMessenger(QWidget* widget);

// "Finish your other call first" when another application's call holds the
// audio, else the error's own message.
QString callUnavailableText(const FriendCallsUnavailable& error);

}  // namespace qv::chats::ui

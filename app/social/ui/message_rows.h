// The rows of a conversation timeline: the message bubble with its sender,
// linked text, edit mark, sending and failure states and action menu; the
// centred system row; the row of a deleted message. They hold no state:
// the conversation view builds them for the visible items.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversations/timeline_item.h"
#include "safety/ui/safety_menu.h"

class QMenu;

namespace qv::chats {

// One entry of a message's action menu ("edit", "delete").
struct MessageAction {
  std::string id;
  std::string label;
  std::function<void(QWidget* context, const conv::TimelineItem& item)> run;
};

// The server id, or the client id while there is none.
std::string itemKey(const conv::TimelineItem& item);

class MessageBubble : public QWidget {
 public:
  static constexpr int kMaxWidth = 420;
  static constexpr int kEditWidth = 320;

  struct Inputs {
    conv::TimelineItem item;
    std::string senderLabel;
    std::optional<safety_ui::SafetyTarget> safetyTarget;
    QWidget* editBox = nullptr;  // taken; shown instead of the text
    std::vector<MessageAction> actions;
    std::function<void()> retry;
    std::function<void()> discard;
  };

  explicit MessageBubble(Inputs inputs, QWidget* parent = nullptr);

  QWidget* bubble() const { return bubble_; }
  QWidget* menuButton() const { return menuButton_; }
  // The menu as it opens now (the safety entries need a scope); the
  // caller owns it.
  QMenu* buildMenu();
  // Runs what the menu entry with this value does.
  void choose(const QString& value);

 private:
  void openMenu();

  Inputs in_;
  QWidget* bubble_ = nullptr;
  QWidget* menuButton_ = nullptr;
};

class SystemRow : public QWidget {
 public:
  explicit SystemRow(const QString& text, QWidget* parent = nullptr);
};

class DeletedRow : public QWidget {
 public:
  explicit DeletedRow(bool mine, QWidget* parent = nullptr);
};

}  // namespace qv::chats

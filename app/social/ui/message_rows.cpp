/*
 * Builds the row widgets of a chat timeline: message bubbles, centred system notices and the
 * placeholder for a deleted message. A bubble is laid out in its constructor from the inputs it
 * keeps, with the item's status deciding border, fading and the retry buttons. Its menu is built
 * afresh at each opening, and a chosen entry goes through one dispatcher, which starts the
 * detached safety flow or runs the matching caller-supplied actions. Object names carry the item's
 * key, so a widget can be found by message.
 */
#include "social/ui/message_rows.h"

#include <QGraphicsOpacityEffect>
#include <QTextDocument>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "base/detached_task.h"
#include "base/ui/wrapping_text.h"
#include "conversations/ui/linkified_text.h"
#include "feature_api/ui/web/web_buttons.h"
#include "safety/ui/safety_scope.h"
#include "social/group_text.h"

namespace qv::chats {
namespace {

const QColor kLink(0x9C, 0xC9, 0xEF);
const QColor kText(0xE6, 0xED, 0xF5);
const QColor kMuted(0x8B, 0x9B, 0xB0);
const QColor kError(0xF2, 0x8B, 0x82);
const QString kEllipsisGlyph = QStringLiteral(
    "M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 "
    "2-2-.9-2-2-2zm0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z");

// Plain text format keeps Qt from reading markup in the string. With an empty key the label gets
// no object name.
QLabel* smallLabel(const QString& text, const QColor& colour, QWidget* parent,
                   const QString& key = {}) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (!key.isEmpty()) label->setObjectName(key);
  label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(colour.name()));
  return label;
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

// The numeric id wins once it is set; until then the client's id stands in. An item with id 42
// gives "42" and so the bubble name "chat-msg-42"; the key, and every name built on it, changes
// when an item first gains its id.
std::string itemKey(const conv::TimelineItem& item) {
  return item.id ? std::to_string(*item.id) : item.clientMsgId;
}

// Inputs are moved into in_ first, so the body must read in_ and not the emptied parameter. The
// bubble frame and the menu button are siblings inside this row widget, which lets the frame be
// styled and faded without touching the button.
MessageBubble::MessageBubble(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  const conv::TimelineItem& item = in_.item;
  const QString key = qs(itemKey(item));
  const bool mine = item.isMine;
  const bool failed = item.status == conv::MessageStatus::failed;
  const bool sending = item.status == conv::MessageStatus::sending;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  row->setSpacing(4);

  auto* bubble = new QFrame(this);
  bubble_ = bubble;
  bubble->setObjectName("chat-msg-" + key);
  bubble->setMaximumWidth(kMaxWidth);
  bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  const QString background = mine ? "#1F4E79" : "#1B2330";
  // The border is always 1 px and takes the background's colour unless sending failed, so a
  // failure changes the colour and not the bubble's size.
  const QString border = failed ? kError.name() : background;
  // The rule names this one frame by its object name. QLabel and the text view derive from QFrame
  // too, so a bare QFrame selector would draw the background and border around them as well.
  bubble->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
          .arg(bubble->objectName(), background, border));
  auto* column = new QVBoxLayout(bubble);
  column->setContentsMargins(10, 6, 10, 6);
  column->setSpacing(3);

  if (!mine) {
    auto* sender = new QLabel(bubble);
    sender->setTextFormat(Qt::PlainText);
    ui::setWrappingText(sender, qs(in_.senderLabel));
    sender->setObjectName("chat-sender-" + key);
    sender->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 700;").arg(kMuted.name()));
    column->addWidget(sender);
  }

  // An edit box replaces the text and the "(edited)" mark. Reparenting hands it to the bubble,
  // which then destroys it along with its other children.
  if (in_.editBox) {
    in_.editBox->setParent(bubble);
    in_.editBox->setFixedWidth(kEditWidth);
    column->addWidget(in_.editBox);
  } else {
    auto* text = new conv::ui::LinkifiedText(bubble);
    text->setObjectName("chat-text-" + key);
    QFont font = text->font();
    font.setPixelSize(15);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                            .arg((failed ? kError : kText).name()));
    text->setContent(qs(item.text()), kLink, true);
    // As wide as the text needs, up to the bubble's limit; the text view
    // alone would keep the width it first wrapped at.
    QTextDocument probe;
    // The probe must share the view's font and document margin, or its measured width would not
    // match what the view needs.
    probe.setDefaultFont(font);
    probe.setDocumentMargin(text->document()->documentMargin());
    probe.setPlainText(qs(item.text()));
    // Rounded up, plus 2 px of slack: an ideal width of 120.3 gives 123. Longer text is capped at
    // kMaxWidth - 22 and wraps; the 22 equals the column's two 10 px side margins plus the two 1
    // px borders.
    const int natural = static_cast<int>(std::ceil(probe.idealWidth())) + 2;
    text->setMinimumWidth(std::min(natural, kMaxWidth - 22));
    column->addWidget(text);
    if (item.editedAt && !item.deleted)
      column->addWidget(smallLabel("(edited)", kMuted, bubble, "chat-edited-" + key));
  }

  if (sending) {
    auto* line = new QHBoxLayout;
    line->addWidget(
        smallLabel(QStringLiteral("\u23F1"), kMuted, bubble, "chat-sending-icon-" + key));
    line->addWidget(smallLabel("Sending...", kMuted, bubble));
    line->addStretch();
    column->addLayout(line);
    // An opacity effect covers the widget and its children, so the text and the sending line fade
    // together. The bubble takes ownership of the effect.
    auto* fade = new QGraphicsOpacityEffect(bubble);
    fade->setOpacity(0.6);
    bubble->setGraphicsEffect(fade);
  }
  if (failed) {
    auto* line = new QHBoxLayout;
    line->addWidget(
        smallLabel(QStringLiteral("\u26A0"), kError, bubble, "chat-failed-icon-" + key));
    line->addWidget(smallLabel(qs(ConversationStrings::failed(item.error)), kError, bubble,
                               "chat-failed-label-" + key));
    line->addStretch();
    column->addLayout(line);
    auto* buttons = new QHBoxLayout;
    auto* retry = new QPushButton("Retry", bubble);
    retry->setObjectName("chat-retry-" + key);
    auto* discard = new QPushButton("Discard", bubble);
    discard->setObjectName("chat-discard-" + key);
    // The callbacks are optional, hence the check before the call here and for Discard.
    connect(retry, &QPushButton::clicked, this, [this] {
      if (in_.retry) in_.retry();
    });
    connect(discard, &QPushButton::clicked, this, [this] {
      if (in_.discard) in_.discard();
    });
    buttons->addWidget(retry);
    buttons->addWidget(discard);
    buttons->addStretch();
    column->addLayout(buttons);
  }

  // A safety target alone earns a menu button only on other people's messages; on the user's own,
  // there must be at least one action.
  const bool menu = mine ? !in_.actions.empty() : (in_.safetyTarget || !in_.actions.empty());
  if (menu) {
    // A square touch target of 44 around the icon button.
    auto* target = new QWidget(this);
    target->setFixedSize(44, 44);
    auto* centre = new QHBoxLayout(target);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* button = new web::IconBtn({.glyph = kEllipsisGlyph,
                                     .action = [this] { openMenu(); },
                                     .tooltip = QStringLiteral("Message actions")},
                                    target);
    button->setObjectName("message-menu-" + key);
    centre->addWidget(button, 0, Qt::AlignCenter);
    menuButton_ = target;
  }

  // The stretch takes the free width and pushes own messages to the right, others to the left. The
  // menu button sits on the bubble's inner side in both cases.
  if (mine) {
    row->addStretch(1);
    if (menuButton_) row->addWidget(menuButton_, 0, Qt::AlignVCenter);
    row->addWidget(bubble);
  } else {
    row->addWidget(bubble);
    if (menuButton_) row->addWidget(menuButton_, 0, Qt::AlignVCenter);
    row->addStretch(1);
  }
}

// popup() returns at once, so the menu has to outlive this call; it deletes itself on closing, and
// a new one is built next time. Without a menu button there is nothing to anchor to and the call
// does nothing.
void MessageBubble::openMenu() {
  if (!menuButton_) return;
  QMenu* menu = buildMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
}

// Caller's actions come first, in their given order, then the safety entries. The value stored on
// an entry is what choose() receives: the action's id, or "report" or "block".
QMenu* MessageBubble::buildMenu() {
  auto* menu = new QMenu(this);
  const QString key = qs(itemKey(in_.item));
  auto add = [this, menu](const QString& text, const QString& value, const QString& name) {
    QAction* action = menu->addAction(text);
    action->setData(value);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, value] { choose(value); });
  };
  for (const auto& action : in_.actions) {
    add(qs(action.label), qs(action.id), qs("message-action-" + action.id + "-") + key);
  }
  // The scope is looked up when the menu is built, not when the bubble is, and without one the
  // safety entries are left out.
  if (in_.safetyTarget && safety_ui::SafetyScope::maybeOf(this)) {
    add("Report Abuse", "report", "safety-menu-report");
    add(qs("Block " + in_.safetyTarget->displayName), "block", "safety-menu-block");
  }
  return menu;
}

// "report" and "block" are reserved: they return before the action list is searched, so an action
// with either id would never run from here. Without a safety target they do nothing.
void MessageBubble::choose(const QString& value) {
  if (value == "report" || value == "block") {
    if (in_.safetyTarget)
      base::runDetached(safety_ui::runSafetyAction(this, *in_.safetyTarget, value.toStdString()),
                        "message safety action");
    return;
  }
  const std::string id = value.toStdString();
  const auto actions = in_.actions;  // an action may rebuild the timeline
  const auto item = in_.item;
  // The parent is preferred as context because it can outlive this bubble if the action rebuilds
  // the timeline. After the first run the loop touches only locals, so keep member access out of
  // it. It does not stop at a match: actions sharing an id all run.
  QWidget* context = parentWidget() ? parentWidget() : this;
  for (const auto& action : actions) {
    if (action.id == id && action.run) action.run(context, item);
  }
}

// The notice is shown as plain text, centred, and wraps when the row is narrow.
SystemRow::SystemRow(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 4, 16, 4);
  auto* label = new QLabel(text, this);
  label->setObjectName("system-notice");
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px; font-style: italic;").arg(kMuted.name()));
  row->addWidget(label);
}

// A single stretch, before or after the label, puts the placeholder on the side where the
// message's bubble would sit.
DeletedRow::DeletedRow(bool mine, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  auto* label = new QLabel("Message deleted", this);
  label->setObjectName("message-deleted");
  label->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(kMuted.name()));
  if (mine) row->addStretch(1);
  row->addWidget(label);
  if (!mine) row->addStretch(1);
}

}  // namespace qv::chats

/*
 * Puts the chat options dialog behind a gear button. A click opens the modal, Yes runs the removal
 * callback handed down from the gear, and refresh maps the busy and done flags onto the buttons
 * and the result line. The modal can be closed while a removal is still running, so the coroutine
 * checks that it still exists before going on. The label for the last removal stands apart from
 * this flow.
 */
#include "chat/ui/chat_options.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "chat/ui/chat_texts.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_modal.h"

namespace qv::chat_ui {

namespace {

QLabel* optionsText(const QString& text, const char* name, const char* style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // A null name leaves the label without an object name, as for the explanatory text.
  if (name) label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(style);
  return label;
}

}  // namespace

ChatOptionsModal::ChatOptionsModal(RemoveMine onRemove, QWidget* parent)
    : QWidget(parent), onRemove_(std::move(onRemove)) {
  setObjectName("chat-options-modal");
  setAccessibleName("Chat Options");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->addWidget(optionsText("Chat Options", "chat-options-title",
                                "color: #EEF5FF; font-size: 18px; font-weight: 700;", this));
  column->addWidget(optionsText("Remove all your messages in the current chat?",
                                "chat-remove-mine-question", "color: #EEF5FF;", this));
  column->addWidget(
      optionsText("This removes every message you have sent here, for everyone "
                  "who is connected. It cannot be undone.",
                  nullptr, "color: #9FB0C4;", this));
  doneLine_ =
      optionsText("Your messages were removed.", "chat-remove-mine-done", "color: #8FD19E;", this);
  doneLine_->hide();
  column->addWidget(doneLine_);
  auto* row = new QHBoxLayout;
  yes_ = new web::WebBtn(
      "Yes", web::WebBtnKind::primary, [this] { base::runDetached(yes(), "chat remove mine"); },
      this);
  yes_->setObjectName("chat-remove-mine-yes");
  no_ = new web::WebBtn(
      "No", web::WebBtnKind::secondary, [this] { web::closeWebModal(this); }, this);
  no_->setObjectName("chat-remove-mine-no");
  row->addWidget(yes_);
  row->addWidget(no_);
  row->addStretch(1);
  column->addLayout(row);
  auto* close = new web::WebBtn(
      "Close", web::WebBtnKind::secondary, [this] { web::closeWebModal(this); }, this);
  close->setObjectName("chat-options-close");
  column->addWidget(close, 0, Qt::AlignLeft);
}

// Has to be called after each change of busy_ or done_. Yes is enabled before a run and after a
// failed one, but stays off once the messages are removed; No is off only during a run.
void ChatOptionsModal::refresh() {
  yes_->setEnabled(!busy_ && !done_);
  no_->setEnabled(!busy_);
  doneLine_->setVisible(done_);
}

QCoro::Task<> ChatOptionsModal::yes() {
  if (busy_) co_return;
  QPointer<ChatOptionsModal> self(this);
  busy_ = true;
  refresh();
  bool ok = true;
  try {
    auto removing = onRemove_();
    co_await std::move(removing);
  } catch (...) {
    // No failure text: the buttons come back and Close stays.
    ok = false;
  }
  // Close stays enabled during the removal, so the modal may be gone by now.
  if (!self) co_return;
  busy_ = false;
  done_ = ok;
  refresh();
}

QCoro::Task<> showChatOptions(QWidget* context, RemoveMine onRemove) {
  // The builder keeps its own copy of the callback and passes a further one to the modal, so
  // neither depends on the gear's.
  auto showing = web::showWebModal(
      context, [onRemove](QWidget* parent) { return new ChatOptionsModal(onRemove, parent); }, true,
      420);
  co_await std::move(showing);
}

ChatGearMenu::ChatGearMenu(RemoveMine onRemove, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new web::IconBtn(
      {.glyph = web::glyphs::kSettingsGear,
       .action = [this,
                  onRemove] { base::runDetached(showChatOptions(this, onRemove), "chat options"); },
       .tooltip = QStringLiteral("Chat Options")},
      this);
  button->setObjectName("chat-gear");

  layout->addWidget(button);
}

// The sentence is worked out once, here, and the label does not update itself; ChatBody::rebuild
// replaces the label on each pass.
ChatLastRemovedLine::ChatLastRemovedLine(std::int64_t atMs, QWidget* parent)
    : QLabel(QString::fromStdString(lastRemovedSentence(atMs)), parent) {
  setObjectName("chat-last-removed");
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignHCenter);
  setStyleSheet("color: #8B9BB0; font-size: 11px;");
}

}  // namespace qv::chat_ui

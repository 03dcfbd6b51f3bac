/*
 * Shows one chat line either as header and text or, when its look says it is being edited, as an
 * editor in the same place. A tile does not switch between the two itself: a press or button calls
 * a callback it was given, and the owner puts a tile with a new look in its place. Saving and
 * deleting go through one coroutine, which lets a single action run at a time, locks the editor
 * meanwhile and shows a failure in it. The free functions at the top build a text field and hold
 * it to a length, for this editor and for the chat composer.
 */
#include "chat/ui/chat_message_tile.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/lifetime_guard.h"
#include "base/ui/wrapping_text.h"
#include "conversations/ui/linkified_text.h"
#include "emoji/ui/emoji_input.h"
#include "feature_api/ui/web/web_buttons.h"

namespace qv::chat_ui {

namespace {

const QColor kTileMuted(0x8B, 0x9B, 0xB0);
const QColor kTileLink(0x9C, 0xC9, 0xEF);
const QString kDeleteGlyph =
    QStringLiteral("M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z");
const QString kCheckGlyph = QStringLiteral("M9 16.17 4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z");

}  // namespace

QPlainTextEdit* makeChatField(QWidget* parent, const QString& name, int minLines, int maxLines) {
  auto* field = new QPlainTextEdit(parent);
  field->setObjectName(name);
  const int line = field->fontMetrics().lineSpacing();
  // With a line spacing of 16, a field of 1 to 6 lines is held between 28 and 108 pixels.
  field->setMinimumHeight(line * minLines + 12);
  field->setMaximumHeight(line * maxLines + 12);
  field->setTabChangesFocus(true);
  field->setStyleSheet(
      "QPlainTextEdit { background: #0B1018; color: #E6EDF5; border: 1px solid #2A3444;"
      " border-radius: 8px; padding: 4px 6px; }");
  return field;
}

// Finds the run of text that a change put in by comparing with the last accepted text, and cuts
// only that run. With a limit of 5, going from "abcd" to "abXYZcd" gives a head of 2, a tail of 2
// and room for 1, so the field ends as "abXcd" with the caret at 3.
void capChatField(QPlainTextEdit* field, int maxUnits, std::function<void(int, bool)> told) {
  // Shared because the handler outlives this call. It starts as the field's present text, so fill
  // the field or set its document before calling.
  auto last = std::make_shared<QString>(field->toPlainText());
  QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, maxUnits, last, told] {
    const QString now = field->toPlainText();
    if (now.size() <= maxUnits) {
      *last = now;
      if (told) told(static_cast<int>(now.size()), false);
      return;
    }
    // What the change put in: between what it left of the text before and
    // after it.
    qsizetype head = 0;
    while (head < last->size() && head < now.size() && last->at(head) == now.at(head)) ++head;
    // Both bounds leave out the head, so no character is counted twice: from "aa" to "aaa" the
    // head is 2 and the tail stays 0.
    qsizetype tail = 0;
    while (tail < last->size() - head && tail < now.size() - head &&
           last->at(last->size() - 1 - tail) == now.at(now.size() - 1 - tail)) {
      ++tail;
    }
    const qsizetype room = std::max<qsizetype>(0, maxUnits - head - tail);
    QString added = now.mid(head, now.size() - head - tail).left(room);
    // A cut between the halves of a surrogate pair would leave a broken character, so the lone
    // first half goes too, and the text may end one unit under the limit.
    if (!added.isEmpty() && added.back().isHighSurrogate()) added.chop(1);
    const QString fitted = now.left(head) + added + now.right(tail);
    // Heard again from inside, as a text that fits.
    field->setPlainText(fitted);
    // setPlainText moves the caret to the start; this puts it back right after what was let in.
    QTextCursor c = field->textCursor();
    c.setPosition(static_cast<int>(head + added.size()));
    field->setTextCursor(c);
    // The nested change has already reported this length with false, so this call comes last and
    // its true is what the listener is left with.
    if (told) told(static_cast<int>(fitted.size()), true);
  });
}

ChatEditPanel::ChatEditPanel(const QString& text, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("chat-inline-edit");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  auto* title = new QHBoxLayout;
  auto* heading = new QLabel("Edit Message", this);
  heading->setTextFormat(Qt::PlainText);
  heading->setStyleSheet("color: #E6EDF5; font-weight: 600;");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("chat-edit-cancel");
  cancel_->setFlat(true);
  cancel_->setStyleSheet("color: #9CC9EF;");
  connect(cancel_, &QPushButton::clicked, this, [this] { actions_.cancel(); });
  delete_ = new web::IconBtn({.glyph = kDeleteGlyph,
                              .action = [this] { actions_.remove(); },
                              .tooltip = QStringLiteral("Delete message")},
                             this);
  delete_->setObjectName("chat-edit-delete");
  title->addWidget(heading, 1);
  title->addWidget(cancel_);
  title->addWidget(delete_);
  column->addLayout(title);

  auto* row = new QHBoxLayout;
  emoji::EmojiInputOptions options;
  // The text goes in before the cap is attached, so later changes are compared with the line as it
  // was. input_ is used right after the EmojiInput is made, so this callback has to run inside its
  // constructor.
  options.field = [this, text](QWidget* p, double) {
    input_ = makeChatField(p, "chat-edit-input", 1, 6);
    input_->setPlainText(text);
    capChatField(input_, kMaxUnits);
    return input_;
  };
  options.focusAtStart = true;
  options.buttonId = "chat-edit-emoji";
  options.endInset = 44;
  options.submit = [this] { actions_.save(); };
  emoji_ = new emoji::EmojiInput(std::move(options), this);
  // Key presses go to the field and not to the panel, so Escape has to be caught with a filter.
  input_->installEventFilter(this);
  QTextCursor end = input_->textCursor();
  end.movePosition(QTextCursor::End);
  input_->setTextCursor(end);
  save_ = new web::IconBtn({.glyph = kCheckGlyph,
                            .action = [this] { actions_.save(); },
                            .tooltip = QStringLiteral("Save")},
                           this);
  save_->setObjectName("chat-edit-save");
  row->addWidget(emoji_, 1);
  row->addWidget(save_);
  column->addLayout(row);
  error_ = new QLabel(this);
  error_->setObjectName("chat-edit-error");
  error_->setTextFormat(Qt::PlainText);
  error_->setStyleSheet("color: #F28B82;");
  error_->hide();
  column->addWidget(error_);
}

QString ChatEditPanel::text() const {
  return input_->toPlainText();
}

void ChatEditPanel::setBusy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{cancel_, delete_, save_, input_}) {
    w->setEnabled(!busy);
  }
}

void ChatEditPanel::setError(const std::optional<QString>& error) {
  error_->setText(error.value_or(QString()));
  error_->setVisible(error.has_value());
}

bool ChatEditPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // While the emoji input is open Escape is passed on, so that one press does not also throw the
    // edit away.
    if (key->key() == Qt::Key_Escape && !emoji_->open()) {
      actions_.cancel();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

ChatMessageTile::ChatMessageTile(ChatTileLook look, Actions actions, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(2);
  // An editing tile ends here: press_ stays null, so no long press is timed, and the checks on
  // `editing` keep a double click from starting the edit again.
  if (look_.editing) {
    editor_ = new ChatEditPanel(look_.text,
                                {.save = [this] { saveEdit(); },
                                 .remove =
                                     [this] {
                                       auto remove = actions_.remove;
                                       base::runDetached(run(remove), "chat line delete");
                                     },
                                 .cancel = [this] { actions_.cancelEditing(); }},
                                this);
    column->addWidget(editor_);
    return;
  }
  auto* headerRow = new QHBoxLayout;
  auto* header = new QLabel(this);
  header->setObjectName("chat-line-header");
  header->setTextFormat(Qt::PlainText);
  // A long name wraps inside the column rather than running out of it.
  ui::setWrappingText(header, look_.header);
  header->setStyleSheet("color: #8B9BB0; font-weight: 700;");
  headerRow->addWidget(header, 1);
  if (look_.safety)
    headerRow->addWidget(new safety_ui::SafetyOverflowButton(*look_.safety, 18, this));
  column->addLayout(headerRow);
  auto* body = new conv::ui::LinkifiedText(this);
  body->setObjectName("chat-line-text");
  std::vector<conv::ui::TrailingSpan> trailing;
  if (look_.edited) trailing.push_back({QStringLiteral("  (edited)"), kTileMuted});
  body->setStyleSheet("background: transparent; color: #E6EDF5; border: none; padding: 0;");
  body->setContent(look_.text, kTileLink, true, std::move(trailing));
  if (look_.safety && !look_.mine) {
    column->addWidget(new safety_ui::SafetyLongPress(*look_.safety, body, this));
  } else {
    column->addWidget(body);
  }
  if (look_.mine) {
    press_ = new QTimer(this);
    press_->setSingleShot(true);
    press_->setInterval(kLongPressMs);
    connect(press_, &QTimer::timeout, this, [this] { actions_.startEditing(); });
    // Mouse events on the text arrive at its viewport, so without this filter a hold or double
    // click would work only on the tile's other areas.
    body->viewport()->installEventFilter(this);
  }
}

bool ChatMessageTile::eventFilter(QObject* watched, QEvent* event) {
  // The line's text takes the presses on an own line.
  if (press_ && watched != this) {
    // A hold of 500 ms lets the timer fire and opens the editor; an earlier release stops it. Both
    // events still go on to the text.
    if (event->type() == QEvent::MouseButtonPress) press_->start();
    if (event->type() == QEvent::MouseButtonRelease) press_->stop();
    if (event->type() == QEvent::MouseButtonDblClick && !look_.editing) {
      actions_.startEditing();
      // Swallowed so that the text does not also select the word under the pointer.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatMessageTile::mouseDoubleClickEvent(QMouseEvent* event) {
  if (look_.mine && !look_.editing) actions_.startEditing();
  QWidget::mouseDoubleClickEvent(event);
}

void ChatMessageTile::mousePressEvent(QMouseEvent* event) {
  if (press_) press_->start();
  QWidget::mousePressEvent(event);
}

void ChatMessageTile::mouseReleaseEvent(QMouseEvent* event) {
  if (press_) press_->stop();
  QWidget::mouseReleaseEvent(event);
}

// Blank or overlong text is not sent and the editor stays open. Outer spaces do not count as a
// change: "hi " against "hi" closes the editor without a save.
void ChatMessageTile::saveEdit() {
  const QString trimmedText = editor_->text().trimmed();
  if (trimmedText.isEmpty() || trimmedText.size() > ChatEditPanel::kMaxUnits) return;
  if (trimmedText == look_.text.trimmed()) {
    actions_.cancelEditing();
    return;
  }
  auto save = actions_.save;
  base::runDetached(run([save, trimmedText] { return save(trimmedText); }), "chat line save");
}

// `action` is taken by value so that it lives in this coroutine's frame. The callbacks can be
// coroutine lambdas, whose captures must last until they finish, even if the tile is destroyed
// meanwhile.
QCoro::Task<> ChatMessageTile::run(std::function<QCoro::Task<>()> action) {
  // A second click while an action is under way is dropped, not queued.
  if (busy_) co_return;
  QPointer<ChatMessageTile> self(this);
  busy_ = true;
  error_.reset();
  if (editor_) {
    editor_->setBusy(true);
    editor_->setError(std::nullopt);
  }
  bool failed = false;
  try {
    auto running = action();
    co_await std::move(running);
  } catch (...) {
    failed = true;
  }
  // The tile may have been destroyed during the wait, so no member may be touched before this
  // check.
  if (!self) co_return;
  busy_ = false;
  if (failed) error_ = QStringLiteral("Could not save. Try again.");
  if (editor_) {
    editor_->setBusy(false);
    editor_->setError(error_);
  }
}

}  // namespace qv::chat_ui

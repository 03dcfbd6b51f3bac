/*
 * Builds the chat column: a frame drawn to suit its mode, a handle that proposes new widths, and a
 * body with history, typing line, moderation panel and composer. Changes from the chat service,
 * moderation and the block list all end in rebuild, which keeps the rows whose look is unchanged
 * and replaces the rest. Text goes the other way, from the composer's shared document through an
 * outbox that one running send empties in order. Tile callbacks set which line is being edited and
 * let the event loop rebuild afterwards, so a tile is not replaced from inside its own handler.
 */
#include "chat/ui/chat_sidebar.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <cstdio>
#include <set>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "chat/live_refusal.h"
#include "chat/room_chat_service.h"
#include "chat/ui/chat_options.h"
#include "chat/ui/chat_texts.h"
#include "emoji/ui/emoji_input.h"
#include "listening/ui/live_chat_gate.h"
#include "moderation_ui/moderation_strings.h"
#include "moderation_ui/ui/moderation_panel.h"
#include "safety/block_service.h"
#include "safety/safety_services.h"
#include "safety/ui/reduced_motion.h"
#include "safety/ui/safety_scope.h"

namespace qv::chat_ui {

namespace {

const QColor kColumn(0x11, 0x17, 0x20);
const QColor kColumnBorder(0x2A, 0x34, 0x44);

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

QLabel* bodyLabel(const char* name, const char* style, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(style);
  return label;
}

void chatDebug(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// ---- frame ----

ChatSidebarFrame::ChatSidebarFrame(ChatSidebarMode mode, QWidget* body, QWidget* parent,
                                   int topInset)
    : QWidget(parent), mode_(mode) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setStyleSheet("background: transparent;");
  auto* inner = new QWidget;
  auto* layout = new QVBoxLayout(inner);
  const int margin = mode == ChatSidebarMode::phone ? 20 : 14;
  // The inset is added at the top only: in phone mode with an inset of 24 the top margin is 44 and
  // the others are 20.
  layout->setContentsMargins(margin, margin + topInset, margin, margin);
  // With a minimum height, a short window makes the frame scroll instead of squeezing the history
  // and composer together.
  body->setMinimumHeight(kMinBody);
  layout->addWidget(body);
  scroller_->setWidget(inner);
  outer->addWidget(scroller_);
}

void ChatSidebarFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kColumn);
  p.setPen(kColumnBorder);
  switch (mode_) {
    case ChatSidebarMode::docked: {
      // The line goes on the column's leading edge: the left one normally, the right one in a
      // right-to-left layout.
      const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
      p.drawLine(x, 0, x, height());
      break;
    }
    case ChatSidebarMode::overlay:
      // drawRect with a one pixel pen covers one pixel more than the rectangle's size, so without
      // the adjustment the right and bottom edges would fall outside the widget.
      p.drawRect(rect().adjusted(0, 0, -1, -1));
      break;
    case ChatSidebarMode::phone:
      break;
  }
}

// ---- resize handle ----

ChatResizeHandle::ChatResizeHandle(double width, std::function<void(double)> onWidth,
                                   QWidget* parent)
    : QWidget(parent), width_(width), onWidth_(std::move(onWidth)) {
  setObjectName("chat-resize-handle");
  setAccessibleName("Resize chat");
  setCursor(Qt::SplitHCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void ChatResizeHandle::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

void ChatResizeHandle::enterEvent(QEnterEvent*) {
  setActive(true);
}
void ChatResizeHandle::leaveEvent(QEvent*) {
  setActive(false);
}
void ChatResizeHandle::focusInEvent(QFocusEvent*) {
  setActive(true);
}
void ChatResizeHandle::focusOutEvent(QFocusEvent*) {
  setActive(false);
}

void ChatResizeHandle::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // Global coordinates, because the handle itself can move as the column is resized, which would
  // shift local ones.
  dragFrom_ = event->globalPosition().x();
}

void ChatResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return;
  const double x = event->globalPosition().x();
  const double delta = x - *dragFrom_;
  // Each move is measured from the one before and not from the press, so the steps add up only if
  // width_ is brought up to date in between; this handler just reports.
  dragFrom_ = x;
  // Moving left widens the chat: with a width of 320 and the pointer going from 900 to 890, delta
  // is -10 and 330 is reported.
  if (delta != 0) onWidth_(width_ - delta);
}

void ChatResizeHandle::mouseReleaseEvent(QMouseEvent*) {
  dragFrom_.reset();
}

void ChatResizeHandle::keyPressEvent(QKeyEvent* event) {
  // The same direction as the mouse: left widens, right narrows.
  if (event->key() == Qt::Key_Left) {
    onWidth_(width_ + kStep);
  } else if (event->key() == Qt::Key_Right) {
    onWidth_(width_ - kStep);
  } else {
    // Other keys, such as Tab, have to stay unaccepted so that they can be handled elsewhere.
    event->ignore();
    return;
  }
  event->accept();
}

void ChatResizeHandle::paintEvent(QPaintEvent*) {
  if (!active_) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(0x6F, 0xB6, 0xD9, 70));
}

// ---- body ----

ChatBody::ChatBody(chat::RoomChatService* service, QTextDocument* composerText,
                   ChatSidebarDeps deps, QWidget* parent)
    : QWidget(parent), service_(service), text_(composerText), deps_(std::move(deps)) {
  // The main screen's document may not have been shown in a plain editor yet.
  if (text_ && !qobject_cast<QPlainTextDocumentLayout*>(text_->documentLayout())) {
    // QPlainTextEdit::setDocument rejects a document with another kind of layout, and
    // buildComposer shares this one with its field.
    text_->setDocumentLayout(new QPlainTextDocumentLayout(text_));
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  history_ = new QScrollArea(this);
  history_->setObjectName("chat-history");
  history_->setFrameShape(QFrame::NoFrame);
  history_->setWidgetResizable(true);
  history_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget;
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(4);
  // The stretch takes index 0 and pushes a short history down to the composer. The button follows
  // at 1, and rebuild counts on this order.
  listLayout_->addStretch(1);
  loadEarlier_ = new QPushButton(list_);
  loadEarlier_->setObjectName("chat-load-earlier");
  loadEarlier_->setFlat(true);
  connect(loadEarlier_, &QPushButton::clicked, this,
          [this] { base::runDetached(loadEarlier(), "chat load earlier"); });
  listLayout_->addWidget(loadEarlier_, 0, Qt::AlignHCenter);
  history_->setWidget(list_);
  column->addWidget(history_, 1);
  connect(history_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    const QScrollBar* bar = history_->verticalScrollBar();
    // Runs when the value changes, not when the range alone grows. After a new line is added at
    // the end, atBottom_ therefore still tells where the reader was before it, which is what
    // onService needs.
    atBottom_ = (bar->maximum() - bar->value()) < kBottomSlack;
  });

  typing_ = bodyLabel("chat-typing", "color: #9FB0C4; font-size: 12px;", this);
  // A fixed height keeps the history from jumping as the typing text comes and goes.
  typing_->setFixedHeight(kTypingHeight);
  typingOpacity_ = new QGraphicsOpacityEffect(typing_);
  typingOpacity_->setOpacity(0.8);
  typing_->setGraphicsEffect(typingOpacity_);
  pulse_ = new QVariantAnimation(this);
  pulse_->setStartValue(0.0);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(1200);
  pulse_->setLoopCount(-1);
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double p = v.toDouble();
    // A triangle wave: 0.8 at p = 0, 0.6 at 0.25, 0.4 at 0.5 and back to 0.8 at 1, so the endless
    // loop shows no jump.
    typingOpacity_->setOpacity(0.8 - (1 - std::abs(2 * p - 1)) * 0.4);
  });
  column->addWidget(typing_);

  sendErrorLine_ = bodyLabel("chat-send-error", "color: #F28B82; font-size: 12px;", this);
  sendErrorLine_->setWordWrap(true);
  sendErrorLine_->hide();
  column->addWidget(sendErrorLine_);

  moderationSlot_ = new QVBoxLayout;
  moderationSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(moderationSlot_);

  gate_ = new listening::LiveChatGate(
      *deps_.source,
      [this](QWidget* previous, QWidget* parent, bool allowed) {
        return buildComposer(previous, parent, allowed);
      },
      this);
  column->addWidget(gate_);

  if (text_) connect(text_, &QTextDocument::contentsChanged, this, [this] { onText(); });
  listen();
  knownCount_ = service_ ? service_->messages().size() : 0;
  rebuild();
  scrollToEndLater();
}

// The subscriptions go first so that no change calls back into a body being torn down. The typing
// state is then withdrawn while service_ can still be used, by a coroutine that does not refer to
// the body.
ChatBody::~ChatBody() {
  serviceSub_.cancel();
  moderationSub_.cancel();
  blocksSub_.cancel();
  passTyping(false);
  if (text_) disconnect(text_, nullptr, this, nullptr);
}

// Ties the body to the present service_, dropping what belonged to the one before. With no service
// there is neither subscription nor moderation panel.
void ChatBody::listen() {
  serviceSub_.cancel();
  moderationSub_.cancel();
  if (moderationPanel_) {
    // The panel was built on the former service's moderation object, so it is deleted rather than
    // handed on.
    delete moderationPanel_;
    moderationPanel_ = nullptr;
  }
  if (!service_) return;
  serviceSub_ = service_->changes().subscribe([this] { onService(); });
  moderationSub_ = service_->moderation().changes().subscribe([this] { onModeration(); });
  moderationPanel_ = new moderation_ui::ModerationPanel(service_->moderation(), deps_.opener, {},
                                                        *deps_.scheduler, *deps_.clock, this);
  moderationSlot_->addWidget(moderationPanel_);
}

void ChatBody::setService(chat::RoomChatService* service) {
  if (service == service_) return;
  service_ = service;
  listen();
  rebuild();
}

void ChatBody::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The safety scope is found once the body sits in the window.
  if (blocks() != blocksSeen_) rebuild();
}

v2::BlockService* ChatBody::blocks() const {
  auto* services = safety_ui::SafetyScope::maybeOf(this);
  return services ? services->blocks : nullptr;
}

bool ChatBody::blocked(const std::string& id) const {
  // Asks blocksSeen_, the list that rebuild subscribed to, so that the filtering and the change
  // notices come from the same list. An empty id counts as not blocked.
  return blocksSeen_ && !id.empty() && blocksSeen_->isBlocked(id);
}

bool ChatBody::guestLocked() const {
  return deps_.liveAccess && deps_.liveAccess->guestLocked();
}

bool ChatBody::restricted() const {
  return service_ && service_->moderation().restricted();
}

void ChatBody::promptLogin() {
  if (deps_.liveAccess) base::runDetached(deps_.liveAccess->prompt(this), "chat login prompt");
}

// Gives null for an unknown id and also for a retracted line, whose row holds a plain label and no
// tile.
ChatMessageTile* ChatBody::tileFor(const std::string& id) const {
  auto it = rows_.find(id);
  if (it == rows_.end() || !it->second) return nullptr;
  return it->second->findChild<ChatMessageTile*>(QString(), Qt::FindDirectChildrenOnly);
}

void ChatBody::onService() {
  const std::size_t count = service_ ? service_->messages().size() : 0;
  rebuild();
  // Follows new lines only if the reader was already near the end. An edit leaves the count as it
  // was and so does not scroll.
  if (count != knownCount_ && atBottom_) scrollToEndLater();
  knownCount_ = count;
}

void ChatBody::onModeration() {
  if (!service_) return;
  // A line that moderation hands back is worked into what the composer holds now, and the caret
  // goes to the end so that the user can type on.
  if (auto restore = service_->moderation().takeRestoreText(); restore && text_) {
    moderation::ComposerText composer{text_->toPlainText().toStdString(), 0, 0};
    moderation::applyRestoredText(composer, *restore);
    text_->setPlainText(qs(composer.text));
    if (input_) {
      QTextCursor end = input_->textCursor();
      end.movePosition(QTextCursor::End);
      input_->setTextCursor(end);
    }
  }
  rebuild();
}

void ChatBody::scrollToEndLater() {
  QPointer<ChatBody> self(this);
  // The scroll range is still the old one right after rows are added. Waiting for the event loop
  // and then sizing the list makes maximum() take in the new rows.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->list_->adjustSize();
    QScrollBar* bar = self->history_->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

void ChatBody::rebuild() {
  auto* blockList = blocks();
  if (blockList != blocksSeen_) {
    // The subscription has to move along with the list, or blocking someone would no longer
    // refresh the rows.
    blocksSeen_ = blockList;
    blocksSub_.cancel();
    if (blocksSeen_) blocksSub_ = blocksSeen_->changes().subscribe([this] { rebuild(); });
  }
  std::vector<room_media::RoomMessage> lines =
      service_ ? service_->messages() : std::vector<room_media::RoomMessage>{};
  // A line is hidden if either its member id or its client id is blocked; without a member id the
  // client id stands in.
  std::erase_if(lines, [&](const room_media::RoomMessage& m) {
    return blocked(m.memberId.value_or(m.clientId)) || blocked(m.clientId);
  });

  const bool loading = service_ && service_->loadingEarlier();
  // Loading keeps the button visible even if nothing more can be loaded, so that its progress text
  // can be read.
  loadEarlier_->setVisible(service_ && (service_->canLoadEarlier() || loading));
  loadEarlier_->setText(loading ? "Loading earlier messages\u2026" : "Load earlier messages");
  loadEarlier_->setEnabled(!loading);
  const auto removedAt = service_ ? service_->lastRemovalAtMs() : std::nullopt;
  // Deleted at once and not later, so that it has left the layout before the indexes below are
  // worked out.
  delete lastRemoved_;
  lastRemoved_ = nullptr;
  if (removedAt) {
    lastRemoved_ = new ChatLastRemovedLine(*removedAt, list_);
    // Index 2 comes after the stretch and the button, and before the first message.
    listLayout_->insertWidget(2, lastRemoved_);
  }

  // Rows that go leave first, so the kept ones keep their places.
  {
    std::set<std::string> shown;
    for (const auto& m : lines) shown.insert(m.id);
    for (auto& [id, row] : rows_) {
      if (row && shown.count(id) == 0) {
        // Taken out of the layout and hidden now, destroyed later: a rebuild reached from a row's
        // own handler must not free that row while the handler is still running.
        listLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
      }
    }
  }
  auto* services = safety_ui::SafetyScope::maybeOf(this);
  std::map<std::string, QPointer<QWidget>> rows;
  // The first message goes to index 2, or to 3 when the removal line is there.
  const int first =
      listLayout_->indexOf(lastRemoved_ ? static_cast<QWidget*>(lastRemoved_) : loadEarlier_) + 1;
  int at = first;
  for (const auto& m : lines) {
    QWidget* row = nullptr;
    auto old = rows_.find(m.id);
    // A retracted line keeps only its id here, so none of its text reaches the look.
    ChatTileLook look;
    look.id = qs(m.id);
    if (!m.retracted) {
      look.header = qs(m.user) + " \u00b7 " + qs(chatLineTime(m.sentAtMs)) + " ";
      look.text = qs(m.text);
      look.edited = m.editedAtMs.has_value();
      // service_ cannot be null here, since without a service there are no lines to loop over.
      look.mine = service_->isOwn(m);
      look.editing = editingId_ == m.id;
      const std::string member = m.memberId.value_or(m.clientId);
      // Own lines get no safety target, nor do lines without any id to act on.
      if (services && !look.mine && !member.empty()) {
        safety_ui::SafetyTarget target;
        target.userId = member;
        target.displayName = m.user;
        target.kind = v2::ReportKind::chat;
        target.messageId = m.id;
        target.messageText = m.text;
        look.safety = target;
      }
    }
    if (old != rows_.end() && old->second) {
      auto* tile = old->second->findChild<ChatMessageTile*>(QString(), Qt::FindDirectChildrenOnly);
      // A row without a tile is a removal notice, so this tells whether the row is still of the
      // right kind for the message.
      const bool sameRetracted = (tile == nullptr) == m.retracted;
      // Keeping an unchanged row matters beyond speed: an open editor would otherwise lose its
      // half-typed text whenever another message arrives.
      if (sameRetracted && (m.retracted || tile->look() == look)) row = old->second;
    }
    // The id is still shown but its look or kind has changed, so the old row makes way for a new
    // one under the same id.
    if (!row && old != rows_.end() && old->second) {
      listLayout_->removeWidget(old->second);
      old->second->hide();
      old->second->deleteLater();
    }
    if (!row) {
      row = new QWidget(list_);
      row->setObjectName(qs("chat-msg-" + m.id));
      auto* rowLayout = new QVBoxLayout(row);
      rowLayout->setContentsMargins(0, 2, 0, 2);
      if (m.retracted) {
        auto* removed = bodyLabel("", "color: #8B9BB0; font-style: italic;", row);
        removed->setObjectName(qs("chat-removed-" + m.id));
        removed->setText("Removed by moderation");
        rowLayout->addWidget(removed);
      } else {
        const std::string id = m.id;
        // The callbacks may run or resume after the body is gone, so they hold a guarded pointer
        // and a copy of the id instead of references into this loop.
        QPointer<ChatBody> self(this);
        ChatMessageTile::Actions actions;
        actions.startEditing = [self, id] {
          if (!self) return;
          // One id is held for the whole list, so starting on one line closes an editor open on
          // another.
          self->editingId_ = id;
          // Called from the tile's own mouse or timer handler, and the rebuild replaces that tile,
          // so it waits for the event loop.
          QTimer::singleShot(0, self, [self] {
            if (self) self->rebuild();
          });
        };
        actions.cancelEditing = [self] {
          if (self) self->stopEditing();
        };
        // If editMessage throws, stopEditing is skipped and the exception reaches
        // ChatMessageTile::run, which shows the error with the editor still open. The same goes
        // for remove below.
        actions.save = [self, id](QString text) -> QCoro::Task<> {
          if (!self || !self->service_) co_return;
          auto saving = self->service_->editMessage(id, text.toStdString());
          co_await std::move(saving);
          if (self) self->stopEditing();
        };
        actions.remove = [self, id]() -> QCoro::Task<> {
          if (!self || !self->service_) co_return;
          auto removing = self->service_->deleteMessage(id);
          co_await std::move(removing);
          if (self) self->stopEditing();
        };
        rowLayout->addWidget(new ChatMessageTile(look, std::move(actions), row));
      }
    }
    // Everything before `at` is already in place, so a kept row sits at `at` or further on, and
    // moving it up does not disturb the rows already placed.
    if (listLayout_->indexOf(row) != at) listLayout_->insertWidget(at, row);
    ++at;
    rows[m.id] = row;
  }
  rows_ = std::move(rows);
  rebuildTyping();
  rebuildTrailing();
  updateComposerState();
}

void ChatBody::stopEditing() {
  // The id is cleared at once but the rebuild waits, because the caller is the tile that it
  // replaces.
  editingId_.reset();
  QPointer<ChatBody> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->rebuild();
  });
}

void ChatBody::rebuildTyping() {
  std::vector<room_media::RoomChatTypingUser> typing =
      service_ ? service_->typingUsers() : std::vector<room_media::RoomChatTypingUser>{};
  std::erase_if(typing, [&](const auto& t) { return blocked(t.memberId); });
  typing_->setText(qs(typingSentence(typing)));
  const bool reduced = deps_.motion && deps_.motion->reduced();
  if (!typing.empty() && !reduced) {
    // rebuild comes here on each change; starting again while running would throw the pulse back
    // to its beginning.
    if (pulse_->state() != QAbstractAnimation::Running) pulse_->start();
  } else {
    // With nobody typing, or with reduced motion, the line stays at its resting opacity instead of
    // wherever the pulse stopped.
    pulse_->stop();
    typingOpacity_->setOpacity(0.8);
  }
}

double ChatBody::typingOpacity() const {
  return typingOpacity_->opacity();
}

bool ChatBody::pulsing() const {
  return pulse_->state() == QAbstractAnimation::Running;
}

void ChatBody::rebuildTrailing() {
  if (!trailing_) return;
  const bool canEdit = service_ && service_->canEdit();
  // Skips the work only if the flag is unchanged and the slot really matches it. A flag of true
  // with an empty slot still builds the gear.
  if (canEdit == canEditShown_ && !trailing_->findChildren<QWidget*>().isEmpty() == canEdit) return;
  canEditShown_ = canEdit;
  // Direct children only: deleting one also deletes what is inside it, so a recursive list would
  // go on to pointers already freed.
  for (QWidget* child : trailing_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    delete child;
  }
  if (canEdit) {
    chat::RoomChatService* service = service_;
    auto* gear = new ChatGearMenu([service] { return service->removeMyMessages(); }, trailing_);
    trailing_->layout()->addWidget(gear);
  }
}

QWidget* ChatBody::buildComposer(QWidget* previous, QWidget* parent, bool allowed) {
  // Stored before anything else, since updateComposerState and send both read it.
  chatOpen_ = allowed;
  // An existing composer is kept, with its caret and focus, and only its enabled state is brought
  // up to date.
  if (previous) {
    updateComposerState();
    return previous;
  }
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  column->addLayout(row);
  if (service_) {
    trailing_ = new QWidget(holder);
    trailing_->setFixedWidth(44);  // the gear button
    auto* t = new QHBoxLayout(trailing_);
    t->setContentsMargins(0, 0, 0, 0);
  }
  emoji::EmojiInputOptions options;
  options.field = [this](QWidget* p, double) {
    input_ = makeChatField(p, "chat-message-input", 2, 6);
    input_->setAccessibleName(QStringLiteral("Message"));
    // The document is shared, so a draft outlives this field. It has to be set before the cap,
    // which takes the field's present text as its starting point.
    if (text_) input_->setDocument(text_);
    capChatField(input_, kMaxUnits, [this](int used, bool cut) { showLength(used, cut); });
    return input_;
  };
  options.buttonId = "chat-emoji-button";
  options.trailing = trailing_;
  options.endInset = service_ ? 32 : 0;
  options.submit = [this] { base::runDetached(send(), "chat send"); };
  composer_ = new emoji::EmojiInput(std::move(options), holder);
  row->addWidget(composer_);
  length_ = new QLabel(holder);
  length_->setObjectName(QStringLiteral("chat-length"));
  length_->setTextFormat(Qt::PlainText);
  length_->setWordWrap(true);
  length_->hide();
  column->addWidget(length_);
  // The shared document may already hold a long draft, which raised no change here, so the counter
  // is set once by hand.
  showLength(static_cast<int>(input_->toPlainText().size()), false);
  input_->installEventFilter(this);
  // Presses in the text arrive at the viewport while focus events arrive at the field itself, so
  // both are watched.
  input_->viewport()->installEventFilter(this);
  composer_->button()->installEventFilter(this);
  canEditShown_ = !(service_ && service_->canEdit());  // forces the first build
  rebuildTrailing();
  updateComposerState();
  return holder;
}

void ChatBody::updateComposerState() {
  if (!input_) return;
  const bool locked = guestLocked();
  const bool enabled = service_ && chatOpen_ && !restricted();
  input_->setEnabled(enabled);
  composer_->button()->setEnabled(enabled);
  // A locked guest gets a read-only field, not one disabled for that reason; eventFilter turns a
  // press on it into the login prompt.
  input_->setReadOnly(locked);
  input_->setPlaceholderText(locked         ? "Log in to chat"
                             : restricted() ? "Chat is paused"
                                            : "Write a message");
  sendErrorLine_->setText(sendError_.value_or(QString()));
  sendErrorLine_->setVisible(sendError_.has_value());
}

// Shows the count from nine tenths of the limit on: with a limit of 1000 that would be from 900.
// After a cut, capChatField calls with false and then with true, so the message about the cut is
// what remains.
void ChatBody::showLength(int used, bool cut) {
  if (!length_) return;
  // The limit shows before it is reached, and says so when it cut.
  const bool near = used * 10 >= kMaxUnits * 9;
  const QString count = QStringLiteral("%1 / %2").arg(used).arg(kMaxUnits);
  if (cut) {
    length_->setText(count + QStringLiteral(": a message holds at most %1 characters, the rest was "
                                            "not added.")
                                 .arg(kMaxUnits));
    length_->setStyleSheet(QStringLiteral("color: #F28B82;"));
    ui::announce(length_, length_->text());
  } else if (near) {
    length_->setText(count);
    length_->setStyleSheet(QStringLiteral("color: #8B9BB0;"));
  }
  length_->setVisible(cut || near);
  length_->setAccessibleName(length_->text());
}

bool ChatBody::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the field ends the typing state even if a draft is still in it.
  if (input_ && watched == input_ && event->type() == QEvent::FocusOut) passTyping(false);
  if (event->type() == QEvent::MouseButtonPress && guestLocked() &&
      (watched == composer_->button() || (input_ && watched == input_->viewport()))) {
    promptLogin();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ChatBody::onText() {
  passTyping(!text_->toPlainText().trimmed().isEmpty());
}

void ChatBody::passTyping(bool typing) {
  // A true is passed on at each change of the text, a false only if a true went before it, so an
  // idle composer sends nothing.
  if (service_ && (typing || typingSent_)) {
    auto* service = service_;
    // Captures nothing and takes both values as parameters, which are copied into the coroutine's
    // frame; captures would be lost with this local lambda once passTyping returns.
    auto passing = [](chat::RoomChatService* s, bool t) -> QCoro::Task<> {
      try {
        auto setting = s->setTyping(t);
        co_await std::move(setting);
      } catch (...) {
        // ignored
      }
    };
    base::runDetached(passing(service, typing), "chat typing");
  }
  typingSent_ = typing;
}

QCoro::Task<> ChatBody::send() {
  if (guestLocked()) {
    promptLogin();
    co_return;
  }
  const QString text = text_ ? text_->toPlainText() : QString();
  // The limit is checked on the text as typed, since that is what is sent; trimming only decides
  // whether it is blank.
  if (!service_ || restricted() || !chatOpen_ || text.size() > kMaxUnits ||
      text.trimmed().isEmpty()) {
    co_return;
  }
  // The line leaves the composer now, so that what is typed next is a line
  // of its own whatever the speed; lines wait their turn behind the one
  // being sent.
  outbox_.push_back(text);
  if (text_) text_->clear();
  // Makes the user's own line scroll into view when it arrives, even if they had been reading
  // further up.
  atBottom_ = true;
  // The send already running finds the new line in the outbox, so there is one sender at a time
  // and the order holds.
  if (sending_) co_return;
  QPointer<ChatBody> self(this);
  sending_ = true;
  sendError_.reset();
  updateComposerState();
  std::optional<QString> error;
  bool needsAccount = false;
  bool moderated = false;
  while (!outbox_.empty()) {
    const QString line = outbox_.front();
    // Read again for each line, because setService may have changed it during the wait. Without a
    // service the remaining lines go back to the composer.
    chat::RoomChatService* service = service_;
    if (service == nullptr) break;
    try {
      auto sending = service->send(line.toStdString());
      co_await std::move(sending);
      if (!self) co_return;
      // The line leaves the outbox only once it is sent, so a failure still finds it at the front.
      // Lines added meanwhile go to the back.
      outbox_.pop_front();
      continue;
    } catch (const chat::ChatModeratedException&) {
      // The moderation panel tells, and may hand the line back.
      moderated = true;
    } catch (const chat::LiveRefusedException& e) {
      chatDebug(std::string("[quorvanta] chat send failed: ") + e.what());
      error = qs(e.text());
      needsAccount = e.accountRequired();
    } catch (const std::exception& e) {
      chatDebug(std::string("[quorvanta] chat send failed: ") + e.what());
      error = QStringLiteral("Message could not be sent.");
    } catch (...) {
      chatDebug("[quorvanta] chat send failed: unknown error");
      error = QStringLiteral("Message could not be sent.");
    }
    if (!self) co_return;
    // A moderated line is left to the moderation panel and must not return from here as well. The
    // lines behind it do go back, as the loop ends at the first failure.
    if (moderated) outbox_.pop_front();
    break;
  }
  // What was not sent goes back into the composer, in order, before what
  // was typed since: nothing is lost.
  if (!outbox_.empty() && text_) {
    // With "a" and "b" unsent and "c" typed since, the composer gets the three on lines of their
    // own, in that order.
    QStringList back(outbox_.begin(), outbox_.end());
    const QString typed = text_->toPlainText();
    if (!typed.isEmpty()) back << typed;
    outbox_.clear();
    text_->setPlainText(back.join(QLatin1Char('\n')));
    if (input_) input_->moveCursor(QTextCursor::End);
  }
  outbox_.clear();
  // Stays empty after success and after moderation, which clears an earlier error from the
  // composer.
  sendError_ = error;
  sending_ = false;
  updateComposerState();
  // Comes last, with sending_ already released, so that waiting for the account prompt does not
  // hold up further messages.
  if (needsAccount && deps_.liveAccess) {
    auto asking = deps_.liveAccess->serverRequiresAccount(this);
    co_await std::move(asking);
  }
}

// Keeps the reader on the same line while older ones are put in above. With a maximum of 400 and a
// position of 30, a new maximum of 1000 means 600 were added, so the position becomes 630.
QCoro::Task<> ChatBody::loadEarlier() {
  if (!service_) co_return;
  QPointer<ChatBody> self(this);
  QScrollBar* bar = history_->verticalScrollBar();
  const int extent = bar->maximum();
  const int offset = bar->value();
  // Otherwise onService would take the larger message count for new lines and scroll to the end.
  atBottom_ = false;
  auto loading = service_->loadEarlier();
  co_await std::move(loading);
  if (!self) co_return;
  // Waits for the event loop as scrollToEndLater does, since the new maximum is not known until
  // the rows are laid out.
  QTimer::singleShot(0, this, [self, extent, offset] {
    if (!self) return;
    self->list_->adjustSize();
    QScrollBar* b = self->history_->verticalScrollBar();
    const int grown = b->maximum() - extent;
    if (grown > 0) b->setValue(offset + grown);
  });
}

// ---- sidebar ----

ChatSidebar::ChatSidebar(ChatSidebarMode mode, chat::RoomChatService* service,
                         QTextDocument* composerText, ChatSidebarDeps deps, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Made without a parent and then adopted by the frame's layout, so its first rebuild cannot find
  // a safety scope yet; showEvent makes up for that.
  body_ = new ChatBody(service, composerText, std::move(deps));
  frame_ = new ChatSidebarFrame(mode, body_, this);
  layout->addWidget(frame_);
}

}  // namespace qv::chat_ui

/*
 * Shows one conversation and sends, edits and deletes its messages. The repository pushes state
 * into onState, which copies it and calls rebuild; rebuild filters the items, picks the page to
 * show and lets the timeline ask buildRow for its widgets. User actions go the other way, as
 * detached tasks on the repository, and their results come back through the same state stream or,
 * for edits and deletes that fail, as a notice. The composer text is kept in step with a draft in
 * the chat documents. attach ties the view to a repository, and setInputs calls it again when the
 * repository changes.
 */
#include "social/ui/conversation_chat_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <unordered_set>

#include "base/detached_task.h"
#include "conversations/chat_docs.h"
#include "conversations/conversation_repository.h"
#include "emoji/ui/emoji_input.h"
#include "feature_api/ui/web/web_modal.h"
#include "safety/block_service.h"
#include "social/group_text.h"
#include "social/ui/call_notice.h"
#include "social/ui/reversed_timeline.h"
#include "social/ui/ui_text.h"

namespace qv::chats {
namespace {

using detail::plainLabel;
using detail::qs;

const char* const kLoadError =
    "Could not load messages. They will load when the connection is back.";
const char* const kTooLong = "That message is too long.";

QLabel* errorLabel(const QString& key, QWidget* parent) {
  auto* label = plainLabel({}, key, parent);
  label->setStyleSheet("color: #F28B82;");
  label->hide();
  return label;
}

// An empty text hides the label, so clearing an error and hiding its line are the same call.
void setError(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// The field may grow from one text line to four, plus 14 pixels: with a line spacing of 17 that is
// 31 to 82 pixels. Tab moves the focus on instead of typing a tab.
QPlainTextEdit* textField(const QString& key, const QString& hint, QWidget* parent) {
  auto* field = new QPlainTextEdit(parent);
  field->setObjectName(key);
  field->setPlaceholderText(hint);
  field->setTabChangesFocus(true);
  const int line = field->fontMetrics().lineSpacing();
  field->setMinimumHeight(line + 14);
  field->setMaximumHeight(line * 4 + 14);
  field->setStyleSheet(
      "QPlainTextEdit { background: #0B1018; color: #E6EDF5; border: 1px solid #2A3444;"
      " border-radius: 8px; padding: 4px 6px; }");
  return field;
}

// Failures of these reach the user through the state stream.
template <class T>
QCoro::Task<> quietly(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

void moveCaretToEnd(QPlainTextEdit* field) {
  QTextCursor end = field->textCursor();
  end.movePosition(QTextCursor::End);
  field->setTextCursor(end);
}

// Shared between send() and the coroutine watching the send, since either may finish first.
struct SendOutcome {
  bool settled = false;  // the send call has returned
  bool refused = false;  // it failed before returning
};

// A QCoro task runs at once up to its first real suspension. If sendText has already failed, the
// catch below therefore runs before send() gets to set settled, and the failure counts as a
// refusal. A failure that comes later finds settled true and leaves the outcome alone.
QCoro::Task<> watchSend(QCoro::Task<conv::ChatMessage> sending,
                        std::shared_ptr<SendOutcome> outcome) {
  try {
    co_await std::move(sending);
  } catch (...) {
    if (!outcome->settled) outcome->refused = true;
  }
}

}  // namespace

ConversationChatView::ConversationChatView(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName("conversation-chat-view");
  detail::darkSurface(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  membersSlot_ = new QWidget(this);
  auto* members = new QVBoxLayout(membersSlot_);
  members->setContentsMargins(0, 0, 0, 0);
  column->addWidget(membersSlot_);

  // Holds four pages: spinner, load error, empty text and timeline. rebuild alone decides which
  // one is current.
  body_ = new QStackedWidget(this);
  auto* spinner = new QProgressBar(body_);
  spinner->setObjectName("chat-loading");
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(120);
  auto* spinnerBox = new QWidget(body_);
  auto* spinnerLayout = new QVBoxLayout(spinnerBox);
  spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
  spinner_ = spinnerBox;
  loadErrorCentre_ = plainLabel(kLoadError, "chat-load-error", body_);
  loadErrorCentre_->setAlignment(Qt::AlignCenter);
  empty_ = plainLabel("No messages yet. Say hello.", "chat-empty", body_);
  empty_->setAlignment(Qt::AlignCenter);
  timeline_ = new ReversedTimeline(body_);
  timeline_->onScroll = [this] { maybeLoadOlder(); };
  body_->addWidget(spinner_);
  body_->addWidget(loadErrorCentre_);
  body_->addWidget(empty_);
  body_->addWidget(timeline_);
  column->addWidget(body_, 1);

  loadErrorLine_ = plainLabel(kLoadError, "chat-load-error", this);
  loadErrorLine_->setStyleSheet("color: #8B9BB0; font-size: 11px;");
  loadErrorLine_->hide();
  column->addWidget(loadErrorLine_);
  composerError_ = errorLabel("chat-composer-error", this);
  column->addWidget(composerError_);

  auto* composerRow = new QHBoxLayout;
  emoji::EmojiInputOptions options;
  // The EmojiInput constructor has to call this factory, because composer_ is used right after it
  // to connect textChanged.
  options.field = [this](QWidget* p, double) {
    composer_ = textField("chat-input", "Message", p);
    // A placeholder is not a name: a screen reader would find no box.
    composer_->setAccessibleName(QStringLiteral("Message"));
    return composer_;
  };
  options.maxBytes = static_cast<int>(kMaxBytes);
  options.buttonId = "chat-emoji-button";
  options.endInset = 44;
  options.submit = [this] { send(); };
  auto* input = new emoji::EmojiInput(std::move(options), this);
  connect(composer_, &QPlainTextEdit::textChanged, this, [this] { onComposerChanged(); });
  sendButton_ = new QPushButton("Send", this);
  sendButton_->setObjectName("chat-send");
  connect(sendButton_, &QPushButton::clicked, this, [this] { send(); });
  composerRow->addWidget(input, 1);
  composerRow->addWidget(sendButton_);
  column->addLayout(composerRow);

  if (in_.membersPanel) members->addWidget(in_.membersPanel);
  membersSlot_->setVisible(in_.membersPanel != nullptr);
  if (in_.blocks) blocksSub_ = in_.blocks->changes().subscribe([this] { rebuild(); });
  // Comes last because attach fills the composer and rebuilds the body, so the widgets made above
  // must exist.
  attach();
}

// Both subscriptions end before the members and child widgets go, so no state or draft callback
// can reach a half destroyed view. The draft needs no saving here: onComposerChanged stores it as
// the user types.
ConversationChatView::~ConversationChatView() {
  detachDrafts();
  stateSub_.cancel();
}

std::string ConversationChatView::conversationId() const {
  return in_.repository->conversationId();
}

// Runs for the first repository and again for each new one; assigning stateSub_ replaces the
// earlier subscription. The current state is then copied by hand, so rebuild has something to show
// before the first change arrives.
void ConversationChatView::attach() {
  stateSub_ =
      in_.repository->changes().subscribe([this](const conv::ConversationState& s) { onState(s); });
  state_ = in_.repository->state();
  attachDrafts();
  base::runDetached(quietly(in_.repository->loadInitial()), "conversation load");
  rebuild();
  // Waits for the event loop, so that afterFrame measures the timeline after this call has
  // finished building it.
  QTimer::singleShot(0, this, [this] { afterFrame(); });
}

// Compares the new inputs with the held ones before replacing them, and redoes just what differs.
// A changed title or flag needs no more than the final rebuild.
void ConversationChatView::setInputs(Inputs inputs) {
  const bool newRepository = inputs.repository != in_.repository;
  const bool newDocs = inputs.chatDocs != in_.chatDocs;
  if (inputs.blocks != in_.blocks) {
    blocksSub_ = inputs.blocks ? inputs.blocks->changes().subscribe([this] { rebuild(); })
                               : base::Subscription();
  }
  QWidget* panel = inputs.membersPanel;
  if (panel != in_.membersPanel) {
    // The view owns the panel it was given, so the replaced one is deleted here, and deferred in
    // case it is still handling an event.
    if (in_.membersPanel) in_.membersPanel->deleteLater();
    if (panel) membersSlot_->layout()->addWidget(panel);
    membersSlot_->setVisible(panel != nullptr);
  }
  // Must happen while in_ still names the old conversation. With the drafts detached first,
  // clearing the composer is not taken for typing and does not wipe the old conversation's stored
  // draft.
  if (newRepository || newDocs) {
    detachDrafts();
    setComposerText({});
  }
  in_ = std::move(inputs);
  if (newRepository) {
    // The id belongs to a message of the previous repository and could match an unrelated one in
    // the new one.
    editingId_.reset();
    attach();
    return;
  }
  if (newDocs) attachDrafts();
  rebuild();
}

// Drafts.

void ConversationChatView::attachDrafts() {
  draftsAttached_ = in_.chatDocs != nullptr;
  if (!in_.chatDocs) return;
  const std::string stored = in_.chatDocs->draftOf(conversationId()).value_or("");
  // A stored draft fills an empty composer but never overwrites text that is already there.
  if (!stored.empty() && composer_->toPlainText().isEmpty()) {
    setComposerText(qs(stored));
  }
  // syncedDraft_ is the last text on which composer and documents are taken to agree.
  // onDraftChanged compares with it to tell an untouched composer from one with local changes.
  syncedDraft_ = composer_->toPlainText().toStdString();
  draftSub_ =
      in_.chatDocs->draftChanges().subscribe([this](const std::string& id) { onDraftChanged(id); });
}

void ConversationChatView::detachDrafts() {
  draftSub_.cancel();
  draftsAttached_ = false;
}

// The flag makes onComposerChanged ignore the textChanged signal that setPlainText raises, so text
// set by the program is not written back as a draft.
void ConversationChatView::setComposerText(const QString& text) {
  settingComposer_ = true;
  composer_->setPlainText(text);
  moveCaretToEnd(composer_);
  settingComposer_ = false;
}

void ConversationChatView::onComposerChanged() {
  if (!draftsAttached_ || !in_.chatDocs || settingComposer_) return;
  const std::string text = composer_->toPlainText().toStdString();
  if (text == syncedDraft_) return;
  // A text the documents cannot hold is not in step with them, so a draft
  // from another device never replaces it.
  if (text.size() > kMaxBytes) return;
  // Set before the write, so a change signal raised by setDraft itself already finds the composer
  // in step.
  syncedDraft_ = text;
  in_.chatDocs->setDraft(conversationId(), text);
}

// Takes over a draft changed elsewhere. With "hi" both synced and in the composer, a stored "hi
// there" replaces it; had the composer held a text other than the synced "hi", it would stay as it
// is.
void ConversationChatView::onDraftChanged(const std::string& id) {
  if (id != conversationId() || !in_.chatDocs) return;
  const std::string stored = in_.chatDocs->draftOf(id).value_or("");
  const std::string local = composer_->toPlainText().toStdString();
  if (stored == local) return;
  // A local change the documents have not caught up with wins.
  if (local != syncedDraft_) return;
  syncedDraft_ = stored;
  setComposerText(qs(stored));
}

// State.

void ConversationChatView::onState(const conv::ConversationState& state) {
  state_ = state;
  rebuild();
  // Marks as read only when the loaded state reaches the latest message and something is unread.
  // The unread test also keeps a state with nothing unread from asking again.
  if (state.loaded && state.unread > 0 && state.atLatest)
    base::runDetached(quietly(in_.repository->markRead()), "conversation read");
  QTimer::singleShot(0, this, [this] { afterFrame(); });
}

// When the rows do not fill the viewport there is nothing to scroll, so onScroll could not ask for
// older messages. This asks instead, and since each new state schedules it again, pages keep
// loading until the view can scroll or the history ends.
void ConversationChatView::afterFrame() {
  if (body_->currentWidget() != timeline_ || !timeline_->isVisible() || !timeline_->hasPosition())
    return;
  if (timeline_->maxScrollExtent() <= 0) maybeLoadOlder(true);
}

// The state checks apply even when forced: no second page while one is loading, and none once the
// history is complete. The offset grows towards older messages, so with a maximum extent of 1000
// and a slack of 240, loading starts at offset 760.
void ConversationChatView::maybeLoadOlder(bool force) {
  if (!state_.loaded || state_.loadingOlder || !state_.hasMoreHistory || state_.items.empty())
    return;
  const bool positioned =
      body_->currentWidget() == timeline_ && timeline_->isVisible() && timeline_->hasPosition();
  if (!force && positioned &&
      timeline_->scrollOffset() < timeline_->maxScrollExtent() - kPagingSlack)
    return;
  base::runDetached(quietly(in_.repository->loadOlder()), "conversation older page");
}

// Keeps the first item for each key and drops repeats. Own messages and system notices stay even
// if hiddenSender would match their sender.
void ConversationChatView::computeVisible() {
  visible_.clear();
  std::unordered_set<std::string> seen;
  for (const auto& item : state_.items) {
    if (!seen.insert(itemKey(item)).second) continue;
    const bool shown = item.isMine || item.kind == conv::MessageKind::system ||
                       !(in_.hiddenSender && in_.hiddenSender(item.senderId));
    if (shown) visible_.push_back(item);
  }
}

// Derives everything shown from state_, in_ and the edit fields, so it can be called after any
// change to them.
void ConversationChatView::rebuild() {
  computeVisible();
  const int n = static_cast<int>(visible_.size());
  loadErrorLine_->setVisible(state_.loaded && state_.error.has_value());
  if (!state_.loaded && n == 0) {
    body_->setCurrentWidget(state_.error ? static_cast<QWidget*>(loadErrorCentre_) : spinner_);
    return;
  }
  // With no visible item but more history, for example when all loaded messages come from hidden
  // senders, the timeline is still shown, because its top row is the way to the older pages.
  if (n == 0 && !state_.hasMoreHistory) {
    body_->setCurrentWidget(empty_);
    return;
  }
  // New rows may replace the edit field, so its focus is noted first. buildEditBox sets editField_
  // again when it builds the edit row during setRows.
  const bool editHadFocus = editField_ && editField_->hasFocus();
  editField_ = nullptr;
  body_->setCurrentWidget(timeline_);
  timeline_->setRows(
      n + 1, [this](int row, QWidget* parent) { return buildRow(row, parent); },
      [this, n](int row) {
        if (row >= n) return QStringLiteral("top");
        // Row 0 is the newest message while visible_ runs from oldest to newest. With three items,
        // row 0 is visible_[2], row 2 is visible_[0] and row 3 is the extra top row.
        const auto& item = visible_[static_cast<std::size_t>(n - 1 - row)];
        // The key changes when editing starts or ends and when the status changes, so such a row
        // does not pass for the one shown before. The id is tested first because two empty
        // optionals compare equal, which would mark unsent messages as being edited.
        const bool edited = item.id && editingId_ == item.id;
        return qs(itemKey(item)) + (edited ? "|edit" : "") +
               QString::number(static_cast<int>(item.status));
      });
  if (editHadFocus && editField_) editField_->setFocus();
}

QWidget* ConversationChatView::buildTop(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(8, 8, 8, 8);
  if (state_.loadingOlder) {
    layout->addWidget(plainLabel("Loading earlier messages...", "chat-loading-older", box), 0,
                      Qt::AlignCenter);
  } else if (!state_.hasMoreHistory) {
    layout->addWidget(plainLabel("Start of conversation", "chat-start-marker", box), 0,
                      Qt::AlignCenter);
  } else {
    // Loads directly, without the distance check in maybeLoadOlder, as the user has asked for it.
    auto* button = new QPushButton("Load earlier messages", box);
    button->setObjectName("chat-load-older");
    connect(button, &QPushButton::clicked, this, [this] {
      base::runDetached(quietly(in_.repository->loadOlder()), "conversation older page");
    });
    layout->addWidget(button, 0, Qt::AlignCenter);
  }
  return box;
}

QWidget* ConversationChatView::buildRow(int row, QWidget* parent) {
  const int n = static_cast<int>(visible_.size());
  if (row >= n) return buildTop(parent);
  const conv::TimelineItem item = visible_[static_cast<std::size_t>(n - 1 - row)];
  const QString id = item.id ? QString::number(*item.id) : QString();
  if (item.kind == conv::MessageKind::system) {
    const auto notice = item.notice();
    auto* system = new SystemRow(
        notice ? qs(GroupText::notice(*notice, in_.myUserId)) : "Group updated", parent);
    system->setObjectName("system-" + id);
    return system;
  }
  if (item.deleted) {
    auto* deleted = new DeletedRow(item.isMine, parent);
    deleted->setObjectName("deleted-" + id);
    return deleted;
  }
  MessageBubble::Inputs bubble;
  bubble.item = item;
  // In a direct chat the other person is the one the chat is named after;
  // in a group a name that is only the sender's id is no name to show.
  const bool named = !item.senderName.empty() && item.senderName != item.senderId;
  bubble.senderLabel = item.isMine  ? "You"
                       : !in_.group ? in_.title
                       : named      ? item.senderName
                                    : std::string("Member");
  bubble.safetyTarget = safetyTargetFor(item);
  if (item.id && editingId_ == item.id) bubble.editBox = buildEditBox();
  bubble.actions = actionsFor(item);
  // The bubble's callbacks can be called late; the token turns them into no-ops once the view is
  // gone. They name the message by clientMsgId, because id may be unset.
  auto alive = guard_.token();
  const std::string clientMsgId = item.clientMsgId;
  bubble.retry = [this, alive, clientMsgId] {
    if (alive) base::runDetached(quietly(in_.repository->retry(clientMsgId)), "message retry");
  };
  bubble.discard = [this, alive, clientMsgId] {
    if (alive) in_.repository->discard(clientMsgId);
  };
  auto* widget = new MessageBubble(std::move(bubble), parent);
  widget->setObjectName(qs("bubble-" + itemKey(item)));
  return widget;
}

// Own messages and those without an id give no target. Without a reportContext the session is
// named after the conversation, so conversation "42" gives "conv:42".
std::optional<safety_ui::SafetyTarget> ConversationChatView::safetyTargetFor(
    const conv::TimelineItem& item) const {
  if (item.isMine || !item.id) return std::nullopt;
  safety_ui::SafetyTarget target;
  target.userId = item.senderId;
  target.displayName = in_.group && !item.senderName.empty() && item.senderName != item.senderId
                           ? item.senderName
                       : in_.group ? "Member"
                                   : in_.title;
  target.kind = v2::ReportKind::chat;
  target.messageId = std::to_string(*item.id);
  target.messageText = item.text();
  target.sessionId = in_.reportContext.value_or("conv:" + conversationId());
  target.hasModerationServer = true;
  target.conversationId = conversationId();
  return target;
}

// Nothing is offered until a message is sent, nor for deleted or system items. Own messages can be
// edited and deleted; those of others can be deleted at most, and only with mayDeleteOthers.
std::vector<MessageAction> ConversationChatView::actionsFor(const conv::TimelineItem& item) {
  std::vector<MessageAction> actions;
  if (item.status != conv::MessageStatus::sent) return actions;
  const bool eligible = item.id && !item.deleted && item.kind != conv::MessageKind::system;
  if (!eligible) return actions;
  auto alive = guard_.token();
  if (item.isMine) {
    actions.push_back({"edit", "Edit", [this, alive](QWidget*, const conv::TimelineItem& i) {
                         if (alive) startEdit(i);
                       }});
  }
  if (item.isMine || in_.mayDeleteOthers) {
    actions.push_back({"delete", "Delete", [this, alive](QWidget*, const conv::TimelineItem& i) {
                         if (alive) confirmDelete(i);
                       }});
  }
  return actions;
}

// Editing.

void ConversationChatView::startEdit(const conv::TimelineItem& item) {
  if (!item.id) return;
  editingId_ = item.id;
  // The text being edited lives in the view and not in the field, so it survives a rebuild that
  // makes a new field.
  editText_ = qs(item.text());
  editError_.clear();
  editFocus_ = true;
  rebuild();
}

void ConversationChatView::cancelEdit() {
  editingId_.reset();
  editError_.clear();
  rebuild();
}

QWidget* ConversationChatView::buildEditBox() {
  auto* box = new QWidget;
  box->setObjectName("edit-box");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  emoji::EmojiInputOptions options;
  QPlainTextEdit* field = nullptr;
  // Captures the local by reference, so it must run before this method returns; the EmojiInput
  // constructor runs it, and field is used straight after.
  options.field = [&field, this](QWidget* p, double) {
    field = textField("edit-input", {}, p);
    field->setPlainText(editText_);
    return field;
  };
  options.maxBytes = static_cast<int>(kMaxBytes);
  options.buttonId = "edit-emoji";
  options.endInset = 44;
  options.focusAtStart = editFocus_;
  options.submit = [this] { saveEdit(); };
  options.inserted = [this] {
    editError_.clear();
    if (auto* e = findChild<QLabel*>("edit-error")) setError(e, {});
  };
  auto* input = new emoji::EmojiInput(std::move(options), box);
  moveCaretToEnd(field);
  if (editFocus_) field->setFocus();
  // Focus is taken once, when editing starts. Later rebuilds leave it to rebuild, which restores
  // it only if the field had it.
  editFocus_ = false;
  connect(field, &QPlainTextEdit::textChanged, this,
          [this, field] { editText_ = field->toPlainText(); });
  editField_ = field;
  column->addWidget(input);
  auto* error = errorLabel("edit-error", box);
  setError(error, editError_);
  column->addWidget(error);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", box);
  cancel->setObjectName("edit-cancel");
  auto* save = new QPushButton("Save", box);
  save->setObjectName("edit-save");
  // Queued: both rebuild the timeline, which holds these buttons.
  connect(
      cancel, &QPushButton::clicked, this, [this] { cancelEdit(); }, Qt::QueuedConnection);
  connect(
      save, &QPushButton::clicked, this, [this] { saveEdit(); }, Qt::QueuedConnection);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  return box;
}

// A refused text keeps the editor open with the reason. Otherwise the editor closes before the
// request is made, and a failure is reported by a notice.
void ConversationChatView::saveEdit() {
  if (!editingId_) return;
  const std::int64_t id = *editingId_;
  const QString trimmed = editText_.trimmed();
  const std::string text = trimmed.toStdString();
  auto refuse = [this](const QString& why) {
    editError_ = why;
    rebuild();
  };
  if (text.empty()) return refuse("A message cannot be empty. Delete it instead.");
  // The limit counts UTF-8 bytes, not characters: 600 emoji of four bytes each make 2400 bytes and
  // are refused at 2048.
  if (text.size() > kMaxBytes) return refuse(kTooLong);
  std::string current;
  for (const auto& item : state_.items) {
    if (item.id == id) current = item.text();
  }
  editingId_.reset();
  editError_.clear();
  rebuild();
  // An unchanged text closes the editor without a request.
  if (text == current) return;
  auto alive = guard_.token();
  // Captures nothing and takes its values as parameters, which are kept in the coroutine frame.
  // Captures would belong to the lambda object, which is gone once saveEdit returns while the edit
  // may still be waiting.
  auto run = [](ConversationChatView* self, base::LifetimeToken alive, std::int64_t id,
                std::string text) -> QCoro::Task<> {
    try {
      co_await self->in_.repository->edit(id, text);
    } catch (...) {
      if (alive) self->snack("edit-failed", qs(GroupText::editError(std::current_exception())));
    }
  };
  base::runDetached(run(this, alive, id, text), "message edit");
}

void ConversationChatView::confirmDelete(const conv::TimelineItem& item) {
  if (!item.id) return;
  auto run = [](ConversationChatView* self, base::LifetimeToken alive, std::int64_t id,
                bool mine) -> QCoro::Task<> {
    web::ModalBuilder build = [mine](QWidget*) -> QWidget* {
      auto* body = new QWidget();
      body->setObjectName("delete-confirm-dialog");
      auto* column = new QVBoxLayout(body);
      auto* title = plainLabel("Delete this message?", "delete-confirm-title", body);
      title->setStyleSheet("font-size: 18px; font-weight: 700;");
      column->addWidget(title);
      column->addWidget(plainLabel(mine ? "It will be removed for everyone in this chat."
                                        : "It will be removed for everyone in this group.",
                                   "delete-confirm-text", body));
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      auto* cancel = new QPushButton("Cancel", body);
      cancel->setObjectName("delete-cancel");
      auto* confirm = new QPushButton("Delete", body);
      confirm->setObjectName("delete-confirm");
      confirm->setDefault(true);
      QObject::connect(cancel, &QPushButton::clicked, body,
                       [body] { web::closeWebModal(body, false); });
      QObject::connect(confirm, &QPushButton::clicked, body,
                       [body] { web::closeWebModal(body, true); });
      row->addWidget(cancel);
      row->addWidget(confirm);
      column->addLayout(row);
      return body;
    };
    const std::optional<QVariant> answer =
        co_await web::showWebModal(self, build, true, 440, false);
    // A dialog closed without an answer counts as cancel. The view may have gone while the dialog
    // was open, so the token is checked before self is used again.
    if (!answer || !answer->toBool() || !alive) co_return;
    try {
      co_await self->in_.repository->deleteMessage(id);
    } catch (...) {
      if (alive) self->snack("delete-failed", qs(GroupText::deleteError(std::current_exception())));
    }
  };
  base::runDetached(run(this, guard_.token(), *item.id, item.isMine), "message delete");
}

// Composer.

QString ConversationChatView::composerError() const {
  return composerError_->text();
}

void ConversationChatView::send() {
  const QString trimmed = composer_->toPlainText().trimmed();
  const std::string text = trimmed.toStdString();
  if (text.empty()) return;
  if (text.size() > kMaxBytes) {
    setError(composerError_, kTooLong);
    return;
  }
  // The text goes only once the message is queued: a refusal at once (a
  // closed conversation) queues nothing and would lose it. Failures after
  // that show on the message itself.
  auto outcome = std::make_shared<SendOutcome>();
  base::runDetached(watchSend(in_.repository->sendText(text), outcome), "message send");
  // From here on a failure is no longer a refusal, since sendText has returned its task and its
  // immediate part has run.
  outcome->settled = true;
  if (outcome->refused) {
    setError(composerError_, "This chat is closed.");
    return;
  }
  // Clearing raises textChanged, so onComposerChanged also empties the stored draft.
  composer_->clear();
  setError(composerError_, {});
  if (body_->currentWidget() == timeline_) timeline_->jumpToBottom();
}

void ConversationChatView::snack(const QString& key, const QString& text) {
  ui::showCallNotice(ui::nearestMessenger(this), key, text);
}

}  // namespace qv::chats

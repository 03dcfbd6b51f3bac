// The timeline and composer of one conversation, shared by the friend
// conversation page and the group page: visible items without hidden
// senders, the rows with their actions, editing and deleting, the composer
// with its draft in the chat documents, paging of older messages and read
// marking.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "conversations/timeline_item.h"
#include "social/ui/message_rows.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace qv::conv {
class ChatDocs;
class ConversationRepository;
}  // namespace qv::conv
namespace qv::v2 {
class BlockService;
}

namespace qv::chats {

class ReversedTimeline;

class ConversationChatView : public QWidget {
 public:
  static constexpr std::size_t kMaxBytes = 2048;
  // Older pages load once the oldest row is this close.
  static constexpr int kPagingSlack = 240;

  struct Inputs {
    conv::ConversationRepository* repository = nullptr;  // required; outlives the view
    std::string title;
    std::function<bool(const std::string& userId)> hiddenSender;
    v2::BlockService* blocks = nullptr;
    bool mayDeleteOthers = false;
    bool group = false;
    std::optional<std::string> myUserId;
    conv::ChatDocs* chatDocs = nullptr;  // none while not attached
    QWidget* membersPanel = nullptr;     // taken
    std::optional<std::string> reportContext;
  };

  explicit ConversationChatView(Inputs inputs, QWidget* parent = nullptr);
  ~ConversationChatView() override;

  // Another repository or other chat documents: drafts move, the composer
  // is cleared, a new repository is loaded.
  void setInputs(Inputs inputs);

  const conv::ConversationState& state() const { return state_; }
  const std::vector<conv::TimelineItem>& visibleItems() const { return visible_; }
  std::vector<MessageAction> actionsFor(const conv::TimelineItem& item);
  std::optional<safety_ui::SafetyTarget> safetyTargetFor(const conv::TimelineItem& item) const;

  ReversedTimeline* timeline() const { return timeline_; }
  QPlainTextEdit* composer() const { return composer_; }
  QString composerError() const;
  QPlainTextEdit* editField() const { return editField_; }
  QString editError() const { return editError_; }
  std::optional<std::int64_t> editing() const { return editingId_; }

  // Rebuilds the timeline from the held state (block list changes).
  void refresh() { rebuild(); }
  void send();
  void startEdit(const conv::TimelineItem& item);
  void cancelEdit();
  void saveEdit();
  void confirmDelete(const conv::TimelineItem& item);
  void maybeLoadOlder(bool force = false);

 private:
  void attach();
  void detachDrafts();
  void attachDrafts();
  void onState(const conv::ConversationState& state);
  void onComposerChanged();
  void onDraftChanged(const std::string& conversationId);
  void rebuild();
  void computeVisible();
  QWidget* buildRow(int row, QWidget* parent);
  QWidget* buildTop(QWidget* parent);
  QWidget* buildEditBox();
  void afterFrame();
  void setComposerText(const QString& text);
  void snack(const QString& key, const QString& text);
  std::string conversationId() const;

  Inputs in_;
  conv::ConversationState state_;
  std::vector<conv::TimelineItem> visible_;

  QWidget* membersSlot_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* loadErrorCentre_ = nullptr;
  QLabel* empty_ = nullptr;
  ReversedTimeline* timeline_ = nullptr;
  QLabel* loadErrorLine_ = nullptr;
  QLabel* composerError_ = nullptr;
  QPlainTextEdit* composer_ = nullptr;
  QPushButton* sendButton_ = nullptr;

  std::optional<std::int64_t> editingId_;
  QString editText_;
  QString editError_;
  QPointer<QPlainTextEdit> editField_;
  bool editFocus_ = false;

  std::string syncedDraft_;
  bool draftsAttached_ = false;
  bool settingComposer_ = false;
  base::Subscription stateSub_;
  base::Subscription draftSub_;
  base::Subscription blocksSub_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::chats

#pragma once
// The room chat column of the main screen: its frame in three modes, the
// resize handle beside the docked column, and the body (lines, typing,
// send error, moderation, gate and composer) over one RoomChatService.
// The composer's text (a document) and the chat width belong to the main
// screen and outlive the sidebar.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "chat/ui/chat_message_tile.h"
#include "moderation_ui/ui/moderation_palette.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTextDocument;
class QVariantAnimation;
class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::chat {
class RoomChatService;
}
namespace qv::emoji {
class EmojiInput;
}
namespace qv::listening {
class ListeningSnapshotSource;
class LiveChatGate;
}  // namespace qv::listening
namespace qv::safety_ui {
class MotionPreference;
}
namespace qv::v2 {
class BlockService;
}

namespace qv::chat_ui {

enum class ChatSidebarMode { docked, overlay, phone };

// What the chat needs of the user's live access: guest lock and the login
// prompt (the account flow implements it).
class ChatLiveAccess {
 public:
  virtual ~ChatLiveAccess() = default;
  virtual bool guestLocked() const = 0;
  virtual QCoro::Task<> prompt(QWidget* context) = 0;
  virtual QCoro::Task<> serverRequiresAccount(QWidget* context) = 0;
};

struct ChatSidebarDeps {
  listening::ListeningSnapshotSource* source = nullptr;  // required
  base::Scheduler* scheduler = nullptr;                  // required
  const base::Clock* clock = nullptr;                    // required
  moderation_ui::UrlOpener opener;
  ChatLiveAccess* liveAccess = nullptr;
  safety_ui::MotionPreference* motion = nullptr;  // none: animations on
};

class ChatSidebarFrame : public QWidget {
 public:
  static constexpr int kMinBody = 300;
  ChatSidebarFrame(ChatSidebarMode mode, QWidget* body, QWidget* parent = nullptr,
                   int topInset = 0);
  ChatSidebarMode mode() const { return mode_; }
  QScrollArea* scroller() const { return scroller_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChatSidebarMode mode_;
  QScrollArea* scroller_ = nullptr;
};

class ChatResizeHandle : public QWidget {
 public:
  static constexpr double kStep = 20;
  ChatResizeHandle(double width, std::function<void(double)> onWidth, QWidget* parent = nullptr);
  void setChatWidth(double width) { width_ = width; }
  bool active() const { return active_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setActive(bool active);

  double width_;
  std::function<void(double)> onWidth_;
  bool active_ = false;
  std::optional<double> dragFrom_;
};

class ChatBody : public QWidget {
 public:
  static constexpr int kBottomSlack = 80;
  static constexpr int kTypingHeight = 18;
  static constexpr int kMaxUnits = 1000;

  // The service (may be null) outlives the body or is replaced first
  // (setService); the document and the deps outlive it.
  ChatBody(chat::RoomChatService* service, QTextDocument* composerText, ChatSidebarDeps deps,
           QWidget* parent = nullptr);
  ~ChatBody() override;

  void setService(chat::RoomChatService* service);

  QScrollArea* history() const { return history_; }
  QPlainTextEdit* input() const { return input_; }
  emoji::EmojiInput* composer() const { return composer_; }
  QLabel* typingLine() const { return typing_; }
  // Under the composer, from nine tenths of the limit on.
  QLabel* lengthLine() const { return length_; }
  double typingOpacity() const;
  bool pulsing() const;
  std::optional<QString> sendError() const { return sendError_; }
  bool atBottom() const { return atBottom_; }
  bool sending() const { return sending_; }
  const std::optional<std::string>& editingId() const { return editingId_; }
  ChatMessageTile* tileFor(const std::string& id) const;
  // Rebuilds now (normally on every change of the service).
  void rebuild();
  QCoro::Task<> send();
  QCoro::Task<> loadEarlier();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void listen();
  void onService();
  void onModeration();
  void onText();
  void passTyping(bool typing);
  void stopEditing();
  void rebuildTyping();
  void rebuildTrailing();
  void scrollToEndLater();
  QWidget* buildComposer(QWidget* previous, QWidget* parent, bool allowed);
  void updateComposerState();
  void showLength(int used, bool cut);
  bool guestLocked() const;
  bool restricted() const;
  void promptLogin();
  v2::BlockService* blocks() const;
  bool blocked(const std::string& id) const;

  chat::RoomChatService* service_;
  QTextDocument* text_;
  ChatSidebarDeps deps_;
  QScrollArea* history_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPushButton* loadEarlier_ = nullptr;
  QLabel* lastRemoved_ = nullptr;
  QLabel* typing_ = nullptr;
  QGraphicsOpacityEffect* typingOpacity_ = nullptr;
  QVariantAnimation* pulse_ = nullptr;
  QLabel* sendErrorLine_ = nullptr;
  QWidget* moderationPanel_ = nullptr;
  QVBoxLayout* moderationSlot_ = nullptr;
  listening::LiveChatGate* gate_ = nullptr;
  emoji::EmojiInput* composer_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QLabel* length_ = nullptr;
  QWidget* trailing_ = nullptr;
  std::map<std::string, QPointer<QWidget>> rows_;
  // Lines taken from the composer, sent one after the other in order.
  std::deque<QString> outbox_;
  bool sending_ = false;
  bool atBottom_ = true;
  std::size_t knownCount_ = 0;
  std::optional<QString> sendError_;
  std::optional<std::string> editingId_;
  bool typingSent_ = false;
  bool chatOpen_ = true;
  bool canEditShown_ = false;
  v2::BlockService* blocksSeen_ = nullptr;
  base::Subscription serviceSub_;
  base::Subscription moderationSub_;
  base::Subscription blocksSub_;
};

// The sidebar: the frame for the mode around the body.
class ChatSidebar : public QWidget {
 public:
  ChatSidebar(ChatSidebarMode mode, chat::RoomChatService* service, QTextDocument* composerText,
              ChatSidebarDeps deps, QWidget* parent = nullptr);
  ChatSidebarFrame* frame() const { return frame_; }
  ChatBody* body() const { return body_; }

 private:
  ChatSidebarFrame* frame_;
  ChatBody* body_;
};

}  // namespace qv::chat_ui

/*
 * Shows the chat with one friend: a header with presence, name, call button and menu above the
 * message view. The constructor looks the friend up by user id and leaves the page empty when
 * there is no friend or no conversation yet. Later changes to friends or blocks go through check,
 * which refreshes the header or closes the page once. Calls, safety actions and the safety number
 * run as detached coroutines that carry a lifetime token, because the page can be destroyed while
 * they wait.
 */
#include "social/ui/conversation_chat_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "conversations/chat_docs.h"
#include "conversations/conversation_repository.h"
#include "conversations/conversations_service.h"
#include "feature_api/ui/web/web_modal.h"
#include "friends/friends_repository.h"
#include "room_media/chat/key_change_tracker.h"
#include "safety/block_service.h"
#include "social/friend_call_errors.h"
#include "social/group_text.h"
#include "social/server_friend_calls.h"
#include "social/ui/call_notice.h"
#include "social/ui/conversation_chat_view.h"
#include "social/ui/external_call_scope.h"
#include "social/ui/presence_dot.h"
#include "social/ui/ui_text.h"

namespace qv::chats {
namespace {

using detail::plainLabel;
using detail::qs;

// The friend's name on one line, cut with an ellipsis when it is too long.
class ElidedTitle : public QLabel {
 public:
  using QLabel::QLabel;
  // Without this the label would ask for the full width of its text and a long name could never be
  // cut.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

 protected:
  // The cut is made while painting, so text() keeps the full name and a resize shows more or less
  // of it without further work.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

}  // namespace

// Collects what a report or block needs to know about a friend. The person is taken by value
// because the coroutine can outlive the caller's copy, while the service is a reference and must
// last until the task is done.
QCoro::Task<safety_ui::SafetyTarget> friendSafetyTarget(conv::ConversationsService& service,
                                                        conv::ConvFriend person) {
  safety_ui::SafetyTarget target;
  target.userId = person.userId;
  target.displayName = person.name;
  target.kind = v2::ReportKind::participant;
  target.hasModerationServer = true;
  // Without a conversation there is no message or session to name, so the target describes the
  // person only.
  if (person.convId.empty()) co_return target;
  auto repository = service.conversation(person.convId);
  try {
    co_await repository->loadInitial();
  } catch (...) {
  }
  const auto items = repository->state().items;
  // Walks from the end to the last message of the friend that has an id. With items 7 from the
  // friend, 9 from the friend and 10 from the user, the result is 9; an item without an id is
  // passed over.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->id && it->senderId == person.userId) {
      target.messageId = std::to_string(*it->id);
      break;
    }
  }
  target.sessionId = "conv:" + person.convId;
  target.conversationId = person.convId;
  co_return target;
}

ConversationChatPage::ConversationChatPage(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const auto found = person();
  detail::darkSurface(this);
  // Remembers the name for the time after the friend has left the list, when the closing notice
  // still needs it.
  if (found) knownName_ = found->name;
  // Subscribed before the early return below, so that a page opened without a conversation also
  // reacts when the friend changes.
  friendsSub_ =
      in_.service->friends().changes().subscribe([this](const friends::FriendsState&) { check(); });
  if (in_.blocks) blocksSub_ = in_.blocks->changes().subscribe([this] { check(); });

  // The header and view are not built in this case, which is why the methods below test the title,
  // dot and call slots before using them.
  if (!found || found->convId.empty()) {
    setObjectName("chat-closed");
    return;
  }
  setObjectName("chat-page");
  conversationId_ = found->convId;

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 8, 12, 8);
  dotSlot_ = new QWidget(this);
  auto* dotLayout = new QHBoxLayout(dotSlot_);
  dotLayout->setContentsMargins(0, 0, 0, 0);
  dotLayout->addWidget(new PresenceDot(sidebarPresenceOf(found->presence), dotSlot_));
  header->addWidget(dotSlot_);
  title_ = new ElidedTitle(this);
  title_->setObjectName("chat-title");
  title_->setTextFormat(Qt::PlainText);
  title_->setText(qs(found->name));
  title_->setMinimumWidth(40);
  // The name's width is ignored by the layout and the stretch gives it the room left over, so a
  // long name cannot push the buttons out.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(title_, 1);

  callSlot_ = new QWidget(this);
  auto* callLayout = new QHBoxLayout(callSlot_);
  callLayout->setContentsMargins(0, 0, 0, 0);
  header->addWidget(callSlot_);
  buildCallButton();
  if (in_.calls) callSub_ = in_.calls->state().listen([this] { buildCallButton(); });

  auto* menuButton = new QToolButton(this);
  menuButton->setObjectName("chat-person-menu");
  menuButton->setToolTip("More actions");
  menuButton->setText(QStringLiteral("\u22EE"));
  connect(menuButton, &QToolButton::clicked, this, [this, menuButton] {
    QMenu* menu = buildPersonMenu();
    // A new menu is built for each click; without this the old ones would stay as children of the
    // page until it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
  });
  header->addWidget(menuButton);
  column->addLayout(header);

  ConversationChatView::Inputs view;
  // The view gets a plain pointer, so the repository has to stay alive in the service as long as
  // the view uses it.
  view.repository = in_.service->conversation(conversationId_).get();
  view.title = found->name;
  view.hiddenSender = in_.isBlocked;
  view.blocks = in_.blocks;
  view.myUserId = in_.service->myUserId();
  view.chatDocs = in_.chatDocs;
  view_ = new ConversationChatView(std::move(view), this);
  column->addWidget(view_, 1);
}

ConversationChatPage::~ConversationChatPage() = default;

// Looked up afresh on each use, since the friend can change or disappear at any time; nullopt
// means no longer in the list.
std::optional<conv::ConvFriend> ConversationChatPage::person() const {
  return in_.service->friends().state().byUserId(in_.friendUserId);
}

QWidget* ConversationChatPage::callButton() const {
  return callSlot_ ? callSlot_->findChild<QWidget*>("friend-call") : nullptr;
}

void ConversationChatPage::buildCallButton() {
  if (!callSlot_) return;
  // Deleted later and not at once, because a click on the button inside can change the call state
  // and lead back here while the click is still being handled.
  if (callScope_) callScope_->deleteLater();
  // Fixed for this scope: the builder may run again when an external call comes or goes, and a
  // change of phase makes a new scope. Without a calls object the button stays disabled.
  const bool idle = in_.calls && in_.calls->state().value().phase == calls::CallPhase::idle;
  callScope_ = new ui::ExternalCallScope(
      [this, idle](QWidget* parent, bool external) -> QWidget* {
        auto* button = new QPushButton(QStringLiteral("Call"), parent);
        button->setObjectName("friend-call");
        button->setToolTip(external ? "Finish your other call first" : "Call");
        button->setEnabled(!external && idle);
        connect(button, &QPushButton::clicked, this, [this] { startCall(); });
        return button;
      },
      nullptr, callSlot_);
  callSlot_->layout()->addWidget(callScope_);
}

void ConversationChatPage::startCall() {
  const auto found = person();
  if (!found || !in_.calls) return;
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine. Captures would be gone with the lambda object once this method returns.
  auto run = [](ConversationChatPage* self, base::LifetimeToken alive,
                conv::ConvFriend peer) -> QCoro::Task<> {
    try {
      co_await self->in_.calls->startCall(std::move(peer));
    } catch (const FriendCallsUnavailable& e) {
      // The page may have been closed during the wait, and the notice is looked up from the page,
      // so the token is tested first.
      if (alive)
        ui::showCallNotice(ui::nearestMessenger(self), "friend-call-unavailable",
                           ui::callUnavailableText(e));
    } catch (...) {
      if (alive)
        ui::showCallNotice(ui::nearestMessenger(self), "friend-call-failed",
                           qs(GroupText::callError(std::current_exception())));
    }
  };
  base::runDetached(run(this, guard_.token(), *found), "friend call start");
}

QMenu* ConversationChatPage::buildPersonMenu() {
  auto* menu = new QMenu(this);
  // The value is stored as the action's data and also handed to choose, while the key only names
  // the action for lookup.
  auto add = [this, menu](const QString& text, const QString& value, const QString& key) {
    QAction* action = menu->addAction(text);
    action->setData(value);
    action->setObjectName(key);
    connect(action, &QAction::triggered, this, [this, value] { choose(value); });
  };
  add("Report Abuse", "report", "safety-menu-report");
  add(qs("Block " + knownName_), "block", "safety-menu-block");
  if (in_.chatDocs) {
    // The label states what the click will do, read at the time the menu is built.
    add(in_.chatDocs->isMuted(conversationId_) ? "Unmute notifications" : "Mute notifications",
        "mute", "friend-menu-mute");
  }
  add("Safety number", "safety", "friend-menu-safety");
  add("Remove Friend", "remove", "friend-menu-remove");
  return menu;
}

void ConversationChatPage::choose(const QString& value) {
  if (value == "safety") return showSafetyNumber();
  if (value == "mute") {
    if (in_.chatDocs)
      in_.chatDocs->setMuted(conversationId_, !in_.chatDocs->isMuted(conversationId_));
    return;
  }
  if (value == "remove") {
    // Works on the service and a copied user id only, so the removal goes on even when the page
    // closes in the meantime.
    auto run = [](conv::ConversationsService* service, std::string userId) -> QCoro::Task<> {
      try {
        co_await service->friends().cancelOutgoing(std::move(userId));
      } catch (...) {
        // The page closes through the friend check once the friendship is gone.
      }
    };
    base::runDetached(run(in_.service, in_.friendUserId), "friend remove");
    return;
  }
  if (value == "report" || value == "block") {
    // The friend may have left the list while the menu was open, in which case there is nothing to
    // act on.
    const auto found = person();
    if (!found) return;
    auto run = [](ConversationChatPage* self, base::LifetimeToken alive, conv::ConvFriend peer,
                  std::string action) -> QCoro::Task<> {
      safety_ui::SafetyTarget target = co_await friendSafetyTarget(*self->in_.service, peer);
      // Building the target can wait for messages to load. The page is the parent for the safety
      // dialogs, so it has to exist still.
      if (!alive) co_return;
      co_await safety_ui::runSafetyAction(self, std::move(target), std::move(action));
    };
    base::runDetached(run(this, guard_.token(), *found, value.toStdString()), "friend safety");
  }
}

void ConversationChatPage::showSafetyNumber() {
  auto run = [](ConversationChatPage* self, base::LifetimeToken alive) -> QCoro::Task<> {
    // Keys are loaded before the number is read; otherwise a friend with a known key could be
    // shown as having none.
    if (self->in_.loadFriendKeys) co_await self->in_.loadFriendKeys();
    if (!alive) co_return;
    // Uses the tracker given to the page, or the one shared by the process when there is none.
    room_media::KeyChangeTracker& keys =
        self->in_.keys ? *self->in_.keys : room_media::KeyChangeTracker::instance();
    const std::optional<std::string> number = keys.safetyNumberWith(self->in_.friendUserId);
    const std::string name = self->knownName_;
    // The builder holds copies of the number and name and nothing of the page. The dialog
    // therefore shows the number as it was on opening, even if a key changes while it is shown.
    web::ModalBuilder build = [number, name](QWidget*) -> QWidget* {
      auto* body = new QWidget();
      body->setObjectName("safety-number-dialog");
      auto* column = new QVBoxLayout(body);
      column->setSpacing(12);
      auto* title = plainLabel(qs("Safety number with " + name), "safety-number-title", body);
      title->setStyleSheet("font-size: 18px; font-weight: 700;");
      column->addWidget(title);
      if (!number) {
        column->addWidget(plainLabel(
            "No key has been seen yet. Make one call with this person first, then check again.",
            "safety-number-none", body));
      } else {
        auto* digits = plainLabel(qs(*number), "safety-number-text", body);
        digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono(QStringLiteral("monospace"));
        // The hint lets Qt pick another fixed-width font where no family of that name exists,
        // which keeps the digits easy to compare.
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(18);
        digits->setFont(mono);
        column->addWidget(digits);
        column->addWidget(plainLabel(
            "Ask them to open this screen and read their number. Both numbers must be the same.",
            "safety-number-hint", body));
      }
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      auto* close = new QPushButton("Close", body);
      close->setObjectName("safety-number-close");
      QObject::connect(close, &QPushButton::clicked, body, [body] { web::closeWebModal(body); });
      row->addWidget(close);
      column->addLayout(row);
      return body;
    };
    co_await web::showWebModal(self, build, true, 480, false);
  };
  base::runDetached(run(this, guard_.token()), "safety number");
}

// The page may be covered by another route; it still follows the friend.
void ConversationChatPage::check() {
  // Closing happens once. Changes that arrive between the decision and the removal of the page
  // must not show a second notice or pop another route.
  if (closed_) return;
  const auto found = person();
  // Updated before the decision to close, so that the notice uses the latest name.
  if (found) knownName_ = found->name;
  const bool blocked = found && in_.isBlocked && in_.isBlocked(found->userId);
  if (found && found->state == conv::FriendshipState::accepted && !blocked) {
    if (title_) title_->setText(qs(found->name));
    if (dotSlot_) {
      auto* layout = dotSlot_->layout();
      // takeAt hands over the layout item but not its widget's deletion, so both are deleted here;
      // otherwise the old dot would stay visible beside the new one.
      while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      layout->addWidget(new PresenceDot(sidebarPresenceOf(found->presence), dotSlot_));
    }
    return;
  }
  closed_ = true;
  // A friend who was blocked but is still accepted closes the page without this notice, as the
  // friendship has not ended.
  if (!found || found->state != conv::FriendshipState::accepted) {
    ui::showCallNotice(ui::nearestMessenger(this), "friend-removed-banner",
                       qs(GroupText::closed(conv::ConversationClosure::notFriends, knownName_)));
  }
  auto alive = guard_.token();
  // Put off to the next turn of the event loop because check runs inside a change notification,
  // and popping the route could destroy this page and its subscriptions in the middle of it.
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive) return;
    if (qv::ui::Navigator* navigator = qv::ui::Navigator::of(this)) {
      // Pops only when the top route holds this page, so a route that covers it is not closed by
      // mistake.
      navigator->popIfTopHolds(this);
    }
  });
}

}  // namespace qv::chats

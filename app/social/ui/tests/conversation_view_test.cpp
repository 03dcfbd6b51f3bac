// The conversation view and page over the real conversations service and
// repositories, the conversations client and the fake community on a fake
// connection in virtual time; chat documents in memory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "base/ui/navigator.h"
#include "conversations/chat_docs.h"
#include "conversations/conversation_repository.h"
#include "conversations/conversations_service.h"
#include "conversations/testing/conv_world.h"
#include "feature_api/ui/web/tests/screens.h"
#include "friends/friends_repository.h"
#include "room_media/chat/key_change_tracker.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "social/server_friend_calls.h"
#include "social/testing/friend_calls_fakes.h"
#include "social/ui/conversation_chat_page.h"
#include "social/ui/conversation_chat_view.h"
#include "social/ui/reversed_timeline.h"

namespace qv::chats {
namespace {

using proto::ProtoStr;
// The one conversation the tests use: Ann's friend entry carries it, seeded messages go into it,
// and the expected draft keys and session ids are built from it.
constexpr const char* kConv = "d-ann";

proto::Friend ann(uint8_t state = 0) {
  return proto::Friend{.userId = ProtoStr::of("ann"),
                       .name = ProtoStr::of("Ann"),
                       .state = state,
                       .presence = 1,
                       .convId = ProtoStr::of(kConv)};
}

// Holds the whole world of one test. A test seeds history if it needs any, calls start(), shows a
// view or page, and pumps after each step whose effects it wants to see. The order of the members
// matters: the service refers to parts of the world and the block service to its API and store, so
// each is declared after what it uses and destroyed before it.
struct Rig {
  Rig() {
    w.community.selfId = "me";
    // Ann has a conversation and Bo has none, which gives tests both kinds of friend.
    w.community.friends = {ann(), proto::Friend{.userId = ProtoStr::of("bo"),
                                                .name = ProtoStr::of("Bo"),
                                                .convId = ProtoStr::of("")}};
    window.resize(640, 720);
    nav = new ui::Navigator(&window);
    nav->resize(640, 720);
    // The bottom route, so that a page which pops itself leaves something on top to check by name.
    nav->push(std::make_unique<ui::Route>("home", ui::Route::Kind::page,
                                          [](QWidget* p) { return new QLabel("home", p); }));
  }
  // The navigator goes first, taking the views with it, because they point into the service.
  // Disposing of the service is asynchronous and needs the world's scheduler, so it is run here,
  // before the members are destroyed.
  ~Rig() {
    window.hide();
    delete nav;
    w.run(service.dispose());
  }
  void start() {
    // A failed assertion returns from start() only; the test that called it goes on.
    ASSERT_TRUE(w.run(service.start()).value);
    w.community.pushSnapshot();
    pump();
  }
  // One round lets the scheduled work settle, delivers the Qt events it caused and then carries
  // out deferred deletions, which processEvents() leaves alone outside a running event loop.
  // Several rounds are needed because a handled event can schedule more work.
  void pump(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
      w.settle();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Shows a view of the conversation as a page above home.
  ConversationChatView* showView(ConversationChatView::Inputs in = {}) {
    // A test sets only the inputs it is about; the repository and the title are filled in when
    // left out.
    if (!in.repository) in.repository = service.conversation(kConv).get();
    if (in.title.empty()) in.title = "Ann";
    in.myUserId = "me";
    ConversationChatView* view = nullptr;
    // The builder captures locals by reference and moves the inputs out, so it is good for one
    // call, and that call must come before showView() returns.
    nav->push(std::make_unique<ui::Route>("chat:ann", ui::Route::Kind::page, [&](QWidget* p) {
      view = new ConversationChatView(std::move(in), p);
      return view;
    }));
    window.show();
    pump();
    return view;
  }
  ConversationChatPage* showPage(ConversationChatPage::Inputs in) {
    // Set here for all callers, so a value given by the test would be replaced. The builder works
    // once, as in showView().
    in.service = &service;
    ConversationChatPage* page = nullptr;
    nav->push(std::make_unique<ui::Route>("chat:ann", ui::Route::Kind::page, [&](QWidget* p) {
      page = new ConversationChatPage(std::move(in), p);
      return page;
    }));
    window.show();
    pump();
    return page;
  }
  void seed(int count, const std::string& sender = "ann") {
    // The push handler is taken out while posting, so the messages become stored history that
    // nobody is told about, and is put back afterwards. The payloads are m0, m1 and so on.
    auto push = std::exchange(w.community.push, {});
    for (int i = 0; i < count; ++i) w.community.post(kConv, sender, "m" + std::to_string(i));
    w.community.push = std::move(push);
  }
  template <class T = QWidget>
  T* find(const QString& key) {
    return window.findChild<T*>(key);
  }
  // The transient message shown under this key, if it shows.
  QString messageText(const QString& key) {
    // A missing label and a hidden one both give an empty string, so a test can state that no
    // message shows by expecting "".
    auto* label = window.findChild<QLabel*>(key);
    return label && label->isVisible() ? label->text() : QString();
  }

  conv::testing::ConvWorld w;
  conv::ConversationsService service{w.cache, *w.client, w.scheduler, w.clock()};
  conv::MemoryChatDocsNamespace ns;
  conv::ChatDocs docs{ns, w.clock()};
  // Blocks kept on this device: no server is asked.
  v2::V2SafetyApi safetyApi{[]() -> v2::V2Port* { return nullptr; }, {}};
  testing::MemoryPlainStore blockStore;
  v2::BlockService blocks{safetyApi, blockStore, [] { return std::optional<std::string>(); },
                          w.scheduler, w.clock()};
  // Refers to this rig, so a view given a copy must not outlive it.
  std::function<bool(const std::string&)> isBlocked = [this](const std::string& id) {
    return blocks.isBlocked(id);
  };
  // Works on Ann alone and pumps afterwards, so the caller can check the views right away.
  void block(bool on) {
    if (on) {
      w.run(blocks.block("ann", "Ann", false));
    } else {
      w.run(blocks.unblock("ann"));
    }
    pump();
  }
  QWidget window;
  ui::Navigator* nav = nullptr;
};

// Replacing the whole text puts the cursor at the start; it is moved to the end so that a key
// pressed next acts where a person typing would be.
void type(QPlainTextEdit* field, const QString& text) {
  field->setFocus();
  field->setPlainText(text);
  field->moveCursor(QTextCursor::End);
}

TEST(ConversationChatView, ComposerLimitsTrimsAndKeepsRefusedText) {
  Rig rig;
  rig.start();
  auto* view = rig.showView();
  auto* composer = view->composer();
  // The longest text accepted and one character more.
  const std::string exact(2048, 'a');
  const std::string over(2049, 'b');

  // With two spaces in front and a line break behind, 2051 characters are typed. The message goes
  // through with 2048, so the limit applies to the trimmed text.
  type(composer, QString::fromStdString("  " + exact + "\n"));
  view->send();
  rig.pump();
  EXPECT_TRUE(composer->toPlainText().isEmpty()) << view->composerError().toStdString();
  ASSERT_FALSE(rig.w.community.conversations[kConv].messages.empty());
  EXPECT_EQ(rig.w.community.conversations[kConv].messages.back().payload, exact);

  type(composer, QString::fromStdString(over));
  // No pump between send and the checks: the length is judged inside send() itself, and the
  // refused text stays in the composer.
  view->send();
  EXPECT_EQ(view->composerError(), "That message is too long.");
  EXPECT_EQ(composer->toPlainText().toStdString(), over);
  type(composer, "   ");
  view->send();  // nothing to send; the error stays until an accepted send
  EXPECT_EQ(view->composerError(), "That message is too long.");

  // Enter sends; Shift+Enter breaks the line.
  type(composer, "hi");
  QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(composer->toPlainText(), "hi\n");
  QTest::keyClick(composer, Qt::Key_Return);
  rig.pump();
  EXPECT_TRUE(composer->toPlainText().isEmpty());
  // The accepted "hi" is what clears the error left by the long text.
  EXPECT_TRUE(view->composerError().isEmpty());
  EXPECT_EQ(rig.w.community.conversations[kConv].messages.back().payload, "hi");

  // A closed conversation refuses at once: the text stays.
  rig.w.run(
      rig.service.conversation(kConv)->closeConversation(conv::ConversationClosure::notFriends));
  rig.pump();
  // Short and valid, so only the closure can be the reason for the refusal.
  type(composer, "still here");
  view->send();
  EXPECT_EQ(composer->toPlainText(), "still here");
  EXPECT_EQ(view->composerError(), "This chat is closed.");
}

TEST(ConversationChatView, DraftsFollowTheChatDocuments) {
  Rig rig;
  rig.start();
  // Stored before the view exists, so the composer has to pick it up when it is built.
  rig.docs.setDraft(kConv, "from before");
  auto* view = rig.showView({.chatDocs = &rig.docs});
  auto* composer = view->composer();
  EXPECT_EQ(composer->toPlainText(), "from before");
  EXPECT_EQ(composer->textCursor().position(), composer->toPlainText().size());

  type(composer, "typed here");
  // Each change of the text reaches the documents without a send or a pump.
  EXPECT_EQ(rig.docs.draftOf(kConv), "typed here");

  // Another device's draft replaces text that is in step with the documents.
  const std::string key = std::string("draft/") + kConv;
  // Plays the part of a draft arriving from elsewhere, written straight into the namespace under
  // the conversation's draft key.
  rig.ns.applyRemote({{key, nlohmann::json("from phone")}});
  EXPECT_EQ(composer->toPlainText(), "from phone");

  // Text the documents could not take is not in step: it is never replaced.
  const QString longText(2049, 'x');
  type(composer, longText);
  // The text is one character over the limit, so the documents keep the last draft they had.
  EXPECT_EQ(rig.docs.draftOf(kConv), "from phone");
  rig.ns.applyRemote({{key, nlohmann::json("again")}});
  EXPECT_EQ(composer->toPlainText(), longText);

  // Sending clears the draft.
  type(composer, "bye");
  view->send();
  rig.pump();
  // Empty means there is no draft at all, not a draft with empty text.
  EXPECT_FALSE(rig.docs.draftOf(kConv));
}

TEST(ConversationChatView, ShortHistoryPagesUntilTheStart) {
  Rig rig;
  // Seeded before start(), so the messages can reach the view only by being fetched as history.
  rig.seed(3);
  rig.start();
  auto* view = rig.showView();
  rig.pump(20);
  EXPECT_EQ(view->visibleItems().size(), 3u);
  // The marker shows that the view has found the beginning without any scrolling, since three rows
  // leave nothing to scroll to.
  EXPECT_TRUE(rig.find<QLabel>("chat-start-marker"));
  rig.w.community.post(kConv, "ann", "new");
}

TEST(ConversationChatView, LongHistoryPagesOnlyNearTheOldestRow) {
  Rig rig;
  // More than one page, so that older messages are left to load.
  rig.seed(250);
  rig.start();
  auto* view = rig.showView();
  rig.pump(20);
  const std::size_t first = view->visibleItems().size();
  // Twenty rounds have passed, yet only the first page is there: a filled screen does not go on
  // fetching by itself.
  ASSERT_EQ(first, static_cast<std::size_t>(conv::ConversationRepository::kPageLimit));
  // Only the rows on screen are built.
  EXPECT_LT(view->timeline()->builtRows(), 40);
  EXPECT_FALSE(rig.find("chat-load-older"));

  // Twice: the rows measured on the way change the extent.
  view->timeline()->setScrollOffset(view->timeline()->maxScrollExtent() - 400);
  rig.pump();
  view->timeline()->setScrollOffset(view->timeline()->maxScrollExtent() - 300);
  rig.pump();
  // Stopping 400 and then 300 short of the oldest row loads nothing; stopping 200 short, below,
  // brings in more.
  EXPECT_EQ(view->visibleItems().size(), first);
  view->timeline()->setScrollOffset(view->timeline()->maxScrollExtent() - 200);
  rig.pump(20);
  EXPECT_GT(view->visibleItems().size(), first);
  web::testing::saveGrab(rig.window, "conversation_view");
}

TEST(ConversationChatView, MarksReadOnlyWhenLoadedUnreadAndAtTheNewest) {
  Rig rig;
  rig.seed(4);
  // The server reports four unread messages, with the newest id 4 and nothing read yet.
  rig.w.community.summaries = {
      proto::ConvUnread{.convId = ProtoStr::of(kConv), .unread = 4, .lastId = 4, .readUpTo = 0}};
  rig.start();
  // Starting the service must not mark anything as read; that waits until a view shows the
  // conversation.
  EXPECT_EQ(rig.w.community.conversations[kConv].readUpTo, 0u);
  rig.showView();
  rig.pump(10);
  // The view opens at the newest row, so the read mark moves up to the last id, 4.
  EXPECT_EQ(rig.w.community.conversations[kConv].readUpTo, 4u);
}

TEST(ConversationChatView, ActionMatrix) {
  Rig rig;
  rig.start();
  // Two views of the same conversation; the second differs in being a group where others' messages
  // may be deleted. It is pushed above the first, which stays alive and can still be asked.
  auto* one = rig.showView();
  ConversationChatView::Inputs groupInputs;
  groupInputs.mayDeleteOthers = true;
  groupInputs.group = true;
  auto* group = rig.showView(std::move(groupInputs));

  auto item = [](bool mine, conv::MessageStatus status, bool deleted = false,
                 conv::MessageKind kind = conv::MessageKind::text) {
    conv::TimelineItem i;
    // Only a sent message has a server id; the others are known by their client id alone.
    if (status == conv::MessageStatus::sent) i.id = 9;
    i.clientMsgId = "c9";
    i.isMine = mine;
    i.status = status;
    i.deleted = deleted;
    i.kind = kind;
    return i;
  };
  // Joins the ids in menu order, so the comparison below checks the order as well as the set. An
  // empty string means no actions.
  auto ids = [](const std::vector<MessageAction>& actions) {
    std::string out;
    for (const auto& a : actions) out += (out.empty() ? "" : ",") + a.id;
    return out;
  };
  struct Case {
    const char* name;
    conv::TimelineItem item;
    const char* oneToOne;
    const char* inGroup;
  };
  const Case cases[] = {
      {"own sent", item(true, conv::MessageStatus::sent), "edit,delete", "edit,delete"},
      {"own sending", item(true, conv::MessageStatus::sending), "", ""},
      {"own failed", item(true, conv::MessageStatus::failed), "", ""},
      {"other sent", item(false, conv::MessageStatus::sent), "", "delete"},
      {"deleted", item(true, conv::MessageStatus::sent, true), "", ""},
      {"system", item(false, conv::MessageStatus::sent, false, conv::MessageKind::system), "", ""},
  };
  // The two views part only on another person's sent message, which the group view may delete.
  // Unsent, deleted and system items offer nothing in either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(one->actionsFor(c.item)), c.oneToOne);
    EXPECT_EQ(ids(group->actionsFor(c.item)), c.inGroup);
  }
  // The safety target of another's message.
  auto other = item(false, conv::MessageStatus::sent);
  other.senderId = "ann";
  const auto target = one->safetyTargetFor(other);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->displayName, "Ann");
  // The target carries the server id as text, and the session id is the conversation's id behind
  // "conv:".
  EXPECT_EQ(target->messageId, "9");
  EXPECT_EQ(target->sessionId, std::string("conv:") + kConv);
  // showView() titled this view "Ann" as well, but a group does not name a sender after its title;
  // a sender without a name is a "Member".
  EXPECT_EQ(group->safetyTargetFor(other)->displayName, "Member");
  // One's own message has nobody to report or block.
  EXPECT_FALSE(one->safetyTargetFor(item(true, conv::MessageStatus::sent)));
}

// A line whose name is only its sender's id (as a server may send it) is
// labelled with the person's name the direct chat carries.
TEST(ConversationChatView, ADirectChatNamesTheFriendNeverTheirId) {
  Rig rig;
  rig.seed(1, "ann");  // named "ann": the id
  rig.start();
  rig.showView();
  rig.pump(10);
  const auto labels = rig.window.findChildren<QLabel*>(
      QRegularExpression(QStringLiteral("^chat-sender-")), Qt::FindChildrenRecursively);
  // Without this check the loop would pass when no label is found.
  ASSERT_FALSE(labels.isEmpty());
  for (const QLabel* label : labels) EXPECT_EQ(label->text(), "Ann");
}

TEST(ConversationChatView, BlockedSendersHideAtOnceButNotOwnOrSystemItems) {
  Rig rig;
  rig.seed(2, "ann");
  // The event is sent by Ann herself, so once she is blocked only its being a system item keeps it
  // on screen.
  rig.w.community.post(kConv, "ann", R"({"ev":"left","actor":{"id":"ann","name":"Ann"}})", 1);
  rig.start();
  auto* view = rig.showView({.hiddenSender = rig.isBlocked, .blocks = &rig.blocks});
  rig.pump(10);
  view->composer()->setPlainText("mine");
  view->send();
  rig.pump(10);
  // Two messages from Ann, the system item and one's own message.
  ASSERT_EQ(view->visibleItems().size(), 4u);

  rig.block(true);
  // Only Ann's two messages go; the event about her and the own message stay, in their old order.
  ASSERT_EQ(view->visibleItems().size(), 2u);
  EXPECT_EQ(view->visibleItems()[0].kind, conv::MessageKind::system);
  EXPECT_TRUE(view->visibleItems()[1].isMine);
  EXPECT_TRUE(rig.find<QLabel>("system-notice"));
  EXPECT_EQ(rig.find<QLabel>("system-notice")->text(), "Ann left the group");

  rig.block(false);
  // Her messages return without being fetched again by the test: blocking hides items and does not
  // drop them.
  EXPECT_EQ(view->visibleItems().size(), 4u);
}

TEST(ConversationChatView, EditingRules) {
  Rig rig;
  rig.start();
  auto* view = rig.showView();
  view->composer()->setPlainText("first");
  view->send();
  rig.pump(10);
  ASSERT_EQ(view->visibleItems().size(), 1u);
  // A copy, so the same item can be edited again after the view has renewed its list.
  const auto mine = view->visibleItems()[0];
  ASSERT_TRUE(mine.id);

  struct Case {
    QString text;
    const char* error;
    bool open;
  };
  const Case refused[] = {
      {"   \n ", "A message cannot be empty. Delete it instead.", true},
      {QString(2049, 'z'), "That message is too long.", true},
  };
  // Each refusal leaves the edit open, so the second case starts an edit over the first. The field
  // must then hold the stored "first" again and not the text just refused.
  for (const auto& c : refused) {
    view->startEdit(mine);
    rig.pump();
    ASSERT_TRUE(view->editField());
    EXPECT_EQ(view->editField()->toPlainText(), "first");
    view->editField()->setPlainText(c.text);
    view->saveEdit();
    rig.pump();
    EXPECT_EQ(view->editError(), c.error);
    EXPECT_TRUE(view->editing());
    ASSERT_TRUE(rig.find<QLabel>("edit-error"));
    EXPECT_EQ(rig.find<QLabel>("edit-error")->text(), c.error);
    // The edit box replaces the text, and the edited mark with it.
    EXPECT_FALSE(rig.find(QString("chat-edited-%1").arg(*mine.id)));
  }
  // Unchanged: closes and sends nothing.
  const auto updatesBefore = rig.w.community.conversations[kConv].updates.size();
  view->startEdit(mine);
  rig.pump();
  // Trimmed, this equals the stored text and so counts as unchanged.
  view->editField()->setPlainText("  first ");
  view->saveEdit();
  rig.pump();
  EXPECT_FALSE(view->editing());
  EXPECT_EQ(rig.w.community.conversations[kConv].updates.size(), updatesBefore);

  view->startEdit(mine);
  rig.pump();
  view->editField()->setPlainText("second");
  // Saves by the button this time, where the cases above call saveEdit() directly.
  QTest::mouseClick(rig.find<QPushButton>("edit-save"), Qt::LeftButton);
  rig.pump(10);
  EXPECT_FALSE(view->editing());
  EXPECT_EQ(rig.w.community.conversations[kConv].messages.back().payload, "second");
  EXPECT_TRUE(rig.find(QString("chat-edited-%1").arg(*mine.id)));
}

TEST(ConversationChatView, DeleteAsksFirst) {
  Rig rig;
  rig.start();
  auto* view = rig.showView();
  view->composer()->setPlainText("oops");
  view->send();
  rig.pump(10);
  const auto mine = view->visibleItems().at(0);

  // The same item is asked about twice: after the cancel a new dialog must open, and its confirm
  // button carries the deletion out.
  for (const char* answer : {"delete-cancel", "delete-confirm"}) {
    view->confirmDelete(mine);
    rig.pump();
    auto* dialog = rig.find("delete-confirm-dialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(rig.find<QLabel>("delete-confirm-text")->text(),
              "It will be removed for everyone in this chat.");
    QTest::mouseClick(rig.find<QPushButton>(answer), Qt::LeftButton);
    rig.pump(10);
  }
  EXPECT_TRUE(rig.w.community.conversations[kConv].messages.back().deleted);
  // The message leaves a row of its own behind instead of vanishing from the timeline.
  EXPECT_TRUE(rig.find("message-deleted"));
}

TEST(ConversationChatView, RefusedEditAndDeleteShowTheirSentences) {
  Rig rig;
  rig.seed(1, "ann");
  rig.start();
  auto* view = rig.showView();
  rig.pump(10);
  ASSERT_EQ(view->visibleItems().size(), 1u);
  const auto hers = view->visibleItems()[0];

  // The menu offers no edit on another's message, so the edit is started directly to reach the
  // refusal that comes after saving.
  view->startEdit(hers);
  rig.pump();
  view->editField()->setPlainText("changed");
  view->saveEdit();
  rig.pump(10);
  // The refusal is shown as a passing message, and the stored text is still the seeded m0.
  EXPECT_EQ(rig.messageText("edit-failed"), "You can only edit your own messages.");
  EXPECT_EQ(rig.w.community.conversations[kConv].messages.back().payload, "m0");

  view->confirmDelete(hers);
  rig.pump();
  // This view is no group either; the text speaks of a group because the message is someone
  // else's, where one's own message speaks of a chat.
  EXPECT_EQ(rig.find<QLabel>("delete-confirm-text")->text(),
            "It will be removed for everyone in this group.");
  QTest::mouseClick(rig.find<QPushButton>("delete-confirm"), Qt::LeftButton);
  rig.pump(10);
  EXPECT_EQ(rig.messageText("delete-failed"), "You cannot delete that message.");
  EXPECT_FALSE(rig.w.community.conversations[kConv].messages.back().deleted);
}

TEST(ConversationChatPage, ClosedWithoutAConversation) {
  // Bo is a friend without a conversation and "nobody" is no friend at all; both give the closed
  // page, which has no view inside.
  for (const char* who : {"bo", "nobody"}) {
    Rig rig;
    rig.start();
    auto* page = rig.showPage({.friendUserId = who});
    EXPECT_EQ(page->objectName(), "chat-closed") << who;
    EXPECT_FALSE(page->view());
  }
}

TEST(ConversationChatPage, FriendCheckClosesOnce) {
  struct Case {
    const char* name;
    bool block;
    // Empty when the page is to close without a word, as it does after a block.
    QString banner;
  };
  const Case cases[] = {
      {"friendship ended", false, "Ann is no longer your friend."},
      {"blocked", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.start();
    auto* page =
        rig.showPage({.friendUserId = "ann", .isBlocked = rig.isBlocked, .blocks = &rig.blocks});
    ASSERT_TRUE(page->view());
    // The page may be deleted once it is popped, and pump() carries deletions out, so a plain
    // pointer could not be tested afterwards.
    QPointer<ConversationChatPage> stillThere(page);
    EXPECT_EQ(rig.find<QLabel>("chat-title")->text(), "Ann");
    EXPECT_EQ(rig.nav->top()->name(), "chat:ann");
    if (c.block) {
      rig.block(true);
    } else {
      // The flag marks the entry as a removal, so Ann stops being a friend.
      rig.w.community.pushFriend(ann(), true);
    }
    rig.pump();
    EXPECT_TRUE(!stillThere || stillThere->closed()) << "a closed page may be gone already";
    EXPECT_EQ(rig.messageText("friend-removed-banner"), c.banner);
    EXPECT_EQ(rig.nav->top()->name(), "home");
    // A second removal arrives after the page has closed. If the page popped again, home would be
    // gone from the top.
    rig.w.community.pushFriend(ann(), true);
    rig.pump();
    EXPECT_EQ(rig.nav->top()->name(), "home");  // popped once
  }
}

TEST(ConversationChatPage, PersonMenuAndSafetyNumber) {
  auto& keys = room_media::KeyChangeTracker::instance();
  // The tracker is one instance for the whole process, so it is reset here and at the end to keep
  // keys from passing between tests.
  keys.resetForTests();
  // The mute entry depends on the chat documents: with them it sits third, without them it is
  // missing and the rest keeps its order.
  for (bool withDocs : {false, true}) {
    Rig rig;
    rig.start();
    auto* page = rig.showPage({.friendUserId = "ann", .chatDocs = withDocs ? &rig.docs : nullptr});
    // The caller owns a built menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(page->buildPersonMenu());
    std::vector<std::string> names;
    for (QAction* a : menu->actions()) names.push_back(a->objectName().toStdString());
    std::vector<std::string> expected = {"safety-menu-report", "safety-menu-block"};
    if (withDocs) expected.push_back("friend-menu-mute");
    expected.insert(expected.end(), {"friend-menu-safety", "friend-menu-remove"});
    EXPECT_EQ(names, expected);
    EXPECT_EQ(menu->actions()[1]->text(), "Block Ann");
    if (withDocs) {
      EXPECT_EQ(menu->actions()[2]->text(), "Mute notifications");
      page->choose("mute");
      EXPECT_TRUE(rig.docs.isMuted(kConv));
      // The label is set when the menu is built, so the new state shows only in a second menu.
      std::unique_ptr<QMenu> again(page->buildPersonMenu());
      EXPECT_EQ(again->actions()[2]->text(), "Unmute notifications");
    }
    // The call button: no controller, no call.
    ASSERT_TRUE(page->callButton());
    EXPECT_FALSE(page->callButton()->isEnabled());
  }

  Rig rig;
  rig.start();
  int loads = 0;
  // Counts its calls and brings no key, so opening the dialog must ask once and still find nothing
  // to show.
  auto* page = rig.showPage({.friendUserId = "ann", .loadFriendKeys = [&]() -> QCoro::Task<> {
                               ++loads;
                               co_return;
                             }});
  page->showSafetyNumber();
  rig.pump();
  EXPECT_EQ(loads, 1);
  ASSERT_TRUE(rig.find("safety-number-dialog"));
  // With no keys known the dialog says so and has no number label.
  EXPECT_TRUE(rig.find("safety-number-none"));
  EXPECT_FALSE(rig.find("safety-number-text"));
  QTest::mouseClick(rig.find<QPushButton>("safety-number-close"), Qt::LeftButton);
  rig.pump();

  // A number needs a key on each side: the own one and one seen on a device of Ann's. The bytes
  // are mere filler.
  keys.setOwnKey(std::vector<uint8_t>(32, 1));
  (void)keys.observeDevice("ann", std::vector<uint8_t>(32, 2), "d1");
  page->showSafetyNumber();
  rig.pump();
  auto* number = rig.find<QLabel>("safety-number-text");
  ASSERT_TRUE(number);
  // The dialog shows the tracker's number unchanged.
  EXPECT_EQ(number->text().toStdString(), *keys.safetyNumberWith("ann"));
  web::testing::saveGrab(rig.window, "safety_number");
  keys.setOwnKey(std::nullopt);
  keys.resetForTests();
}

TEST(ConversationChatPage, CallButtonAndStartFailures) {
  Rig rig;
  rig.start();
  testing::MemoryPlainStore store;
  calls::alert::PluginRingtonePlayer ringtone;
  testing::FakeIncomingCallUi alert;
  ServerFriendCalls calls({}, store, ringtone, alert, rig.w.scheduler, rig.w.clock());
  auto* page = rig.showPage({.friendUserId = "ann", .calls = &calls});
  ASSERT_TRUE(page->callButton());
  // Having a calls object is enough to enable the button; whether a call can be made is found out
  // when it is started.
  EXPECT_TRUE(page->callButton()->isEnabled());
  EXPECT_EQ(page->callButton()->toolTip(), "Call");

  // Not bound to an account: calls are unavailable.
  page->startCall();
  rig.pump();
  EXPECT_EQ(rig.messageText("friend-call-unavailable"), "Calls are not available right now.");

  auto backend = std::make_shared<testing::FakeFriendCallsBackend>(rig.w.scheduler);
  calls.bind(backend);
  // Makes the ring fail. The page answers with a sentence of its own and does not show the text of
  // the exception.
  backend->script("ring", {.error = conv::ConversationsException("blocked", 4403)});
  page->startCall();
  rig.pump();
  EXPECT_EQ(rig.messageText("friend-call-failed"), "You cannot call this person.");

  // A call under way disables the button.
  calls::CallState ringing;
  // An outgoing call that is still ringing already counts as under way.
  ringing.phase = calls::CallPhase::ringingOut;
  ringing.call = conv::CallInfo{.id = "k1", .convId = kConv};
  backend->setState(ringing);
  rig.pump();
  ASSERT_TRUE(page->callButton());
  EXPECT_FALSE(page->callButton()->isEnabled());
  web::testing::saveGrab(rig.window, "conversation_page");
  // Unbinds the backend and lets the page take in the change while everything it refers to is
  // still there.
  calls.bind(std::shared_ptr<FriendCallsBackend>());
  rig.pump();
}

TEST(FriendSafetyTarget, NewestMessageOfTheFriend) {
  Rig rig;
  rig.seed(3, "ann");
  // The newest message in the conversation is one's own, with id 4. The target must pass it over
  // and take Ann's last one, id 3.
  rig.w.community.post(kConv, "me", "mine");
  rig.start();
  // Dereferences the lookup unchecked, so it may be used only for the two friends the rig sets up.
  auto friendOf = [&](const char* id) { return *rig.service.friends().state().byUserId(id); };
  auto target = rig.w.run(friendSafetyTarget(rig.service, friendOf("ann")));
  ASSERT_TRUE(target.value);
  EXPECT_EQ(target.value->userId, "ann");
  EXPECT_EQ(target.value->displayName, "Ann");
  EXPECT_EQ(target.value->messageId, "3");
  EXPECT_EQ(target.value->sessionId, std::string("conv:") + kConv);
  EXPECT_EQ(target.value->conversationId, kConv);

  // Bo has no conversation: there is still a target naming him, but without a message, session or
  // conversation to point to.
  auto without = rig.w.run(friendSafetyTarget(rig.service, friendOf("bo")));
  ASSERT_TRUE(without.value);
  EXPECT_FALSE(without.value->messageId);
  EXPECT_FALSE(without.value->sessionId);
  EXPECT_FALSE(without.value->conversationId);
}

}  // namespace
}  // namespace qv::chats

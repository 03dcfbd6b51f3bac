// The room chat sidebar offscreen over a real chat service on the fake
// connection: keys, typing, scrolling, the composer's limit and keys, the
// editor, the options dialog, blocks, modes, the resize handle, times; and
// grabs of the screens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <cstdlib>
#include <ctime>

#include "base/ui/navigator.h"
#include "chat/tests/chat_test_support.h"
#include "chat/ui/chat_options.h"
#include "chat/ui/chat_sidebar.h"
#include "chat/ui/chat_texts.h"
#include "feature_api/ui/web/web_theme.h"
#include "listening/tests/fake_snapshot_source.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "safety/safety_services.h"
#include "safety/ui/safety_scope.h"
#include "v2_client/testing/memory_store.h"

namespace qv::chat_ui {
namespace {

using namespace chat::testing;  // NOLINT: the shared rig

// Both coroutines finish without suspending and only count their calls, so a test can tell the
// login prompt from the server's demand for an account.
class FakeLiveAccess : public ChatLiveAccess {
 public:
  bool locked = false;
  int prompts = 0;
  int accountAsks = 0;
  bool guestLocked() const override { return locked; }
  QCoro::Task<> prompt(QWidget*) override {
    ++prompts;
    co_return;
  }
  QCoro::Task<> serverRequiresAccount(QWidget*) override {
    ++accountAsks;
    co_return;
  }
};

// Lets the widgets catch up. Deferred deletes are sent by hand because processEvents outside a
// running event loop leaves them queued, and a removed row would still be found by its object
// name. Several turns are taken because handling one event, such as a layout request, can post the
// next.
void pump(int turns = 4) {
  for (int i = 0; i < turns; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Saves a picture for people to look at; no test compares it with anything.
void grabTo(QWidget* w, const char* name) {
  const QString dir = QStringLiteral(QV_SCREENS_DIR);
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

struct SidebarRig : ServiceRig {
  SidebarRig() {
    makeService();
    settle();
  }
  ChatBody* body(int width = 340, int height = 560) {
    // The sidebar is built on the first call, so a test can set the mode, lock the guest or push
    // lines beforehand. Later calls return the same body and ignore the size they are given.
    if (!sidebar) {
      ChatSidebarDeps deps;
      deps.source = &source;
      deps.scheduler = &sched;
      deps.clock = &sched.clock();
      deps.opener = [](QString) -> QCoro::Task<bool> { co_return true; };
      deps.liveAccess = &access;
      // The sidebar gets plain pointers to the rig's service, document, source and access, so all
      // of them must outlive it.
      sidebar = std::make_unique<ChatSidebar>(mode, service.get(), &text, deps);
      sidebar->resize(width, height);
      sidebar->show();
      pump();
    }
    return sidebar->body();
  }
  // Without an identity the line comes from "bob" with the text as given. With one it is signed by
  // that identity, and an empty text becomes "hello" and the number. It also works before the
  // sidebar exists, as settling and pumping do not touch it.
  void line(std::uint64_t seq, const room_media::ChatIdentity* who = nullptr,
            const std::string& text = "") {
    auto e = who ? signedEvent(seq, who, text.empty() ? "hello " + std::to_string(seq) : text)
                 : chatEvent(seq, "bob", text);
    push(proto::LiveChatEvent{{.subRef = kSub, .event = e}});
    settle();
    pump();
  }
  // Needs a sidebar, so body() has to be called first.
  QWidget* find(const QString& key) const { return sidebar->findChild<QWidget*>(key); }
  // Delivers the press synchronously and sends no release. It pumps the widgets but does not
  // settle the rig, which lets a test press Enter again before the first answer is in.
  void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(target, &press);
    pump();
  }

  ChatSidebarMode mode = ChatSidebarMode::docked;
  listening::testing::FakeSnapshotSource source;
  FakeLiveAccess access;
  QTextDocument text;
  // Declared last so that it is destroyed first, while the document, access, source and service it
  // points to are still alive.
  std::unique_ptr<ChatSidebar> sidebar;
};

TEST(ChatSidebar, ShowsLinesWithTheirKeysHeadersAndTheGear) {
  SidebarRig rig;
  rig.line(1, rig.identity.get(), "mine");
  rig.line(2, nullptr, "theirs https://example.org");
  // Both lines were pushed before this call, so the body has to show what the service already
  // holds and not just later arrivals.
  auto* body = rig.body();
  ASSERT_TRUE(rig.find("chat-history"));
  ASSERT_TRUE(rig.find("chat-msg-1"));
  ASSERT_TRUE(rig.find("chat-msg-2"));
  ASSERT_TRUE(rig.find("chat-message-input"));
  ASSERT_TRUE(rig.find("chat-emoji-button"));
  ASSERT_TRUE(rig.find("chat-gear"));
  EXPECT_TRUE(body->tileFor("1")->look().mine);
  EXPECT_FALSE(body->tileFor("2")->look().mine);
  EXPECT_TRUE(body->tileFor("2")->look().header.startsWith("bob name \u00b7 "));
  // AM and PM both end in M, so the check holds in any time zone and at any hour; the header also
  // keeps a space after the time.
  EXPECT_TRUE(body->tileFor("2")->look().header.endsWith("M "));
  EXPECT_EQ(static_cast<QPlainTextEdit*>(rig.find("chat-message-input"))->placeholderText(),
            "Write a message");
  grabTo(rig.sidebar.get(), "chat-sidebar-docked");
}

TEST(ChatSidebar, ALineArrivingWhileShownIsAsTallAsItsText) {
  // The product's theme pads every text field; the line's text must stay
  // as tall as its text inside that padding.
  qApp->setStyleSheet(web::WebTheme::styleSheet());
  SidebarRig rig;
  // Built before the lines arrive, because the case under test is a tile added to a column already
  // on screen.
  rig.body();
  rig.line(1, nullptr, "Hello from the harbour");
  rig.line(2, nullptr, "a longer line that wraps over more than one row in the docked column");
  for (const char* id : {"chat-msg-1", "chat-msg-2"}) {
    SCOPED_TRACE(id);
    auto* row = rig.find(id);
    ASSERT_TRUE(row);
    auto* text = row->findChild<QTextEdit*>("chat-line-text");
    ASSERT_TRUE(text);
    const int lineHeight = QFontMetrics(text->font()).height();
    EXPECT_GE(text->height(), lineHeight);
    EXPECT_GE(static_cast<int>(text->document()->size().height()), lineHeight);
    // The viewport is what is left of the field after the theme's padding. If it were shorter than
    // the document, part of the text would be clipped even though the field itself looked tall
    // enough.
    EXPECT_GE(text->viewport()->height(), static_cast<int>(text->document()->size().height()));
  }
  // The style sheet belongs to the application, which the other tests share, so it is taken off
  // again.
  qApp->setStyleSheet(QString());
}

TEST(ChatSidebar, LongWordsAndNamesWrapInsideTheColumn) {
  SidebarRig rig;
  rig.body(290, 560);
  // Neither this word nor the 80-letter name has a space to break at, so both must wrap inside a
  // word to fit the 290 pixel column.
  const std::string word(300, 'w');
  rig.push(
      proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(1, std::string(80, 'n'), word)}});
  rig.settle();
  pump();
  QWidget* row = rig.find("chat-msg-1");
  ASSERT_TRUE(row);
  const int column = rig.body()->history()->viewport()->width();
  EXPECT_LE(row->width(), column);
  for (const char* part : {"chat-line-header", "chat-line-text"}) {
    QWidget* w = row->findChild<QWidget*>(part);
    ASSERT_TRUE(w) << part;
    // Maps the part's right edge into the row, so a part that is narrow enough but shifted to the
    // right fails too.
    EXPECT_LE(w->mapTo(row, QPoint(w->width(), 0)).x(), column) << part;
    EXPECT_GT(w->height(), 2 * w->fontMetrics().height()) << part << " is on one line";
  }
}

TEST(ChatSidebar, TypingLineSentencesAndPulse) {
  SidebarRig rig;
  auto* body = rig.body();
  // Typing entries carry an absolute expiry time, so it is built from the rig's clock, the same
  // one that is advanced below.
  const auto now = static_cast<std::uint64_t>(rig.sched.clock().nowMs());
  rig.push(proto::LiveTypingState{
      {.subRef = kSub,
       .typers = proto::List<proto::Typer>{{ProtoStr::of("b"), ProtoStr::of("Bob"), now + 5000}}}});
  pump();
  EXPECT_EQ(body->typingLine()->text(), "Bob is typing...");
  EXPECT_TRUE(body->pulsing());
  EXPECT_EQ(body->typingLine()->height(), ChatBody::kTypingHeight);
  // The new state replaces the old one: Bob is in both lists but is named once, and the order is
  // that of the list.
  rig.push(proto::LiveTypingState{
      {.subRef = kSub,
       .typers = proto::List<proto::Typer>{{ProtoStr::of("b"), ProtoStr::of("Bob"), now + 5000},
                                           {ProtoStr::of("a"), ProtoStr::of("Amy"), now + 5000}}}});
  pump();
  EXPECT_EQ(body->typingLine()->text(), "Bob, Amy are typing...");
  // Lands exactly on the expiry of both entries, so an entry must already be gone when its time is
  // reached, without a further message from the server.
  rig.sched.advance(5000ms);
  pump();
  EXPECT_EQ(body->typingLine()->text(), "");
  EXPECT_FALSE(body->pulsing());
  // With nobody typing the pulse stops and the opacity has to rest at this value, not wherever the
  // animation happened to be.
  EXPECT_DOUBLE_EQ(body->typingOpacity(), 0.8);
}

TEST(ChatSidebar, NewLinesScrollIntoViewOnlyWithinEightyPixelsOfTheEnd) {
  SidebarRig rig;
  for (std::uint64_t seq = 1; seq <= 40; ++seq) rig.line(seq);
  auto* body = rig.body(340, 500);
  // Extra turns, because the scroll to the end happens later than the rebuild, once the layout has
  // given the bar its new range.
  pump(8);
  QScrollBar* bar = body->history()->verticalScrollBar();
  // Makes sure there is enough to scroll that 80 pixels above the end is a real position and not
  // clamped to the top.
  ASSERT_GT(bar->maximum(), 200);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The slack is exclusive: 79 pixels from the end still counts as the bottom and follows the new
  // line, while 80 below does not.
  bar->setValue(bar->maximum() - 79);
  rig.line(41);
  pump(8);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(bar->maximum() - 80);
  EXPECT_FALSE(body->atBottom());
  const int kept = bar->value();
  rig.line(42);
  pump(8);
  // The new line raises the maximum but must leave the reader's position alone.
  EXPECT_EQ(bar->value(), kept);
}

TEST(ChatSidebar, LoadingEarlierKeepsTheLinesInViewWhereTheyWere) {
  SidebarRig rig;
  std::vector<proto::ChatEvent> events;
  for (std::uint64_t seq = 101; seq <= 140; ++seq) events.push_back(chatEvent(seq));
  rig.next = snapshot(events);
  rig.next.hasMore = true;
  rig.onRequest = [](const proto::AnyMessage& request) -> v2::V2Outcome {
    const auto* h = request.as<proto::LiveHistory>();
    if (!h) return proto::AnyMessage(proto::SysOk{});
    std::vector<proto::ChatEvent> page;
    for (std::uint64_t seq = 81; seq <= 100; ++seq) page.push_back(chatEvent(seq));
    proto::LiveHistoryRsp r;
    r.events = proto::List<proto::ChatEvent>(std::move(page));
    r.hasMore = false;
    r.clearEpoch = 1;
    return proto::AnyMessage(r);
  };
  rig.port.setState(v2::V2Ready{welcome(), false});  // resubscribe with the new snapshot
  rig.settle();
  auto* body = rig.body(340, 500);
  pump(8);
  auto* button = static_cast<QPushButton*>(rig.find("chat-load-earlier"));
  ASSERT_TRUE(button && button->isVisible());
  EXPECT_EQ(button->text(), "Load earlier messages");
  QScrollBar* bar = body->history()->verticalScrollBar();
  // Halfway down the view is away from the bottom, so following the end cannot hide a jump.
  bar->setValue(bar->maximum() / 2);
  // This pointer is used again after the load, so the rebuild must keep the existing tile and not
  // make a new one for the same line.
  auto* anchor = rig.find("chat-msg-120");
  // Measured in the viewport and not by the bar's value, which has to grow by the height of the
  // twenty lines put in above.
  const int before = anchor->mapTo(body->history()->viewport(), QPoint(0, 0)).y();
  auto loading = start(body->loadEarlier());
  rig.settle();
  pump(10);
  ASSERT_TRUE(rig.find("chat-msg-81"));
  const int after = anchor->mapTo(body->history()->viewport(), QPoint(0, 0)).y();
  EXPECT_NEAR(after, before, 2);
  // The page said nothing earlier remains, so the button goes away.
  EXPECT_FALSE(button->isVisible());
}

TEST(ChatSidebar, TheComposerCountsUtf16UnitsAndSendsUpTo1000) {
  SidebarRig rig;
  auto* body = rig.body();
  auto* input = body->input();
  // 1001 units fit nowhere: the field keeps the text it had.
  rig.text.setPlainText(QString(1000, 'a'));
  EXPECT_EQ(input->toPlainText().size(), 1000);
  // Setting the text leaves the cursor at the start; the insertions below are meant to go in at
  // the end.
  input->moveCursor(QTextCursor::End);
  input->insertPlainText("b");
  EXPECT_EQ(input->toPlainText().size(), 1000);
  // One character on screen but a surrogate pair in UTF-16, and the limit counts units, so a full
  // field takes neither half.
  input->insertPlainText(QString::fromUtf8("\U0001F600"));  // two units
  EXPECT_EQ(input->toPlainText().size(), 1000);
  rig.key(input, Qt::Key_Return);
  rig.settle();
  auto chats = rig.requestsOf<proto::LiveChat>();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].text.size(), 1000u);
  EXPECT_TRUE(rig.text.isEmpty());
  // Spaces and breaks only: not sent, not typing.
  const auto typingBefore = rig.sentOf<proto::LiveTyping>().size();
  rig.text.setPlainText(" \n  ");
  rig.key(input, Qt::Key_Return);
  rig.settle();
  EXPECT_EQ(rig.requestsOf<proto::LiveChat>().size(), 1u);
  EXPECT_EQ(rig.sentOf<proto::LiveTyping>().size(), typingBefore);
}

TEST(ChatSidebar, LinesSentFasterThanTheirAnswersAreOneMessageEachInOrder) {
  SidebarRig rig;
  auto* body = rig.body();
  auto* input = body->input();
  input->setFocus();
  // Each Enter comes before the answer to the line before.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClicks(input, QStringLiteral("burst %1").arg(i));
    // The key helper does not settle, so no answer has come in between two lines; the field must
    // be empty at once for the next one.
    rig.key(input, Qt::Key_Return);
    EXPECT_TRUE(input->toPlainText().isEmpty()) << i;
  }
  // Still busy here: the first line waits for its answer and the other four wait in the outbox.
  EXPECT_TRUE(body->sending());
  rig.settle();
  pump();
  const auto chats = rig.requestsOf<proto::LiveChat>();
  // Waiting lines must not be merged into one message or overtake each other.
  ASSERT_EQ(chats.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chats[i].text.text(), "burst " + std::to_string(i));
  EXPECT_FALSE(body->sending());
}

TEST(ChatSidebar, WhatAFailedSendLeftUnsentComesBackInOrder) {
  SidebarRig rig;
  auto* body = rig.body();
  auto* input = body->input();
  rig.onRequest = [](const proto::AnyMessage&) -> v2::V2Outcome {
    return v2::V2RequestError::connectionLost();
  };
  input->setFocus();
  for (const char* line : {"one", "two"}) {
    QTest::keyClicks(input, line);
    rig.key(input, Qt::Key_Return);
  }
  // Typed without Enter, so this is a draft and not a line in the outbox.
  QTest::keyClicks(input, "thr");
  rig.settle();
  pump();
  // The failed line comes first, then the one still waiting, then the draft, each on a line of its
  // own, so nothing typed is lost.
  EXPECT_EQ(rig.text.toPlainText(), "one\ntwo\nthr");
  EXPECT_EQ(body->sendError(), QString("Message could not be sent."));
  EXPECT_EQ(rig.requestsOf<proto::LiveChat>().size(), 1u) << "the rest waited for the first";
}

TEST(ChatSidebar, TheComposerShowsItsLimitBeforeAndWhenItCuts) {
  SidebarRig rig;
  auto* body = rig.body();
  auto* input = body->input();
  auto* length = body->lengthLine();
  ASSERT_NE(length, nullptr);
  struct Case {
    int before;    // units in the field
    int inserted;  // units inserted at its end
    int after;     // units it holds then
    bool shown;
    bool told;  // the cut is said
  };
  // The count appears from 900 units on, so 899 stays hidden and 899 + 1 shows it. With 990 + 20
  // only ten of the new units fit and the cut is said. The last case is exactly full with nothing
  // cut, so it shows the count alone, and the note from the case before must be gone.
  const Case cases[] = {
      {0, 899, 899, false, false}, {899, 1, 900, true, false},   {0, 2503, 1000, true, true},
      {990, 20, 1000, true, true}, {1000, 0, 1000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.inserted));
    rig.text.setPlainText(QString(c.before, 'a'));
    input->moveCursor(QTextCursor::End);
    if (c.inserted > 0) input->insertPlainText(QString(c.inserted, 'b'));
    EXPECT_EQ(input->toPlainText().size(), c.after);
    // Checks which units were cut: the text already in the field stays whole and only the inserted
    // end is shortened.
    EXPECT_EQ(input->toPlainText().count('b'), c.after - c.before);
    EXPECT_EQ(length->isVisibleTo(rig.sidebar.get()), c.shown);
    // The wording matters only while the line is shown, so a hidden one may hold any text.
    EXPECT_TRUE(length->text().startsWith(QString("%1 / 1000").arg(c.after)) || !c.shown);
    EXPECT_EQ(length->text().contains("at most 1000 characters"), c.told);
  }
}

TEST(ChatSidebar, EnterAndKeypadEnterSendShiftEnterBreaksTheLine) {
  SidebarRig rig;
  auto* body = rig.body();
  auto* input = body->input();
  input->setFocus();
  QTest::keyClicks(input, "one");
  rig.key(input, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(input->toPlainText(), "one\n");
  EXPECT_TRUE(rig.requestsOf<proto::LiveChat>().empty());
  // The keypad's Enter is a key of its own and arrives with the keypad modifier, which must not be
  // taken for Shift.
  rig.key(input, Qt::Key_Enter, Qt::KeypadModifier);
  rig.settle();
  ASSERT_EQ(rig.requestsOf<proto::LiveChat>().size(), 1u);
  // The break added with Shift is at the end of the text and is trimmed off before sending.
  EXPECT_EQ(rig.requestsOf<proto::LiveChat>()[0].text.text(), "one");
  EXPECT_FALSE(rig.sentOf<proto::LiveTyping>().empty());
}

TEST(ChatSidebar, SendFailuresShowTheirSentence) {
  struct Case {
    const char* name;
    v2::V2RequestError error;
    const char* shown;
    int accountAsks;
  };
  // A null sentence means that no send error may appear: a moderated line is reported by the
  // moderation notice. A required account shows its sentence and also asks the live access once; a
  // lost connection gets the general sentence.
  const Case cases[] = {
      {"moderated", requestError(4403, "chat_moderated", "No"), nullptr, 0},
      {"account", requestError(4403, "account_required"), "You must be logged in to interact live",
       1},
      {"lost", v2::V2RequestError::connectionLost(), "Message could not be sent.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so that the account count starts at zero and no error is left from
    // the case before.
    SidebarRig rig;
    auto* body = rig.body();
    rig.onRequest = [&](const proto::AnyMessage&) -> v2::V2Outcome { return c.error; };
    rig.text.setPlainText("hello");
    rig.run(body->send());
    rig.settle();
    pump();
    auto* line = static_cast<QLabel*>(rig.find("chat-send-error"));
    if (c.shown) {
      EXPECT_EQ(body->sendError(), QString(c.shown));
      EXPECT_TRUE(line->isVisible());
      EXPECT_EQ(line->text(), c.shown);
    } else {
      EXPECT_FALSE(body->sendError());
    }
    EXPECT_EQ(rig.access.accountAsks, c.accountAsks);
    EXPECT_FALSE(body->sending());
  }
}

TEST(ChatSidebar, ARefusedLineComesBackIntoTheComposerBeforeWhatWasTypedSince) {
  SidebarRig rig;
  auto* body = rig.body();
  rig.onRequest = [](const proto::AnyMessage&) -> v2::V2Outcome {
    return requestError(4403, "chat_moderated", "Please rephrase.");
  };
  rig.text.setPlainText("rude words");
  // Started but not waited for: the line has left the composer and its answer is still
  // outstanding, which gives the next statement the time to type.
  auto sending = start(body->send());
  rig.text.setPlainText("kinder");  // typed while the line was in flight
  rig.settle();
  pump();
  EXPECT_TRUE(sending->done);
  EXPECT_EQ(rig.text.toPlainText(), "rude words\nkinder");
  // A refusal by moderation is kept by the service as a notice, so the general send error has to
  // stay empty.
  EXPECT_FALSE(body->sendError());
  EXPECT_TRUE(rig.service->moderation().notice());
}

TEST(ChatSidebar, GuestLockedAndRestrictedComposers) {
  SidebarRig rig;
  // Set before the first body() call, so the composer is locked from the moment it is built.
  rig.access.locked = true;
  auto* body = rig.body();
  EXPECT_EQ(body->input()->placeholderText(), "Log in to chat");
  EXPECT_TRUE(body->input()->isReadOnly());
  rig.text.setPlainText("hi");
  // Sending while locked asks for a login in place of a request, even though the document holds
  // text.
  rig.run(body->send());
  EXPECT_EQ(rig.access.prompts, 1);
  // The click goes to the viewport because that is the widget which receives mouse events in a
  // scrolling text field. It adds a second prompt.
  QTest::mouseClick(body->input()->viewport(), Qt::LeftButton);
  pump();
  EXPECT_EQ(rig.access.prompts, 2);
  EXPECT_TRUE(rig.requestsOf<proto::LiveChat>().empty());
}

TEST(ChatSidebar, EditorKeysSaveCancelAndTheFailureSentence) {
  SidebarRig rig;
  // Signed with the rig's own identity, which makes the line mine and lets a double click open its
  // editor.
  rig.line(1, rig.identity.get(), "first");
  auto* body = rig.body();
  auto* tile = body->tileFor("1");
  QTest::mouseDClick(tile, Qt::LeftButton);
  pump();
  auto* editor = rig.find("chat-inline-edit");
  ASSERT_TRUE(editor);
  auto* input = static_cast<QPlainTextEdit*>(rig.find("chat-edit-input"));
  EXPECT_EQ(input->toPlainText(), "first");
  // Escape leaves without saving; the same trimmed text leaves too.
  rig.key(input, Qt::Key_Escape);
  EXPECT_FALSE(body->editingId());
  // The editing state ends at once, but the editor widget is gone only after the pump has run the
  // deferred deletes.
  pump();
  EXPECT_FALSE(rig.find("chat-inline-edit"));
  QTest::mouseDClick(body->tileFor("1"), Qt::LeftButton);
  pump();
  // Looked up again, as each opening makes a new editor and the earlier pointer is dead.
  input = static_cast<QPlainTextEdit*>(rig.find("chat-edit-input"));
  input->setPlainText(" first ");
  rig.key(input, Qt::Key_Return);
  EXPECT_FALSE(body->editingId());
  // " first " trims to the stored text, so closing the editor must not cost a request.
  EXPECT_TRUE(rig.requestsOf<proto::LiveChatOp>().empty());
  pump();
  // A failed save keeps the editor with its sentence.
  QTest::mouseDClick(body->tileFor("1"), Qt::LeftButton);
  pump();
  rig.onRequest = [](const proto::AnyMessage&) -> v2::V2Outcome {
    return v2::V2RequestError::timeout();
  };
  input = static_cast<QPlainTextEdit*>(rig.find("chat-edit-input"));
  input->setPlainText("second");
  rig.key(input, Qt::Key_Return);
  rig.settle();
  pump();
  ASSERT_TRUE(body->tileFor("1"));
  EXPECT_EQ(body->tileFor("1")->error(), QString("Could not save. Try again."));
  grabTo(rig.sidebar.get(), "chat-sidebar-editing");
  // And a good one applies and closes it.
  rig.onRequest = nullptr;
  // The same input pointer as before the failure: the editor and its text have to survive the
  // rebuilds in between, so a retry needs no retyping.
  rig.key(input, Qt::Key_Return);
  rig.settle();
  pump();
  EXPECT_FALSE(body->editingId());
  EXPECT_EQ(rig.service->messages()[0].text, "second");
  EXPECT_TRUE(body->tileFor("1")->look().edited);
}

TEST(ChatSidebar, TheOptionsDialogRemovesMyMessagesAndStaysOpen) {
  QWidget window;
  window.resize(800, 600);
  // The dialog is shown through a navigator, so the test gives it one with a page below to open
  // from.
  auto* nav = new ui::Navigator(&window);
  nav->resize(800, 600);
  nav->push(std::make_unique<ui::Route>("main", ui::Route::Kind::page, [](QWidget* parent) {
    return new QLabel("Main screen", parent);
  }));
  window.show();
  pump();
  int removals = 0;
  // Only started, since the task ends when the dialog is closed; waiting for it here would never
  // return.
  auto shown = start(showChatOptions(nav->top()->view(), [&]() -> QCoro::Task<> {
    ++removals;
    co_return;
  }));
  pump();
  auto* modal = window.findChild<ChatOptionsModal*>("chat-options-modal");
  ASSERT_TRUE(modal);
  auto* yes = modal->findChild<QAbstractButton*>("chat-remove-mine-yes");
  ASSERT_TRUE(yes);
  EXPECT_TRUE(modal->findChild<QLabel*>("chat-remove-mine-question"));
  EXPECT_FALSE(modal->findChild<QLabel*>("chat-remove-mine-done")->isVisible());
  QTest::mouseClick(yes, Qt::LeftButton);
  pump();
  EXPECT_EQ(removals, 1);
  // Removing does not close the dialog: it stays with the done line shown, and the button is off
  // so that a second click cannot remove again.
  EXPECT_TRUE(modal->done());
  EXPECT_FALSE(yes->isEnabled());
  EXPECT_TRUE(modal->findChild<QLabel*>("chat-remove-mine-done")->isVisible());
  grabTo(window.window(), "chat-options");
  QTest::mouseClick(modal->findChild<QAbstractButton*>("chat-options-close"), Qt::LeftButton);
  pump();
  EXPECT_TRUE(shown->done);
}

TEST(ChatSidebar, LinesAndTypingOfBlockedPeopleAreHidden) {
  SidebarRig rig;
  rig.line(1);
  auto e = chatEvent(2, "amy");
  // Blocking goes by this member id and not by the name shown on the line.
  e.memberId = ProtoStr::of("member-amy");
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = e}});
  rig.settle();
  v2::testing::FakeV2Port safetyPort;
  v2::testing::MemoryStore store;
  v2::V2SafetyApi api{[&] { return &safetyPort; }, {}};
  v2::BlockService blocks(
      api, store, [] { return std::optional<std::string>("srv"); }, rig.sched, rig.sched.clock());
  safety::SafetyServices services;
  services.blocks = &blocks;
  services.isSelf = [](const std::string&) { return false; };
  ChatSidebarDeps deps;
  deps.source = &rig.source;
  deps.scheduler = &rig.sched;
  deps.clock = &rig.sched.clock();
  // Built by hand and not through the rig, because the block service is not part of the deps: the
  // body has to find it through the safety scope around the sidebar.
  auto* sidebar = new ChatSidebar(ChatSidebarMode::docked, rig.service.get(), &rig.text, deps);
  safety_ui::SafetyScope scope(sidebar, &services);
  scope.resize(340, 500);
  scope.show();
  pump();
  EXPECT_TRUE(sidebar->findChild<QWidget*>("chat-msg-2"));
  rig.run(blocks.block("member-amy", "Amy", true));
  ASSERT_TRUE(blocks.isBlocked("member-amy"));
  pump();
  EXPECT_FALSE(sidebar->findChild<QWidget*>("chat-msg-2"));
  // Only the blocked member's line goes; the line from bob stays.
  EXPECT_TRUE(sidebar->findChild<QWidget*>("chat-msg-1"));
  rig.run(blocks.unblock("member-amy"));
  pump();
  // Blocking hides a line without dropping it from the service, so unblocking shows it again with
  // no new message.
  EXPECT_TRUE(sidebar->findChild<QWidget*>("chat-msg-2"));
  blocks.dispose();
}

TEST(ChatSidebar, FramesByModeAndAShortColumnScrollsItsBody) {
  struct Case {
    ChatSidebarMode mode;
    int margin;
    const char* grab;
  };
  for (const Case& c : {Case{ChatSidebarMode::docked, 14, "chat-frame-docked"},
                        Case{ChatSidebarMode::overlay, 14, "chat-frame-overlay"},
                        Case{ChatSidebarMode::phone, 20, "chat-frame-phone"}}) {
    SidebarRig rig;
    rig.mode = c.mode;
    rig.line(1);
    // At 240 pixels the column is lower than the body's minimum of 300, so the body keeps its
    // height and the frame scrolls.
    auto* body = rig.body(320, 240);
    EXPECT_GE(body->height(), ChatSidebarFrame::kMinBody);
    // Docked and overlay leave 14 pixels at the left, phone leaves 20.
    EXPECT_EQ(body->mapTo(rig.sidebar.get(), QPoint(0, 0)).x(), c.margin);
    EXPECT_TRUE(rig.sidebar->frame()->scroller()->verticalScrollBar()->maximum() > 0);
    grabTo(rig.sidebar.get(), c.grab);
  }
}

TEST(ChatSidebar, TheResizeHandleAsksForTwentyMoreOrFewerAndFollowsDrags) {
  std::vector<double> asked;
  ChatResizeHandle handle(340, [&](double w) { asked.push_back(w); });
  handle.resize(8, 400);
  handle.show();
  EXPECT_EQ(handle.accessibleName(), "Resize chat");
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  for (QKeyEvent* e : {&left, &right, &repeat, &up, &other}) QApplication::sendEvent(&handle, e);
  // Left widens, as the handle stands at the column's left edge. The handle only asks: nobody
  // calls setChatWidth here, so each step starts from 340 again and the repeated Left gives 360,
  // not 340. The release and the letter ask for nothing.
  EXPECT_EQ(asked, (std::vector<double>{360, 320, 360}));
  // A key the handle does not use stays unaccepted, so it can go on to the parent.
  EXPECT_FALSE(other.isAccepted());
  asked.clear();
  QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(4, 10));
  // The pointer goes from x = 4 to x = -26, 30 pixels to the left, so the width asked for is 340 +
  // 30 = 370. The event carries the held button and a global position because the pointer is
  // already outside the handle.
  QMouseEvent move(QEvent::MouseMove, QPointF(-26, 10), handle.mapToGlobal(QPointF(-26, 10)),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&handle, &move);
  EXPECT_EQ(asked, std::vector<double>{370});
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&handle, &enter);
  EXPECT_TRUE(handle.active());
}

TEST(ChatSidebar, TimesUseTheTwelveHourClock) {
  // The texts use the process's time zone, so it is fixed here; tzset makes the C library read the
  // new value, which localtime_r need not do itself.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-04 00:05:07 and 12:05:07 UTC.
  const std::int64_t midnight = 1772582707000;
  EXPECT_EQ(chatLineTime(midnight), "12:05:07 AM");
  EXPECT_EQ(chatLineTime(midnight + 12 * 3600 * 1000), "12:05:07 PM");
  // 00:05:07 plus 15 hours and 2 minutes is 15:07:07, and 15 % 12 gives 3. Minutes and seconds
  // keep their leading zero, the hour has none.
  EXPECT_EQ(chatLineTime(midnight + 15 * 3600 * 1000 + 2 * 60000), "3:07:07 PM");
  EXPECT_EQ(chatDateTime(midnight + 9 * 3600 * 1000), "Mar 4, 2026 9:05 AM");
  EXPECT_EQ(lastRemovedSentence(midnight), "Messages last removed Mar 4, 2026 12:05 AM");
}

}  // namespace
}  // namespace qv::chat_ui

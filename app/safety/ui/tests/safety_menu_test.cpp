/*
 * Covers the safety menu, the long-press sheet, the block confirmation and the report dialog, with
 * a fake community server and a scripted report submitter behind them. SafetyRig builds the
 * services and a page that carries them; a test starts an action or presses a widget, pumps, and
 * then checks widgets, messages and what the services hold. Scheduler time is virtual, so a
 * delayed answer waits until the test advances it. The long press is the exception and runs in
 * real time.
 */
#include "safety/ui/safety_menu.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/testing/eventually.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/ui/web/web_theme.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "safety/safety_services.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/ui/report_dialog.h"
#include "safety/ui/safety_scope.h"
#include "safety/ui/testing/outbox_rig.h"
#include "safety/ui/testing/safety_page.h"
#include "safety/ui/testing/screen_rig.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::safety_ui {
namespace {

using testing::OutboxRig;
using testing::settle;
using Answer = testing::ScriptedSubmitter::Answer;

// Leaves the kind at its default, which makes this a report about a participant, as the button ids
// below show.
SafetyTarget person(std::string id, std::string name) {
  SafetyTarget t;
  t.userId = std::move(id);
  t.displayName = std::move(name);
  return t;
}

// The same person as the author of one chat message, with the text that was written.
SafetyTarget message(std::string id, std::string name, std::string messageId) {
  SafetyTarget t = person(std::move(id), std::move(name));
  t.kind = v2::ReportKind::chat;
  t.messageId = std::move(messageId);
  t.messageText = "you will regret this";
  return t;
}

// Everything behind one page. The flags and the session id are read through callbacks at the time
// of use, so a test may change them after the rig is built.
struct SafetyRig {
  SafetyRig() {
    // Has to be in place before the block list is loaded at the end, because the requests of the
    // services go through this port.
    port.answer = community.handler();
    // Lets the submitter delay its answers on the same virtual time that the tests advance.
    outbox.submitter.scheduler = &outbox.scheduler;
    services.reports = &outbox.reports;
    services.blocks = &blocks;
    services.sessionId = [this] { return sessionId; };
    services.hasModerationServer = [this] { return moderated; };
    services.isSelf = [](const std::string& id) { return id == "me"; };
    pump();
    run(blocks.load());
  }
  // Disposed here, while the scheduler, the port and the store that the block service uses are
  // still there.
  ~SafetyRig() { blocks.dispose(); }
  // Qt events and scheduled work can each set off the other, so the two take turns for a few
  // rounds. Time advances by 0, so only work already due runs: an answer delayed by 1000 ms is
  // still pending afterwards.
  void pump() {
    for (int i = 0; i < 6; ++i) {
      settle();
      outbox.scheduler.advance(base::Millis(0));
    }
  }
  template <class T>
  void run(QCoro::Task<T> task) {
    outbox.run(std::move(task));
  }
  // Starts an action as the menu would and lets it get as far as its first dialog or message. It
  // runs detached, so the test can go on to answer that dialog.
  void act(SafetyTarget target, const char* action) {
    base::runDetached(runSafetyAction(screen.page, std::move(target), action), "test");
    pump();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return testing::byId<T>(&screen.window, QString::fromUtf8(id));
  }
  void click(const char* id) {
    auto* button = find<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
    pump();
  }
  // The text now shown over the page, or an empty string when there is no message or it is hidden.
  QString message() {
    QLabel* label = screen.navigator->overlay().message();
    return label && label->isVisible() ? label->text() : QString();
  }

  OutboxRig outbox;
  v2::testing::SafetyFakeCommunity community;
  v2::testing::FakeV2Port port;
  v2::V2SafetyApi api{[this]() -> v2::V2Port* { return &port; }, {}};
  v2::testing::MemoryStore blockStore;
  v2::BlockService blocks{api, blockStore, [] { return std::optional<std::string>("srv-a"); },
                          outbox.scheduler, outbox.scheduler.clock()};
  std::optional<std::string> sessionId = "room-1";
  bool moderated = true;
  safety::SafetyServices services;
  // Declared last, so the page goes before the services it points to.
  testing::SafetyPage screen{&services};
};

TEST(SafetyMenu, OnlyOthersGetTheButtonAndTheLongPress) {
  SafetyRig rig;
  SafetyOverflowButton own(person("me", "Me"), 20, rig.screen.page);
  EXPECT_FALSE(own.offered());
  // A button that is not offered takes up no room in the layout.
  EXPECT_EQ(own.size(), QSize(0, 0));
  SafetyLongPress ownPress(person("me", "Me"), new QLabel("my line"), rig.screen.page);
  EXPECT_FALSE(ownPress.armed());
  // Lies outside the page, so no safety services can be found from it, and there is nothing to
  // offer even for another person.
  QWidget outside;
  SafetyOverflowButton unscoped(person("u-2", "Mallory"), 20, &outside);
  EXPECT_FALSE(unscoped.offered());

  SafetyOverflowButton other(message("u-2", "Mallory", "m-7"), 20, rig.screen.page);
  ASSERT_TRUE(other.offered());
  // The 20 passed in is not the outer size; the widget still measures 44 by 44.
  EXPECT_EQ(other.size(), QSize(44, 44));
  // The id is made of the kind and, for a chat message, the message id. For a participant the user
  // id takes its place, as in the last check of this block.
  auto* button = other.findChild<QPushButton*>("safety-menu-chat-m-7");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->accessibleName(), "Report or block Mallory");
  EXPECT_EQ(button->toolTip(), "Report or block Mallory");
  ASSERT_EQ(other.menu()->actions().size(), 2);
  EXPECT_EQ(other.menu()->actions()[0]->objectName(), "safety-menu-report");
  EXPECT_EQ(other.menu()->actions()[0]->text(), "Report Abuse");
  EXPECT_EQ(other.menu()->actions()[1]->text(), "Block Mallory");
  SafetyOverflowButton participant(person("u-3", "Trent"), 20, rig.screen.page);
  EXPECT_NE(participant.findChild<QPushButton*>("safety-menu-participant-u-3"), nullptr);

  // A long press opens the sheet; dismissing it changes nothing.
  auto* line = new QLabel("a line from Mallory");
  auto* press = new SafetyLongPress(message("u-2", "Mallory", "m-7"), line, rig.screen.page);
  press->setGeometry(0, 0, 300, 40);
  press->show();
  // Pressed and held: the sheet has to open while the button is still down, and the release
  // follows only after it is there.
  QTest::mousePress(line, Qt::LeftButton);
  ASSERT_TRUE(base::testing::eventually([&] { return rig.find("safety-sheet") != nullptr; }));
  rig.pump();
  QWidget* sheet = rig.find("safety-sheet");
  EXPECT_EQ(sheet->findChildren<QLabel*>().front()->text(), "Message from Mallory");
  EXPECT_EQ(rig.find<QPushButton>("safety-sheet-block")->text(), "Block Mallory");
  testing::saveGrab(rig.screen.window, "safety_sheet");
  QTest::mouseRelease(line, Qt::LeftButton);
  rig.screen.navigator->pop();
  rig.pump();
  EXPECT_EQ(rig.find("safety-sheet"), nullptr);
  // Only the page itself is left on the navigator.
  EXPECT_EQ(rig.screen.navigator->depth(), 1u);
  EXPECT_TRUE(rig.blocks.ids().empty());
  EXPECT_TRUE(rig.outbox.submitter.received.empty());

  // A short press opens nothing.
  QTest::mouseClick(line, Qt::LeftButton);
  // Waits 150 ms longer than a long press takes, so a timer that the release had failed to stop
  // would have opened the sheet by now.
  QTest::qWait(SafetyLongPress::kPressMs + 150);
  rig.pump();
  EXPECT_EQ(rig.find("safety-sheet"), nullptr);

  // The sheet's block entry leads to the confirmation.
  QTest::mousePress(line, Qt::LeftButton);
  ASSERT_TRUE(base::testing::eventually([&] { return rig.find("safety-sheet") != nullptr; }));
  rig.pump();
  QTest::mouseRelease(line, Qt::LeftButton);
  rig.click("safety-sheet-block");
  EXPECT_NE(rig.find("block-confirm-dialog"), nullptr);
}

// Goes through each case twice on the same rig: a cancelled confirmation must leave no block and
// no message, a confirmed one must give the listed result and wording.
TEST(SafetyMenu, BlockingAsksFirstAndSaysWhatHappened) {
  struct Case {
    const char* name;
    SafetyTarget target;
    bool moderated;
    QString said;
    bool blocked;
  };
  SafetyTarget serverless = person("u-5", "Ola");
  // Overrules the page's own answer. Its case runs with a moderated page, yet expects the wording
  // for a block that stays on the device.
  serverless.hasModerationServer = false;
  const std::vector<Case> cases = {
      {"told the server", person("u-2", "Mallory"), true, "Mallory is blocked.", true},
      {"a friends call", person("u-3", "Trent"), false,
       "Trent is blocked on this device. It will be synced when the server can be reached.", true},
      {"the target's own answer", serverless, true,
       "Ola is blocked on this device. It will be synced when the server can be reached.", true},
      {"not a person id", person("bad|id", "Eve"), true, "Could not block Eve. Try again.", false},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so blocks and messages do not carry over.
    SafetyRig rig;
    rig.moderated = c.moderated;
    rig.act(c.target, "block");
    QWidget* dialog = rig.find("block-confirm-dialog");
    ASSERT_NE(dialog, nullptr) << c.name;
    // The first label is the title; the expression builds "Block Mallory?" from the name.
    EXPECT_EQ(dialog->findChildren<QLabel*>().front()->text(),
              QString::fromStdString(c.target.displayName + "?").prepend("Block "));
    if (std::string(c.name) == "told the server")
      testing::saveGrab(rig.screen.window, "block_confirm");
    rig.click("block-cancel");
    EXPECT_FALSE(rig.blocks.isBlocked(c.target.userId)) << c.name;
    EXPECT_EQ(rig.message(), QString()) << c.name;

    // Asked again after the cancel, which also shows that a cancelled question does not stand in
    // the way of the next one.
    rig.act(c.target, "block");
    rig.click("block-confirm");
    // The id with a '|' in it is refused, so that case expects no block even after the
    // confirmation.
    EXPECT_EQ(rig.blocks.isBlocked(c.target.userId), c.blocked) << c.name;
    EXPECT_EQ(rig.message(), c.said) << c.name;
    EXPECT_EQ(rig.screen.navigator->overlay().message()->objectName(), "block-result") << c.name;
  }
}

TEST(SafetyMenu, AReportNeedsTheCallItIsAbout) {
  SafetyRig rig;
  // The target names no session or conversation either, so nothing is left to tie the report to.
  rig.sessionId.reset();
  rig.act(person("u-2", "Mallory"), "report");
  EXPECT_EQ(rig.find("report-dialog"), nullptr);
  EXPECT_EQ(rig.message(),
            "This report cannot be sent: the call or chat it is about is no longer known. Report "
            "again from the call or the chat.");
  EXPECT_EQ(rig.screen.navigator->overlay().message()->objectName(), "report-no-session");
  rig.act(person("u-2", "Mallory"), "shout");  // not an action: nothing
  EXPECT_EQ(rig.screen.navigator->depth(), 1u);
}

// Takes one dialog through a refused and an accepted submission. The widget pointers fetched at
// the start are used to the end, so the form has to survive the result page rather than be built
// anew.
TEST(ReportDialogTest, AReasonFirstOneSubmissionAtATimeAndBackKeepsTheForm) {
  SafetyRig rig;
  // Makes the dialog show its note about there being no server that moderates.
  rig.moderated = false;  // a friends call
  SafetyTarget target = message("u-2", "Mallory", "m-7");
  target.conversationId = "c-1";
  rig.act(target, "report");
  ASSERT_NE(rig.find("report-dialog"), nullptr);
  EXPECT_NE(rig.find("report-serverless-note"), nullptr);
  auto* reason = rig.find<QComboBox>("report-reason");
  auto* details = rig.find<QPlainTextEdit>("report-details");
  auto* send = rig.find<QPushButton>("report-send");
  ASSERT_TRUE(reason && details && send);
  // No reason is chosen beforehand, and sending stays disabled until the user picks one.
  EXPECT_EQ(reason->currentIndex(), -1);
  EXPECT_FALSE(send->isEnabled());
  ASSERT_EQ(reason->count(), 9);
  EXPECT_EQ(reason->itemText(3), "Content involving a minor");
  EXPECT_EQ(reason->itemData(3, ReportDialog::kElementIdRole).toString(),
            "report-reason-minor_involved");
  details->setPlainText(QString(500, 'x'));
  // The cursor goes to the end so that the insert is an extra character and does not replace any
  // text.
  details->moveCursor(QTextCursor::End);
  details->insertPlainText("y");
  EXPECT_EQ(details->toPlainText().size(), 500);  // the 501st is refused
  // The outer spaces are deliberate: after "Back" the text must be the same, not a trimmed copy.
  details->setPlainText("  threats after the game  ");
  reason->setCurrentIndex(2);  // threats
  EXPECT_TRUE(send->isEnabled());
  testing::saveGrab(rig.screen.window, "report_dialog");
  QWidget* modal = rig.find("web-modal");
  ASSERT_NE(modal, nullptr);
  // Measured before sending, to compare with the shorter result page and with the form when it
  // comes back.
  const int formHeight = modal->height();

  // Refused: "Back" keeps the reason and the details.
  rig.outbox.submitter.answer = Answer::invalid;
  rig.click("report-send");
  ASSERT_NE(rig.find("report-result-dialog"), nullptr);
  EXPECT_EQ(rig.find<QLabel>("report-result")->text(),
            "The server did not accept this report. Check the details and try again.");
  ASSERT_NE(rig.find("report-back"), nullptr);
  testing::saveGrab(rig.screen.window, "report_result");
  EXPECT_LT(modal->height(), formHeight / 2);  // the modal hugs the shorter page
  rig.click("report-back");
  ASSERT_NE(rig.find("report-dialog"), nullptr);
  EXPECT_EQ(modal->height(), formHeight);
  // Read through the earlier pointers, so this checks the very same widgets.
  EXPECT_EQ(reason->currentIndex(), 2);
  EXPECT_EQ(details->toPlainText(), "  threats after the game  ");

  // Another reason, a second submission; one at a time while it runs.
  reason->setCurrentIndex(6);  // spam
  rig.outbox.submitter.answer = Answer::accept;
  // The click below pumps without moving time, so the submission stays under way while the
  // disabled controls are checked.
  rig.outbox.submitter.delay = base::Millis(1000);
  rig.click("report-send");
  EXPECT_EQ(send->text(), "Sending...");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_FALSE(rig.find<QPushButton>("report-cancel")->isEnabled());
  EXPECT_FALSE(reason->isEnabled());
  // Exactly the delay set above, which makes the answer due.
  rig.outbox.scheduler.advance(base::Millis(1000));
  rig.pump();
  ASSERT_NE(rig.find("report-result-dialog"), nullptr);
  // An accepted report offers no way back to the form, unlike the refused one.
  EXPECT_EQ(rig.find("report-back"), nullptr);
  const auto& received = rig.outbox.submitter.received;
  // The refused submission counts as well: the first entry carries threats, the second spam.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].reason, v2::ReportReason::threats);
  EXPECT_EQ(received[1].reason, v2::ReportReason::spam);
  EXPECT_EQ(received[1].messageId, "m-7");
  EXPECT_EQ(received[1].conversationId, "c-1");
  // The target had no session of its own, so this one comes from the services.
  EXPECT_EQ(received[1].sessionId, "room-1");
  EXPECT_EQ(received[1].reportedName, "Mallory");
  rig.click("report-done");
  EXPECT_EQ(rig.screen.navigator->depth(), 1u);
}

}  // namespace
}  // namespace qv::safety_ui

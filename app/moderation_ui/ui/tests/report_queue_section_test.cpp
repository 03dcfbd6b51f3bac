/*
 * Shows the report queue on a settings page over a scripted outbox, then checks the lines, buttons
 * and confirmations for refused, queued and serverless reports. Tests add drafts to the outbox,
 * pump until the section has rebuilt itself, and address widgets by group and position, such as
 * "dead-0". Clicks go through the real buttons, and the effect is read back from the report
 * service as well as from the screen. The last test builds the lines of one report directly,
 * without an outbox.
 */
#include "moderation_ui/ui/report_queue_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"
#include "safety/ui/testing/outbox_rig.h"
#include "safety/ui/testing/screen_rig.h"

namespace qv::moderation_ui {
namespace {

using safety_ui::testing::OutboxRig;
using safety_ui::testing::settle;

// The outbox is declared before the window, so it is destroyed after it: the section holds a
// reference to the report service and a subscription to its changes.
struct QueueRig {
  QueueRig() {
    // Filing times are printed in local time, so the zone is fixed before anything is formatted.
    // Without it the expected "22:13" would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(560, 900);
    navigator = new ui::Navigator(&window);
    navigator->resize(window.size());
    navigator->push(std::make_unique<ui::Route>(
        QStringLiteral("settings"), ui::Route::Kind::page, [this](QWidget* parent) -> QWidget* {
          auto* page = new QWidget(parent);
          section = new ReportQueueSection(
              outbox.reports, QStringLiteral("Night Owls"),
              [](const std::string& id) {
                // An unknown server is shown by its id, so a report can still be placed when its
                // server has no name here.
                return id == "srv-a" ? QStringLiteral("Night Owls") : QString::fromStdString(id);
              },
              ModerationPalette::reportQueue(), page);
          section->setGeometry(8, 8, 540, 880);
          return page;
        }));
    window.show();
    pump();
  }
  // Work passes back and forth between the Qt event loop and the virtual scheduler, so each gets
  // several turns. Advancing by zero keeps the virtual time, and with it the filing stamps,
  // unchanged.
  void pump() {
    for (int i = 0; i < 6; ++i) {
      settle();
      outbox.scheduler.advance(base::Millis(0));
    }
  }
  template <class T = QWidget>
  T* find(const QString& id) {
    return safety_ui::testing::byId<T>(&window, id);
  }
  QString text(const QString& id) {
    auto* label = find<QLabel>(id);
    return label ? label->text() : QString();
  }
  void click(const QString& id) {
    auto* button = find<QPushButton>(id);
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    ASSERT_NE(button, nullptr) << id.toStdString();
    button->click();
    pump();
  }
  // The discard confirmation's title.
  QString confirmTitle() {
    // Takes the first label found in the dialog as its title, so a label added before the title
    // would break this. Without a dialog the result is empty.
    QWidget* dialog = find("report-discard-confirm");
    if (!dialog) return QString();
    return dialog->findChildren<QLabel*>().front()->text();
  }

  OutboxRig outbox;
  QWidget window;
  ui::Navigator* navigator = nullptr;
  ReportQueueSection* section = nullptr;
};

TEST(ReportQueue, AnEmptyOutboxSaysSo) {
  QueueRig rig;
  EXPECT_EQ(rig.text("report-queue-empty"), "No reports are waiting.");
  EXPECT_EQ(rig.find("report-queue-dead-notice"), nullptr);
  EXPECT_EQ(rig.find("report-queue-awaiting"), nullptr);
  EXPECT_EQ(rig.find("report-queued-0"), nullptr);
}

// The drafts differ so that each fallback shows: one has a name and the default refusal, one has
// neither name nor refusal text, and one is still queued and so has no refusal line.
TEST(ReportQueue, DeadLettersQueuedReportsAndTheirLines) {
  QueueRig rig;
  rig.outbox.addDead(OutboxRig::draft("u-1", "Mallory"));
  rig.outbox.submitter.refusal = "";
  rig.outbox.addDead(OutboxRig::draft("u-2", "", v2::ReportReason::spam));
  rig.outbox.addQueued(OutboxRig::draft("u-3", "Trent", v2::ReportReason::threats));
  rig.pump();
  EXPECT_EQ(rig.find("report-queue-empty"), nullptr);
  ASSERT_NE(rig.find("report-queue-dead-notice"), nullptr);
  EXPECT_EQ(rig.find("report-queue-dead-notice")->accessibleName(),
            "2 reports were not delivered. The server refused them. Retry or discard them below.");
  ASSERT_NE(rig.find("report-dead-0"), nullptr);
  ASSERT_NE(rig.find("report-dead-1"), nullptr);
  EXPECT_EQ(rig.text("report-target-dead-0"), "About: Mallory");
  EXPECT_EQ(rig.text("report-target-dead-1"), "About: u-2");  // no name: the id
  EXPECT_EQ(rig.text("report-reason-dead-1"), "Reason: Spam or scams");
  EXPECT_EQ(rig.text("report-server-dead-0"), "Server: Night Owls");
  EXPECT_EQ(rig.text("report-refused-dead-0"), "Refused by the server (403, banned)");
  // The refusal text was emptied before the second report was added, so the line falls back to
  // "refused" where the first one says "banned".
  EXPECT_EQ(rig.text("report-refused-dead-1"), "Refused by the server (403, refused)");
  // The outbox stamped them on virtual time: 2023-11-14 22:13 UTC.
  EXPECT_EQ(rig.text("report-filed-dead-0"), "Filed: 11/14/2023 22:13");
  EXPECT_EQ(rig.text("report-target-queued-0"), "About: Trent");
  EXPECT_EQ(rig.find("report-refused-queued-0"), nullptr);
  auto* retry = rig.find<QPushButton>("report-retry-dead-0");
  EXPECT_EQ(retry->accessibleName(), "Retry sending the report about Mallory");
  EXPECT_GE(retry->width(), 44);
  EXPECT_GE(retry->height(), 44);
  EXPECT_EQ(rig.find<QPushButton>("report-discard-queued-0")->accessibleName(),
            "Discard the report about Trent");
  safety_ui::testing::saveGrab(rig.window, "report_queue");

  // Keep, or closing the confirmation, leaves the outbox as it was.
  rig.click("report-discard-dead-0");
  EXPECT_EQ(rig.confirmTitle(), "Discard this report?");
  rig.click("report-discard-keep");
  EXPECT_EQ(rig.outbox.reports.deadLetters().size(), 2u);
  rig.click("report-discard-dead-0");
  // Popping the route closes the confirmation without a choice, which must count as keeping the
  // report.
  rig.navigator->pop();
  rig.pump();
  EXPECT_EQ(rig.outbox.reports.deadLetters().size(), 2u);
  rig.click("report-discard-dead-0");
  rig.click("report-discard-yes");
  ASSERT_EQ(rig.outbox.reports.deadLetters().size(), 1u);
  // The names follow the position in the list, not the report: with Mallory's report gone, u-2
  // moves from dead-1 to dead-0.
  EXPECT_EQ(rig.text("report-target-dead-0"), "About: u-2");

  // A retried dead letter is sent (in a round over the whole outbox) and
  // disappears.
  const std::size_t before = rig.outbox.submitter.received.size();
  // Counting from the size before the click leaves out earlier deliveries, so an older attempt for
  // u-2 cannot satisfy the check. The search covers all new entries because the round may send
  // other reports too.
  rig.click("report-retry-dead-0");
  EXPECT_TRUE(rig.outbox.reports.deadLetters().empty());
  const auto& received = rig.outbox.submitter.received;
  EXPECT_TRUE(std::any_of(received.begin() + before, received.end(),
                          [](const v2::ReportDraft& d) { return d.reportedUserId == "u-2"; }));
  EXPECT_EQ(rig.find("report-dead-0"), nullptr);
}

// Covers the singular and plural wording by starting with one report and adding two more. These
// reports show no server line, and one pair of buttons acts on the whole group.
TEST(ReportQueue, ReportsSavedWithoutAServer) {
  QueueRig rig;
  rig.outbox.addUnscoped(OutboxRig::draft("u-1", "Ann"));
  rig.pump();
  ASSERT_NE(rig.find("report-queue-awaiting"), nullptr);
  EXPECT_EQ(rig.text("report-target-awaiting-0"), "About: Ann");
  EXPECT_EQ(rig.find("report-server-awaiting-0"), nullptr);
  auto* send = rig.find<QPushButton>("report-awaiting-send");
  EXPECT_EQ(send->text(), "Send to Night Owls");
  EXPECT_EQ(send->accessibleName(), "Send the 1 report without a server to Night Owls");
  EXPECT_EQ(rig.find<QPushButton>("report-awaiting-discard")->accessibleName(),
            "Discard the 1 report without a server");
  rig.click("report-awaiting-discard");
  EXPECT_EQ(rig.confirmTitle(), "Discard this report?");
  rig.click("report-discard-keep");

  for (const char* who : {"u-2", "u-3"}) rig.outbox.addUnscoped(OutboxRig::draft(who));
  rig.pump();
  rig.click("report-awaiting-discard");
  EXPECT_EQ(rig.confirmTitle(), "Discard these reports?");
  rig.click("report-discard-keep");
  EXPECT_EQ(rig.outbox.reports.awaitingConfirmation().size(), 3u);

  // Sent without asking: they now belong to the current server.
  rig.outbox.submitter.answer = safety_ui::testing::ScriptedSubmitter::Answer::unreachable;
  // With the submitter unreachable the three reports cannot leave the outbox, so they can be
  // counted in the queue under their new server.
  rig.click("report-awaiting-send");
  EXPECT_EQ(rig.find("report-discard-confirm"), nullptr);
  EXPECT_TRUE(rig.outbox.reports.awaitingConfirmation().empty());
  EXPECT_EQ(rig.outbox.reports.queued().size(), 3u);
  EXPECT_EQ(rig.text("report-server-queued-0"), "Server: Night Owls");

  rig.click("report-discard-queued-0");
  rig.click("report-discard-yes");
  EXPECT_EQ(rig.outbox.reports.queued().size(), 2u);
}

TEST(ReportQueue, LinesWithoutACreationTimeOrAKnownServer) {
  QueueRig rig;
  // The draft does not pass through the outbox, which is what stamps the filing time, so the line
  // has to say that no time was recorded.
  v2::ReportDraft draft = OutboxRig::draft("u-9", "Zed");
  draft.kind = v2::ReportKind::chat;
  draft.serverId = "srv-gone";
  // The host is declared before the lines so that the lines are destroyed first and detach from
  // it. In the other order the host would delete a child that lives on the stack.
  QWidget host;
  ReportLines lines(QStringLiteral("queued-0"), draft, QStringLiteral("Server: srv-gone"),
                    std::nullopt, ModerationPalette::reportQueue(), &host);
  auto label = [&](const char* id) {
    return lines.findChild<QLabel*>(QString::fromUtf8(id))->text();
  };
  EXPECT_EQ(label("report-target-queued-0"), "A chat message from Zed");
  EXPECT_EQ(label("report-filed-queued-0"), "Filed: time not recorded");
  EXPECT_EQ(label("report-server-queued-0"), "Server: srv-gone");
}

}  // namespace
}  // namespace qv::moderation_ui

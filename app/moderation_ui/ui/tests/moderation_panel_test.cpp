/*
 * Drives the moderation panel through a real controller: a test hands the controller a verdict,
 * lets the event loop settle, then finds widgets by object name and reads or clicks them.
 * Countdowns run on a virtual scheduler, so they move when a test advances it. Review requests
 * stop at a stored callback until the test supplies the answer, which makes the waiting state
 * visible. Two further tests leave the panel out and cover the adapter that turns a coroutine
 * request into an appeal sender, and the row of legal links.
 */
#include "moderation_ui/ui/moderation_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ui/navigator.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/moderation_controller.h"
#include "moderation_ui/tests/verdict_builder.h"
#include "moderation_ui/ui/appeal_sender.h"
#include "moderation_ui/ui/legal_links_row.h"
#include "proto_v2/families/live.h"
#include "safety/ui/testing/screen_rig.h"

namespace qv::moderation_ui {
namespace {

using moderation::AppealAnswer;
using moderation::AppealResult;
using proto::ProtoStr;
using safety_ui::testing::settle;

using moderation::testing::verdict;

// The members are declared in the order they depend on each other. The window comes after the
// scheduler and the controller, so it is destroyed first and takes the panel with it while the
// objects the panel refers to still exist.
struct PanelRig {
  PanelRig() {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(420, 360);
    // The callback is kept instead of called, so a request stays in flight until answer() runs.
    // There is one slot: a second send before the answer would replace the first callback.
    controller.setAppealSender([this](const std::string&, const std::optional<std::string>& note,
                                      std::function<void(AppealAnswer)> answer) {
      notes.push_back(note);
      pending = std::move(answer);
    });
    // The window owns the panel, so the rig keeps a plain pointer and does not delete it.
    panel = new ModerationPanel(
        controller,
        [this](QString uri) -> QCoro::Task<bool> {
          // Each link is recorded and reported as opened, so no browser starts during the test.
          opened.push_back(uri);
          co_return true;
        },
        ModerationPalette{}, scheduler, scheduler.clock(), &window);
    panel->setGeometry(10, 10, 400, 340);
    window.show();
    settle();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return safety_ui::testing::byId<T>(&window, QString::fromUtf8(id));
  }
  // A missing label reads as a null QString, which Qt compares equal to "". A check against ""
  // therefore passes both when the label is absent and when it is empty.
  QString text(const char* id) {
    auto* label = find<QLabel>(id);
    return label ? label->text() : QString();
  }
  // Needs a send beforehand, since calling an empty std::function throws. The callback is moved
  // out before it runs, so a new send started from inside the reply could store its own callback
  // without disturbing the running one.
  void answer(AppealResult result) {
    auto reply = std::move(pending);
    reply(result);
    settle();
  }

  base::VirtualScheduler scheduler;
  moderation::ModerationController controller{scheduler.clock()};
  std::vector<QString> opened;
  std::vector<std::optional<std::string>> notes;
  std::function<void(AppealAnswer)> pending;
  QWidget window;
  ModerationPanel* panel = nullptr;
};

// Each row gives a verdict and the parts of the banner it should produce: a strike line, a hint
// that the text was restored, and a review button, which depends on the verdict carrying a
// reference such as "d-1".
TEST(ModerationPanel, NoticeBannerLines) {
  struct Case {
    const char* name;
    proto::LiveChatVerdict verdict;
    QString progress;
    bool restoredHint;
    bool review;
  };
  // The second row has three strikes but expects no progress line, because its message already
  // says "Strike 3 of 4" and the panel must not repeat it. The first row's message says nothing
  // about strikes, so its 2 becomes "Strike 2 of 4".
  const std::vector<Case> cases = {
      {"held, strike 2, appealable", verdict(4, "Held for a person.", 2, false, "d-1"),
       "Strike 2 of 4", false, true},
      {"the server names the progression", verdict(1, "Strike 3 of 4: not sent.", 3, true, "d-2"),
       "", true, true},
      {"no strike, no reference", verdict(5, "", 0, false), "", false, false},
  };
  for (const auto& c : cases) {
    // A fresh rig for each row keeps one verdict's notice or strikes from showing up in the next.
    PanelRig rig;
    EXPECT_EQ(rig.find("moderation-notice"), nullptr) << c.name;
    rig.controller.onVerdict(c.verdict, std::string("words"));
    settle();
    ASSERT_NE(rig.find("moderation-notice"), nullptr) << c.name;
    // Compared with the controller's notice instead of a literal, because the third verdict has an
    // empty message and the wording shown for it is the controller's choice.
    EXPECT_EQ(rig.text("moderation-notice-text").toStdString(), rig.controller.notice()->text);
    EXPECT_EQ(rig.text("moderation-progress"), c.progress) << c.name;
    EXPECT_EQ(rig.find("moderation-restored-hint") != nullptr, c.restoredHint) << c.name;
    EXPECT_EQ(rig.find("moderation-request-review") != nullptr, c.review) << c.name;
    EXPECT_EQ(rig.find("moderation-notice")->accessibleName().toStdString(),
              rig.controller.notice()->text);
    if (c.review) safety_ui::testing::saveGrab(rig.window, "moderation_notice");
    auto* dismiss = rig.find<QPushButton>("moderation-dismiss");
    EXPECT_EQ(dismiss->toolTip(), "Dismiss");
    dismiss->click();
    settle();
    EXPECT_EQ(rig.find("moderation-notice"), nullptr) << c.name;
  }
}

// The restriction ends 90 s after the starting time. The steps of 1 s, 88 s and 1 s add up to
// exactly that, so the label goes from 01:30 to 01:29 to 00:01, and the last step lifts the
// restriction.
TEST(ModerationPanel, ARestrictionCountsDownOnVirtualTimeAndClearsItself) {
  PanelRig rig;
  const auto now = static_cast<uint64_t>(rig.scheduler.clock().nowMs());
  rig.controller.onVerdict(verdict(3, "", 0, false, "d-9", now + 90'000), std::nullopt);
  settle();
  ASSERT_NE(rig.find("moderation-restricted"), nullptr);
  EXPECT_EQ(rig.text("moderation-restricted-countdown"), "You can write again in 01:30.");
  EXPECT_EQ(rig.find("moderation-try-again"), nullptr);
  safety_ui::testing::saveGrab(rig.window, "moderation_restricted");
  rig.scheduler.advance(base::Millis(1000));
  // Read straight after advance(), without settling: the tick has to update the label itself.
  EXPECT_EQ(rig.text("moderation-restricted-countdown"), "You can write again in 01:29.");
  rig.scheduler.advance(base::Millis(88'000));
  EXPECT_EQ(rig.text("moderation-restricted-countdown"), "You can write again in 00:01.");
  // One second before the end the controller must still refuse to write, so neither the label nor
  // the controller may round the time down early.
  EXPECT_TRUE(rig.controller.restricted());
  rig.scheduler.advance(base::Millis(1000));
  settle();
  EXPECT_FALSE(rig.controller.restricted());
  EXPECT_EQ(rig.controller.notice(), std::nullopt);
  EXPECT_EQ(rig.find("moderation-restricted"), nullptr);

  // Already over when it arrives: nothing is shown.
  rig.controller.onVerdict(verdict(3, "", 0, false, std::nullopt, now), std::nullopt);
  // The variable now was read before the clock moved by 90 s, so this restriction ended 90 s ago.
  settle();
  EXPECT_EQ(rig.find("moderation-restricted"), nullptr);

  // Open-ended: no countdown runs out; "Try again" lets the user write.
  rig.controller.onVerdict(verdict(3, "Paused.", 0, false), std::nullopt);
  settle();
  EXPECT_EQ(rig.text("moderation-restricted-countdown"),
            "Chat stays paused until a person has looked at your account.");
  // An hour passes and the restriction holds, since a verdict without an end time gives the
  // countdown nothing to run towards.
  rig.scheduler.advance(base::Millis(3'600'000));
  EXPECT_TRUE(rig.controller.restricted());
  rig.find<QPushButton>("moderation-try-again")->click();
  settle();
  EXPECT_FALSE(rig.controller.restricted());
  EXPECT_EQ(rig.find("moderation-restricted"), nullptr);
}

// Follows one form through opening, cancelling, sending and three answers. The steps build on each
// other: the note typed before the cancel is the one sent later, and the offline answer leaves the
// form that the expired answer then closes.
TEST(ModerationPanel, ReviewRequestFormFollowsEachResult) {
  PanelRig rig;
  rig.controller.onVerdict(verdict(1, "Not sent.", 1, false, "d-1"), std::nullopt);
  settle();
  EXPECT_EQ(rig.find("moderation-appeal-note"), nullptr);
  rig.find<QPushButton>("moderation-request-review")->click();
  settle();
  auto* note = rig.find<QPlainTextEdit>("moderation-appeal-note");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->placeholderText(), "Add a note (optional)");
  // 500 characters fill the note to its limit. The caret is then put at 10, away from both ends,
  // so the place of the refused character can be told.
  note->setPlainText(QString(500, 'a'));
  QTextCursor caret = note->textCursor();
  caret.setPosition(10);
  note->setTextCursor(caret);
  note->insertPlainText("b");
  // A 501st character is refused where it was typed.
  EXPECT_EQ(note->toPlainText(), QString(500, 'a'));
  // Together with the text this rules out cutting the note at its end: that would keep the "b" at
  // position 10 and drop the last "a", and the caret would stand at 11.
  EXPECT_EQ(note->textCursor().position(), 10);
  // The outer spaces matter twice: reopening the form must show them unchanged, while the sent
  // note must arrive without them.
  note->setPlainText("  Please look again.  ");
  safety_ui::testing::saveGrab(rig.window, "moderation_review_form");

  // Cancel keeps the note.
  rig.find<QPushButton>("moderation-appeal-cancel")->click();
  settle();
  EXPECT_EQ(rig.find("moderation-appeal-note"), nullptr);
  rig.find<QPushButton>("moderation-request-review")->click();
  settle();
  EXPECT_EQ(rig.find<QPlainTextEdit>("moderation-appeal-note")->toPlainText(),
            "  Please look again.  ");

  rig.find<QPushButton>("moderation-appeal-send")->click();
  settle();
  // The widgets are looked up again after the click instead of reusing earlier pointers, which
  // would dangle if the panel had rebuilt the form.
  auto* send = rig.find<QPushButton>("moderation-appeal-send");
  EXPECT_EQ(send->text(), "Sending...");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_FALSE(rig.find<QPushButton>("moderation-appeal-cancel")->isEnabled());
  EXPECT_FALSE(rig.find<QPlainTextEdit>("moderation-appeal-note")->isEnabled());
  EXPECT_EQ(rig.notes.back(), "Please look again.");

  // Offline: the form stays open under the sentence, to send again.
  rig.answer(AppealResult::offline);
  EXPECT_EQ(rig.text("moderation-appeal-error"),
            "You are not connected. Try again when you are back online.");
  ASSERT_NE(rig.find("moderation-appeal-send"), nullptr);
  EXPECT_TRUE(rig.find<QPushButton>("moderation-appeal-send")->isEnabled());

  // Expired: only the sentence remains.
  rig.find<QPushButton>("moderation-appeal-send")->click();
  // answer() follows the click without a settle, so the click itself must already have handed the
  // callback to the sender.
  rig.answer(AppealResult::expired);
  EXPECT_EQ(rig.text("moderation-appeal-error"),
            "The time to request a review of that decision has passed.");
  EXPECT_EQ(rig.find("moderation-appeal-send"), nullptr);
  EXPECT_EQ(rig.find("moderation-request-review"), nullptr);

  // Another decision, answered ok: only the sent line.
  rig.controller.onVerdict(verdict(4, "Held.", 0, false, "d-2"), std::nullopt);
  // The new reference "d-2" must start afresh: the expired sentence and the missing review button
  // belonged to "d-1".
  settle();
  rig.find<QPushButton>("moderation-request-review")->click();
  settle();
  rig.find<QPushButton>("moderation-appeal-send")->click();
  rig.answer(AppealResult::ok);
  EXPECT_EQ(rig.text("moderation-appeal-sent"),
            "Review requested. A person will look at this decision.");
  EXPECT_EQ(rig.find("moderation-appeal-error"), nullptr);
  EXPECT_EQ(rig.find("moderation-request-review"), nullptr);
}

// A resource is listed whatever its link looks like, but gets an open button only for the https
// address; the http one stays as text without a button.
TEST(ModerationPanel, SupportCardOffersOnlySafeLinks) {
  PanelRig rig;
  proto::LiveChatVerdict support = verdict(2, "");
  proto::SupportResource line;
  line.name = ProtoStr::of("Talk Line");
  line.detail = ProtoStr::of("Call 0800 111 222");
  line.url = ProtoStr::of("https://talk.example/help");
  support.resources.push_back(line);
  // The same object is changed and pushed again, so the second resource keeps the first one's
  // detail and differs in name and address.
  line.name = ProtoStr::of("Night Desk");
  line.url = ProtoStr::of("http://night.example");
  support.resources.push_back(line);
  rig.controller.onVerdict(support, std::nullopt);
  settle();
  ASSERT_NE(rig.find("moderation-support-card"), nullptr);
  ASSERT_NE(rig.find("moderation-support-resource-0"), nullptr);
  ASSERT_NE(rig.find("moderation-support-resource-1"), nullptr);
  EXPECT_EQ(rig.find("moderation-support-open-1"), nullptr);
  safety_ui::testing::saveGrab(rig.window, "moderation_support");
  rig.find<QPushButton>("moderation-support-open-0")->click();
  settle();
  EXPECT_EQ(rig.opened, std::vector<QString>{"https://talk.example/help"});
  auto* close = rig.find<QPushButton>("moderation-dismiss");
  // The button has the same object name as on a notice, where its tooltip is "Dismiss".
  EXPECT_EQ(close->toolTip(), "Close");
  close->click();
  settle();
  EXPECT_EQ(rig.find("moderation-support-card"), nullptr);
}

// A result is passed through unchanged, and an exception becomes offline, which the panel treats
// as something the user can try again.
TEST(AppealSenderOf, TheTransportsRequestAndItsFailures) {
  base::VirtualClock clock;
  struct Case {
    const char* name;
    AppealRequest request;
    AppealResult result;
  };
  const std::vector<Case> cases = {
      {"answered",
       [](std::string, std::optional<std::string>) -> QCoro::Task<AppealResult> {
         co_return AppealResult::closed;
       },
       AppealResult::closed},
      {"thrown at once",
       [](std::string, std::optional<std::string>) -> QCoro::Task<AppealResult> {
         // This lambda has no co_return, so it is an ordinary function: the exception leaves the
         // call itself, before there is a task to await.
         throw std::runtime_error("closed transport");
       },
       AppealResult::offline},
      {"thrown later",
       [](std::string, std::optional<std::string>) -> QCoro::Task<AppealResult> {
         // The co_return below is not reached, but its presence makes the lambda a coroutine. The
         // exception is therefore stored in the task and comes out when the task is awaited.
         throw std::runtime_error("lost");
         co_return AppealResult::ok;
       },
       AppealResult::offline},
  };
  for (const auto& c : cases) {
    moderation::ModerationController controller(clock);
    controller.setAppealSender(appealSenderOf(c.request));
    controller.onVerdict(verdict(1, "No.", 1, false, "d-1"), std::nullopt);
    std::optional<AppealResult> result;
    // The result is checked without running an event loop, so the sender has to answer before
    // requestReview returns.
    controller.requestReview("", [&](AppealResult r) { result = r; });
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST(LegalLinks, TheLicencesLinkOnlyWithAnAction) {
  web::WebTheme::apply(*qApp);
  QWidget window;
  window.resize(480, 320);
  auto* navigator = new ui::Navigator(&window);
  navigator->resize(window.size());
  LegalLinksRow* row = nullptr;
  LegalLinksRow* plain = nullptr;
  int licences = 0;
  // The row sits on a route because its privacy link pushes a page onto the surrounding navigator.
  // That takes the depth from 1 to 2.
  navigator->push(std::make_unique<ui::Route>(
      QStringLiteral("settings"), ui::Route::Kind::page, [&](QWidget* parent) -> QWidget* {
        auto* page = new QWidget(parent);
        auto* column = new QVBoxLayout(page);
        // The label is given here as well, which shows that the missing action, not a missing
        // text, is what leaves the link out.
        plain = new LegalLinksRow(nullptr, nullptr, QStringLiteral("Software Licenses"),
                                  QColor(0x9C, 0xC9, 0xEF), QColor(0x9A, 0xA4, 0xAE), 13, page);
        column->addWidget(plain);
        row = new LegalLinksRow(
            nullptr, [&] { ++licences; }, QStringLiteral("Software Licenses"),
            QColor(0x9C, 0xC9, 0xEF), QColor(0x9A, 0xA4, 0xAE), 13, page);
        column->addWidget(row);
        return page;
      }));
  window.show();
  settle();
  ASSERT_TRUE(row && plain);
  // Separators stand between links, so two links give one and three give two. A count that is too
  // high would mean a stray separator beside the omitted link.
  auto separators = [](QWidget* r) {
    return static_cast<int>(r->findChildren<QWidget*>(QStringLiteral("legal-separator")).size());
  };
  EXPECT_EQ(plain->findChild<QPushButton*>("legal-licenses-link"), nullptr);
  EXPECT_EQ(separators(plain), 1);
  EXPECT_EQ(separators(row), 2);
  row->findChild<QPushButton*>("legal-licenses-link")->click();
  EXPECT_EQ(licences, 1);
  row->findChild<QPushButton*>("legal-privacy-link")->click();
  settle();
  EXPECT_EQ(navigator->depth(), 2u);  // the privacy policy, read-only
}

}  // namespace
}  // namespace qv::moderation_ui

/*
 * Drives the terms gate with simulated clicks and scrolling and checks what a user would see. Each
 * test builds a GateRig, whose store reads and writes a string held in memory, and then loads the
 * store, which takes the gate from its blank state to the terms or the application. Screens are
 * looked up by object name, so a null result means that the screen is gone. Steps that change the
 * screen are followed by settle(), because the expectations read the widgets directly.
 */
#include "terms/ui/terms_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <optional>
#include <stdexcept>
#include <string>

#include "base/ui/navigator.h"
#include "base/virtual_clock.h"
#include "feature_api/ui/web/web_theme.h"
#include "terms/terms_store.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::terms {
namespace {

using v2::testing::capture;

// Runs several rounds because handling one event can post the next. Deferred deletions are sent
// explicitly, since processEvents() alone does not carry them out; without that a closed screen
// could still be found by name.
void settle() {
  for (int i = 0; i < 8; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void saveGrab(QWidget& w, const QString& name) {
  // save() does not create directories, so mkpath() has to come first. The result of the save is
  // not checked: the pictures are a by-product and no expectation depends on them.
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(dir);
  w.grab().save(dir + "/" + name + ".png");
}

// Members are destroyed in reverse order, so the window, and with it the gate, goes before the
// store, clock and string declared above it. Keep the store ahead of the window when adding
// members.
struct GateRig {
  explicit GateRig(QSize size = {700, 420}) {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(size);
    child = new QLabel("The application");
    child->setObjectName("app");
    gate = new TermsGate(
        store, child, true, [this] { ++quits; }, &window);
    // The window has no layout, so the gate has to be given its size by hand.
    gate->resize(size);
    window.show();
    settle();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return window.findChild<T*>(QString::fromUtf8(id));
  }
  void scrollTo(int fromEnd) {
    QScrollBar* bar = find<QScrollArea>("terms-scroll")->verticalScrollBar();
    // fromEnd is the distance left to the bottom in scroll bar units: 0 is the very end, and with
    // a maximum of 500 a call with 40 goes to 460.
    bar->setValue(bar->maximum() - fromEnd);
    settle();
  }

  std::optional<std::string> stored;
  bool refuseWrites = false;
  // Milliseconds since the epoch for 2026-10-12T08:15:30.120Z, the same instant as the acceptance
  // stamp stored in the second test.
  base::VirtualClock clock{1'791'792'930'120};
  TermsStore store{[this]() -> QCoro::Task<std::optional<std::string>> { co_return stored; },
                   [this](std::string text) -> QCoro::Task<> {
                     // Throws before the assignment, so a refused write leaves the stored string
                     // as it was.
                     if (refuseWrites) throw std::runtime_error("store refused");
                     stored = std::move(text);
                     co_return;
                   },
                   clock};
  QWidget window;
  QLabel* child = nullptr;
  TermsGate* gate = nullptr;
  int quits = 0;
};

TEST(TermsGate, BlankWhileLoadingThenTheTermsUntilAccepted) {
  GateRig rig;
  EXPECT_EQ(rig.gate->showing(), TermsGate::Showing::loading);
  EXPECT_TRUE(rig.find("terms-loading")->isVisible());
  EXPECT_FALSE(rig.child->isVisible());

  // The gate stays blank until the load has finished, which is why the loading state is checked
  // before this call.
  capture(rig.store.load());
  settle();
  EXPECT_EQ(rig.gate->showing(), TermsGate::Showing::terms);
  ASSERT_NE(rig.find("terms-gate"), nullptr);
  auto* accept = rig.find<QPushButton>("terms-accept");
  EXPECT_FALSE(accept->isEnabled());
  EXPECT_EQ(rig.find<QLabel>("terms-hint")->text(), "Scroll to the end to continue");
  saveGrab(rig.window, "terms_screen");

  // The two positions pin the tolerance: 3 units above the end still counts as unread, 2 units
  // counts as the end.
  rig.scrollTo(3);
  EXPECT_FALSE(accept->isEnabled());
  rig.scrollTo(2);
  EXPECT_TRUE(accept->isEnabled());
  EXPECT_EQ(rig.find<QLabel>("terms-hint")->text(),
            "You have read to the end. You can accept now.");
  rig.scrollTo(40);  // back up: reading again
  EXPECT_FALSE(accept->isEnabled());
  rig.scrollTo(0);
  QTest::mouseClick(accept, Qt::LeftButton);
  settle();
  EXPECT_TRUE(rig.store.accepted());
  EXPECT_EQ(rig.gate->showing(), TermsGate::Showing::application);
  EXPECT_TRUE(rig.child->isVisible());
  EXPECT_EQ(rig.find("terms-gate"), nullptr);
  // Position 1 means the version is the first key, straight after the opening brace.
  EXPECT_EQ(rig.stored->find(R"("version":"2026-10-11")"), 1u);
}

TEST(TermsGate, ACurrentStoredAcceptanceShowsTheApplicationAfterTheLoad) {
  GateRig rig;
  rig.stored = R"({"version":"2026-10-11","acceptedAt":"2026-10-12T08:15:30.120Z"})";
  capture(rig.store.load());
  settle();
  EXPECT_EQ(rig.gate->showing(), TermsGate::Showing::application);
  EXPECT_EQ(rig.find("terms-gate"), nullptr);
}

TEST(TermsGate, ARefusedWriteStillShowsTheAppAndTheTermsReturnAfterARestart) {
  std::optional<std::string> kept;
  {
    GateRig rig;
    rig.refuseWrites = true;
    capture(rig.store.load());
    settle();
    rig.scrollTo(0);
    QTest::mouseClick(rig.find<QPushButton>("terms-accept"), Qt::LeftButton);
    settle();
    EXPECT_EQ(rig.gate->showing(), TermsGate::Showing::application);
    // Copied out before the rig is destroyed, to play the part of what survives on the device. The
    // refused write left it without a value, so the second rig finds no acceptance.
    kept = rig.stored;
  }
  GateRig restarted;
  restarted.stored = kept;
  capture(restarted.store.load());
  settle();
  EXPECT_EQ(restarted.gate->showing(), TermsGate::Showing::terms);
}

TEST(TermsOfUseScreen, DeclineQuitAndReadingAgain) {
  GateRig rig;
  capture(rig.store.load());
  settle();
  rig.scrollTo(0);
  EXPECT_TRUE(rig.find<QPushButton>("terms-accept")->isEnabled());
  QTest::mouseClick(rig.find<QPushButton>("terms-decline"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(rig.find("terms-declined-panel")->isVisible());
  EXPECT_FALSE(rig.find("terms-scroll")->isVisible());
  saveGrab(rig.window, "terms_declined");
  QTest::mouseClick(rig.find<QPushButton>("terms-quit"), Qt::LeftButton);
  // Quitting only reaches the callback given to the gate, which counts here, so the gate itself
  // must still show the terms afterwards.
  EXPECT_EQ(rig.quits, 1);
  EXPECT_EQ(rig.gate->showing(), TermsGate::Showing::terms);

  QTest::mouseClick(rig.find<QPushButton>("terms-read-again"), Qt::LeftButton);
  settle();
  // Accept was enabled before declining. Reading again has to start at the top with the button
  // locked, so the earlier visit to the end does not carry over.
  EXPECT_EQ(rig.find<QScrollArea>("terms-scroll")->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(rig.find<QPushButton>("terms-accept")->isEnabled());
}

TEST(TermsOfUseScreen, AWindowTallEnoughForEverythingCanAcceptAtOnce) {
  // At this height the whole text fits, so there is nothing to scroll and the end counts as
  // reached without any scroll event.
  GateRig rig({900, 4000});
  capture(rig.store.load());
  settle();
  EXPECT_TRUE(rig.find<QPushButton>("terms-accept")->isEnabled());
}

TEST(TermsDocuments, ThePrivacyPolicyOpensInTheGateAndClosesBack) {
  GateRig rig;
  capture(rig.store.load());
  settle();
  rig.scrollTo(60);
  // Read back from the bar instead of computed, so the later comparison holds whatever the length
  // of the text.
  const int position = rig.find<QScrollArea>("terms-scroll")->verticalScrollBar()->value();
  QTest::mouseClick(rig.find<QPushButton>("terms-privacy-link"), Qt::LeftButton);
  settle();
  QWidget* dialog = rig.find("privacy-readonly");
  ASSERT_NE(dialog, nullptr);
  // The policy has to open on the gate's own navigator, not on one outside it.
  EXPECT_EQ(ui::Navigator::of(dialog), rig.gate->navigator());
  EXPECT_EQ(rig.find<QLabel>("privacy-effective")->text(), "Effective 2026-10-11");
  EXPECT_TRUE(rig.find<QLabel>("privacy-effective")->textInteractionFlags() &
              Qt::TextSelectableByMouse);
  saveGrab(rig.window, "privacy_policy");
  QTest::mouseClick(rig.find<QPushButton>("privacy-readonly-close"), Qt::LeftButton);
  settle();
  EXPECT_EQ(rig.find("privacy-readonly"), nullptr);
  EXPECT_EQ(rig.find<QScrollArea>("terms-scroll")->verticalScrollBar()->value(), position);
}

TEST(TermsDocuments, TheReadOnlyTermsTellTheAcceptanceDate) {
  // Fixes the zone before any date is formatted; tzset() makes the C library read the variable
  // again. Berlin is at UTC+1 in early March, so 23:30Z on the 4th is 00:30 on the 5th, and a date
  // taken in UTC would fail the test.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  GateRig rig;
  EXPECT_EQ(termsInformationLine(nullptr), "Terms version 2026-10-11");
  // A store that has not been loaded yet gives the same line as no store at all.
  EXPECT_EQ(termsInformationLine(&rig.store), "Terms version 2026-10-11");
  rig.stored = R"({"version":"2026-10-11","acceptedAt":"2026-03-04T23:30:00Z"})";
  capture(rig.store.load());
  EXPECT_EQ(termsInformationLine(&rig.store),
            "Terms version 2026-10-11. Accepted on this device on 2026-03-05.");

  ui::Navigator nav;
  nav.resize(800, 600);
  nav.push(std::make_unique<ui::Route>("main", ui::Route::Kind::page,
                                       [](QWidget* p) { return new QWidget(p); }));
  nav.show();
  // The returned outcome is kept because the task is expected to be done once the close button has
  // been clicked.
  auto shown = capture(showTermsReadOnly(nav.top()->view(), &rig.store));
  settle();
  auto* line = nav.findChild<QLabel*>("terms-accepted-on");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), termsInformationLine(&rig.store));
  QTest::mouseClick(nav.findChild<QPushButton*>("terms-readonly-close"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(shown->done);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace qv::terms

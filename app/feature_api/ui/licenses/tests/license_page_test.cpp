/*
 * Checks the block parsers on inline strings, then the registry and the page on the bundled
 * notices. The page test counts collectors in the process-wide registry, so it relies on no other
 * code in the test process adding one.
 */
#include "feature_api/ui/licenses/license_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>

#include "base/ui/navigator.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::licenses {
namespace {

const QString kSep = "\n" + QString(80, '=') + "\n";

TEST(LicenseBlocks, NamesTextsAndSkippedBlocks) {
  // The carriage return before the first separator goes with the trim of the licence text. The
  // middle block has no line break and is dropped, leaving two entries.
  const auto notices = noticeEntries(" Opus ,, SpeexDSP \nBSD terms\r\n" + kSep + "no break" +
                                     kSep + "Qt\n\n  LGPL  \n");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].packages, (QStringList{"Opus", "SpeexDSP"}));
  EXPECT_EQ(notices[0].text, "BSD terms");
  EXPECT_EQ(notices[1].text, "LGPL");

  const auto engine = engineEntries("asio 1.22\nasio 1.28\n  json 3.11 \n\nBoost terms\n" + kSep +
                                    "header only, no blank line");
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0].packages, (QStringList{QString(kEnginePackageLabel) + "asio",
                                             QString(kEnginePackageLabel) + "json"}));
  EXPECT_EQ(engine[0].text, "asio 1.22\nasio 1.28\n  json 3.11 \n\nBoost terms");
}

TEST(LicensePage, RegistersOnceAndListsTheShippedNotices) {
  registerQuorvantaLicenses();
  registerQuorvantaLicenses();
  EXPECT_EQ(LicenseRegistry::collectorCount(), 1u);
  // The counter lets the first two questions through and refuses the third, so two entries come
  // back.
  int asked = 0;
  EXPECT_EQ(LicenseRegistry::collect([&] { return ++asked <= 2; }).size(), 2u);  // stops early

  ui::Navigator nav;
  nav.resize(900, 600);
  // The base route supplies a view from which the navigator can be found, and it remains when the
  // licence page is popped.
  nav.push(std::make_unique<ui::Route>("main", ui::Route::Kind::page,
                                       [](QWidget* p) { return new QWidget(p); }));
  nav.show();
  auto shown = v2::testing::capture(showQuorvantaLicensePage(nav.top()->view()));
  QApplication::processEvents();
  auto* page = nav.findChild<LicensePage*>("license-page");
  ASSERT_NE(page, nullptr);
  EXPECT_GE(page->packages()->count(), 10);
  EXPECT_EQ(page->packages()->item(0)->text(), "Qt");
  EXPECT_TRUE(page->text()->toPlainText().contains("Copyright"));
  EXPECT_FALSE(page->packages()->findItems("Toy engine: asio", Qt::MatchExactly).isEmpty());
  page->grab().save(QCoreApplication::applicationDirPath() + "/../screens/license_page.png");
  // Popping the page is what lets the waiting task finish.
  nav.pop();
  QApplication::processEvents();
  EXPECT_TRUE(shown->done);
}

}  // namespace
}  // namespace qv::licenses

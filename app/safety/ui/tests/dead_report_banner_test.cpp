/*
 * Checks when the dead-letter banner appears, using a real report service over a scripted
 * submitter. Each test makes dead letters in an OutboxRig, lets the event loop settle, then reads
 * the banner through BannerRig. The outbox is declared before the rig, so it outlives the banner
 * that follows it.
 */
#include "safety/ui/dead_report_banner.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <vector>

#include "feature_api/ui/web/web_theme.h"
#include "safety/ui/testing/outbox_rig.h"
#include "safety/ui/testing/screen_rig.h"

namespace qv::safety_ui {
namespace {

using testing::OutboxRig;
using testing::settle;

struct BannerRig {
  explicit BannerRig(v2::ReportService* reports) {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(640, 360);
    banner = new DeadReportBanner(reports, new QLabel("Main area"), &window);
    banner->resize(window.size());
    window.show();
    settle();
  }
  // Asks for both the visible bar widget and the banner's own flag, so a disagreement between them
  // reads as not shown.
  bool shown() {
    QWidget* bar = testing::byId(&window, "dead-report-banner");
    return bar != nullptr && banner->bannerShown();
  }
  void dismiss() {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    auto* close = testing::byId<QPushButton>(&window, "dead-report-banner-dismiss");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Dismiss");
    close->click();
    settle();
  }
  QWidget window;
  DeadReportBanner* banner = nullptr;
};

TEST(DeadReportBanner, ShowsAgainWhenAnotherReportBecomesADeadLetter) {
  OutboxRig outbox;
  BannerRig rig(&outbox.reports);
  EXPECT_FALSE(rig.shown());
  outbox.addDead(OutboxRig::draft("u1"));
  outbox.addDead(OutboxRig::draft("u2"));
  settle();
  ASSERT_TRUE(rig.shown());
  QWidget* bar = testing::byId(&rig.window, "dead-report-banner");
  EXPECT_EQ(bar->accessibleName().toStdString(), DeadReportBanner::kText);
  testing::saveGrab(rig.window, "dead_report_banner");

  // 2 → dismiss → 3: shown again.
  rig.dismiss();
  EXPECT_FALSE(rig.shown());
  outbox.addDead(OutboxRig::draft("u3"));
  settle();
  EXPECT_TRUE(rig.shown());

  // 3 → dismiss → 2 → 3: hidden while it falls, shown again when it rises.
  rig.dismiss();
  // Discarding one of three leaves two. The next dead letter brings the count back to the 3 it was
  // dismissed at, so remembering that 3 unchanged would keep the banner hidden.
  const auto dead = outbox.reports.deadLetters();
  outbox.run(outbox.reports.discard(dead.back().draft));
  settle();
  EXPECT_EQ(rig.banner->deadCount(), 2);
  EXPECT_FALSE(rig.shown());
  outbox.addDead(OutboxRig::draft("u4"));
  settle();
  EXPECT_TRUE(rig.shown());
}

TEST(DeadReportBanner, DeadLettersAtStartShowAtOnceAndAnotherOutboxCountsAnew) {
  OutboxRig first;
  first.addDead(OutboxRig::draft("u1"));
  // Built after the dead letter exists, so the banner must read the count at the start and not
  // wait for a change.
  BannerRig rig(&first.reports);
  EXPECT_TRUE(rig.shown());
  rig.dismiss();
  EXPECT_FALSE(rig.shown());

  OutboxRig second;
  second.addDead(OutboxRig::draft("u9"));
  rig.banner->setReports(&second.reports);
  settle();
  EXPECT_TRUE(rig.shown());
  // Both outboxes hold one dead letter here. If the dismissal at 1 were carried over, the second
  // outbox's 1 would not count as new.
  EXPECT_EQ(rig.banner->dismissedCount(), 0);
  // The old outbox is no longer followed.
  first.addDead(OutboxRig::draft("u2"));
  settle();
  // The first outbox now has two and the second still one, so 1 shows which of them is counted.
  EXPECT_EQ(rig.banner->deadCount(), 1);
}

}  // namespace
}  // namespace qv::safety_ui

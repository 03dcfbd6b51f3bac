/*
 * Drives the real controller through one call on a virtual clock and checks what the row shows at
 * each stage: hidden, plain, suggesting, fixed, hidden again. The stages build on each other, so
 * their order matters. Controller time moves only when the test advances the scheduler, while the
 * screenshots wait in real time for the widgets to finish drawing.
 */
#include "room_media/ui/connection_fix_button.h"
#include "base/testing/eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

#include "base/ui/accessibility.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/tests/screens.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "room_media/core/connection_fix_controller.h"

namespace qv::room_media {
namespace {

using namespace std::chrono_literals;

// Lets layouts settle and colour changes finish, then keeps the PNG.
void settleAndGrab(QWidget& widget, const QString& name) {
  // This wait uses real time, 300 ms of event handling, because advancing the virtual scheduler
  // would move the controller on and change the state being captured.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) base::testing::handleEventsOrWait(10);
  web::testing::saveGrab(widget, name);
}

class FixButton : public ::testing::Test {
 protected:
  FixButton() {
    host.resize(640, 60);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(0x05, 0x08, 0x10));
    host.setPalette(palette);
    host.setAutoFillBackground(true);
  }
  // Each round moves the virtual clock by one second and then reports one playout, so underruns(5)
  // makes five reports spread over five seconds without waiting for them.
  void underruns(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      scheduler.advance(1000ms);
      controller.onPlayout(20, 1);
    }
  }

  base::VirtualScheduler scheduler;
  CallTuning tuning;
  ConnectionFixController controller{tuning, scheduler, scheduler.clock(),
                                     [](std::uint32_t) { return 1u; },
                                     [](std::string_view, std::string_view) {}};
  // Declared after the controller so that it is destroyed first: the row is its child and holds a
  // reference to the controller and subscriptions on it.
  QWidget host;
};

TEST_F(FixButton, ShowsOnlyInACallWithItsStates) {
  auto* row = new ConnectionFixButton(controller, &host);
  row->resize(640, 60);
  host.show();
  EXPECT_FALSE(row->isVisible()) << "nothing outside a call";

  controller.callStarted("me", nullptr);
  EXPECT_TRUE(row->isVisible());
  web::IconBtn* button = row->button();
  EXPECT_EQ(ui::findIdentified(&host, QStringLiteral("call-fix-connection")), button);
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Fix connection"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Fix connection"));
  ASSERT_NE(button->glyph(), nullptr);
  EXPECT_EQ(button->glyph()->path(), QString::fromLatin1(glyphs::kFixConnection));
  QWidget* bannerBox = ui::findIdentified(&host, QStringLiteral("call-fix-banner"));
  ASSERT_NE(bannerBox, nullptr);
  EXPECT_FALSE(bannerBox->isVisible());
  settleAndGrab(host, QStringLiteral("fix_connection_plain"));

  // Running dry: the button is highlighted with the suggestion beside it.
  const QColor plain = button->look().background;
  // The background colour was read before this point, so it serves twice: it must differ while a
  // fix is suggested and return once the fix is active.
  underruns(5);
  EXPECT_TRUE(controller.suggesting());
  EXPECT_NE(button->look().background, plain);
  EXPECT_TRUE(bannerBox->isVisible());
  EXPECT_EQ(row->banner()->text(), QStringLiteral("Fix connection?"));
  EXPECT_EQ(row->banner()->accessibleName(), QStringLiteral("Fix connection?"));
  settleAndGrab(host, QStringLiteral("fix_connection_suggesting"));

  // The press: a local fix, its banner, the tooltip of an active fix.
  button->click();
  EXPECT_TRUE(controller.fixActive());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Fix connection (a fix is active)"));
  EXPECT_EQ(button->look().background, plain) << "no longer a suggestion";
  EXPECT_EQ(row->banner()->text(),
            QStringLiteral("Audio is running dry even though the connection is steady. Using a "
                           "bigger buffer. (this device only)"));
  EXPECT_EQ(row->banner()->textFormat(), Qt::PlainText);
  settleAndGrab(host, QStringLiteral("fix_connection_banner"));

  // Twelve virtual seconds are enough for the banner to expire while the call is still on; the row
  // itself goes only with callEnded.
  scheduler.advance(12000ms);
  EXPECT_FALSE(bannerBox->isVisible());
  controller.callEnded();
  EXPECT_FALSE(row->isVisible());
}

}  // namespace
}  // namespace qv::room_media

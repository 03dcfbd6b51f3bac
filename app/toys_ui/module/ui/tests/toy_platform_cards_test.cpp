// The notification card follows the keep-alive's explanation flag and its
// buttons hide it; the battery card stays empty.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>

#include "toys_ui/controller/tests/controller_rig.h"
#include "toys_ui/module/toy_background_keep_alive.h"
#include "toys_ui/module/ui/toy_platform_cards.h"

namespace qv::toys_ui {
namespace {

// A widget passed to deleteLater goes only when its DeferredDelete event is delivered, and
// processEvents leaves such events pending when called outside a running event loop, so they are
// sent explicitly after the queued work has run.
void flush() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ToyPlatformCards, TheNotificationCardShowsOnlyWhileAskedAndItsButtonsHideIt) {
  testing::Rig r;
  ToyPlatform platform(nullptr);
  ToyBackgroundKeepAlive keepAlive(*r.controller, platform, nullptr);
  NotificationPermissionCard card(keepAlive);
  EXPECT_EQ(card.findChild<QWidget*>("notify-card"), nullptr);
  // The second pass raises the flag again after the first card was deleted, so it also proves that
  // a fresh card is built.
  for (const char* button : {"notify-not-now", "notify-allow"}) {
    SCOPED_TRACE(button);
    keepAlive.notificationExplanation().set(true);
    auto* shown = card.findChild<QWidget*>("notify-card");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<QLabel*>("notify-card-title")->text(),
              "Get a notice if a haptic device disconnects");
    auto* b = shown->findChild<QAbstractButton*>(button);
    ASSERT_NE(b, nullptr);
    b->click();
    flush();
    EXPECT_FALSE(keepAlive.notificationExplanation().value());
    EXPECT_EQ(card.findChild<QWidget*>("notify-card"), nullptr);
  }
  BatteryRestrictionCard battery(platform);
  flush();
  // With a null messenger the platform's answer leaves the status unset, even after flush has
  // given the query time to finish.
  EXPECT_EQ(battery.status(), std::nullopt);
  EXPECT_EQ(battery.size(), QSize(0, 0));
}

}  // namespace
}  // namespace qv::toys_ui

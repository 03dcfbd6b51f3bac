/*
 * Drives a real guard with fake readings and a virtual clock, and checks what the banner shows in
 * a window. feedback() raises the event count and moves time on; the guard then mutes through the
 * fixture's callbacks and notifies the banner. The first test also saves screenshots, for which
 * real time has to pass.
 */
#include "audio_setup/ui/feedback_mute_banner.h"
#include "base/testing/eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

#include "audio_setup/feedback_mute_guard.h"
#include "base/ui/accessibility.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/tests/screens.h"
#include "feature_api/ui/web/web_buttons.h"

namespace qv::audio_setup {
namespace {

using namespace std::chrono_literals;

// Lets layouts settle and colour changes finish, then keeps the PNG.
void settleAndGrab(QWidget& widget, const QString& name) {
  // Measured in real time, as Qt's animations do not follow the virtual scheduler.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) base::testing::handleEventsOrWait(10);
  web::testing::saveGrab(widget, name);
}

// Stands in for the audio readings: only the loudspeaker flag and the guard event count vary, and
// the send gate and self-echo readouts are absent. Setting a field notifies no one; a test emits
// `changed` when the guard should hear of it.
class Readings final : public FeedbackReadings {
 public:
  bool loudspeaker() const override { return speaker; }
  std::optional<audio::AecStatusReadout> readStatus() const override {
    audio::AecStatusReadout r;
    r.guardEvents = events;
    return r;
  }
  std::optional<audio::SendGateReadout> readSendGate() const override { return std::nullopt; }
  std::optional<audio::SelfEchoReadout> readSelfEcho() const override { return std::nullopt; }
  base::Subscription listen(std::function<void()> fn) override {
    return changed.subscribe(std::move(fn));
  }
  bool speaker = false;
  int events = 0;
  base::Broadcast<> changed;
};

// The order of the members matters: the guard refers to the scheduler, readings and muted, so they
// are declared before it and outlive it. The window comes last and is destroyed first, taking with
// it the banner, which holds a reference to the guard.
class Banner : public ::testing::Test {
 protected:
  Banner() {
    guard.start();
    scheduler.advance(150ms);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x05, 0x08, 0x10));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(720, 240);
  }
  void feedback() {
    // The count is a running total, so it is added to: 2 after the first call, 4 after the second.
    readings.events += 2;
    scheduler.advance(150ms);
  }

  base::VirtualScheduler scheduler;
  Readings readings;
  bool muted = false;
  FeedbackMuteGuard guard{{[] { return true; }, [this] { return muted; },
                           [this]() -> QCoro::Task<void> {
                             muted = true;
                             co_return;
                           },
                           [this]() -> QCoro::Task<void> {
                             muted = false;
                             co_return;
                           },
                           [] { return false; }},
                          scheduler,
                          scheduler.clock(),
                          readings,
                          [](std::string_view) {}};
  QWidget window;
};

TEST_F(Banner, ShowsAboveTheContentWithUnmuteUnlessTheLoudspeakerHolds) {
  auto* content = new QLabel(QStringLiteral("Main content"));
  content->setStyleSheet(QStringLiteral("color:#EEF5FF;"));
  int unmutes = 0;
  auto* banner = new FeedbackMuteBanner(
      guard, [&] { ++unmutes; }, content, &window);
  banner->resize(window.size());
  // isVisible() is true only once the top-level window is shown, so this comes before the checks.
  window.show();
  EXPECT_EQ(content->parentWidget(), banner);
  QWidget* bar = ui::findIdentified(&window, QStringLiteral("feedback-mute-banner"));
  ASSERT_EQ(bar, banner->bar());
  EXPECT_FALSE(bar->isVisible()) << "only the child while quiet";

  feedback();
  ASSERT_TRUE(guard.showing());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(banner->text()->text(), QString::fromUtf8(kFeedbackBannerText));
  EXPECT_EQ(banner->text()->accessibleName(), QString::fromUtf8(kFeedbackBannerText))
      << "announced as a live region";
  EXPECT_EQ(banner->text()->textFormat(), Qt::PlainText);
  web::WebBtn* unmute = banner->unmuteButton();
  EXPECT_TRUE(unmute->isVisible());
  EXPECT_EQ(unmute->objectName(), QStringLiteral("feedback-mute-unmute"));
  // QRect's bottom() is inclusive: a bar 40 high at the top ends at 39 and the content starts at
  // 40, so 39 < 41 holds.
  EXPECT_LT(bar->geometry().bottom(), content->geometry().top() + 1);
  settleAndGrab(window, QStringLiteral("feedback_banner_unmute"));
  unmute->click();
  EXPECT_EQ(unmutes, 1) << "the guard's mute: the root's unmute action";

  // The root's unmute reaches the guard through the published state.
  muted = false;
  guard.onUnmuted();
  EXPECT_FALSE(bar->isVisible());

  // On the loudspeaker the mute holds: no Unmute.
  scheduler.advance(11000ms);
  readings.speaker = true;
  feedback();
  ASSERT_TRUE(guard.loudspeakerHold());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(unmute->isVisible());
  settleAndGrab(window, QStringLiteral("feedback_banner_hold"));
  readings.speaker = false;
  readings.changed.emit();
  // Advancing by 0 ms runs what is already due without letting virtual time pass.
  scheduler.advance(0ms);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(muted) << "cleared for the headset";
}

// Calls dismiss() directly; the bar must go without the unmute callback, which would fail the test
// if it ran.
TEST_F(Banner, TheButtonDismissesWhenTheGuardNoLongerMutes) {
  auto* banner = new FeedbackMuteBanner(
      guard, [] { FAIL() << "not the guard's mute"; }, nullptr, &window);
  window.show();
  feedback();
  ASSERT_TRUE(guard.showing());
  // A reset outside the guard's own paths: shown, not muted by it.
  guard.dismiss();
  EXPECT_FALSE(banner->bar()->isVisible());
}

}  // namespace
}  // namespace qv::audio_setup

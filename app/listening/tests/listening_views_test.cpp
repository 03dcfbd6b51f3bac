// The recovery banner and the activity detector as widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/virtual_scheduler.h"
#include "listening/listening_inactivity_policy.h"
#include "listening/tests/fake_snapshot_source.h"
#include "listening/ui/hls_retry_banner.h"
#include "listening/ui/listening_activity_detector.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;

// Sends the press and the release straight to the widget with no event loop, so the click has
// taken effect on return. QPushButton emits clicked only after both, with the release inside it,
// hence the centre point. The release names the left button but lists none as still held.
void clickOn(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// The banner is found by object name while hidden, because findChild looks at the object tree and
// not at visibility.
TEST(HlsRetryBanner, LiesOverTheBottomEdgeWhileVisibleAndRetries) {
  int retries = 0;
  HlsRetryBanner view(new QLabel("stage"), [&] { ++retries; });
  view.resize(400, 300);
  view.show();
  QWidget* banner = view.findChild<QWidget*>("hls-recovery-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());
  view.setBannerVisible(true);
  EXPECT_TRUE(banner->isVisible());
  // QRect::right() and bottom() name the last pixel inside, hence the extra 1: with a 16 px margin
  // in 400 by 300 they are 383 and 283.
  EXPECT_EQ(banner->geometry().left(), 16);
  EXPECT_EQ(banner->geometry().right(), 400 - 16 - 1);
  EXPECT_EQ(banner->geometry().bottom(), 300 - 16 - 1);
  auto* text = banner->findChild<QLabel*>();
  EXPECT_EQ(text->text().toStdString(), kRecoveryBannerText);
  banner->findChild<QPushButton*>("hls-recovery-retry")->click();
  EXPECT_EQ(retries, 1);
  view.setBannerVisible(false);
  EXPECT_FALSE(banner->isVisible());
}

// The cases run on one clock, so each advance adds to the time since the last input that counted.
TEST(ListeningActivityDetector, PressesAndUnhandledKeysCountAndPassOn) {
  base::VirtualScheduler scheduler;
  testing::FakeSnapshotSource source;
  ListeningInactivityPolicy policy([]() -> QCoro::Task<> { co_return; }, source, scheduler);
  source.set(testing::snapshotOf(ListeningMode::hls, PlaybackPhase::live));

  auto* screen = new QWidget;
  auto* column = new QVBoxLayout(screen);
  auto* button = new QPushButton("Play", screen);
  auto* field = new QLineEdit(screen);
  auto* plain = new QLabel("stage", screen);
  column->addWidget(button);
  column->addWidget(field);
  column->addWidget(plain);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  ListeningActivityDetector detector(policy, screen);
  detector.resize(300, 200);
  detector.show();
  EXPECT_EQ(detector.focusPolicy(), Qt::NoFocus);

  // Each input restarts the three-hour count, so no prompt comes at 10,800 s
  // from the start.
  scheduler.advance(10'000s);
  clickOn(button);
  EXPECT_EQ(clicks, 1) << "the press still reaches the control";
  // Now 20,000 s from the start but only 10,000 s after the click, which is under the limit of
  // 10,800 s.
  scheduler.advance(10'000s);
  EXPECT_FALSE(policy.state().prompt);

  field->setFocus();
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(field, &typed);
  EXPECT_EQ(field->text(), "a") << "a handled key stays with its control";
  // The typed key came 10,000 s after the click. Had it counted, only 801 s would have passed
  // since the last activity and no prompt could be due.
  scheduler.advance(801s);  // 10,800 s after the click
  EXPECT_TRUE(policy.state().prompt) << "a key a control handled is no activity of the detector's";

  policy.confirmStillListening();
  scheduler.advance(10'000s);
  QKeyEvent unhandled(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  // A QLabel ignores key presses, so Qt offers the event to each parent in turn and it reaches the
  // detector. It counts there: 20,000 s after the confirmation, but 10,000 s after this key, no
  // prompt is up.
  QApplication::sendEvent(plain, &unhandled);
  EXPECT_FALSE(unhandled.isAccepted()) << "left unhandled";
  scheduler.advance(10'000s);
  EXPECT_FALSE(policy.state().prompt);
}

}  // namespace
}  // namespace qv::listening

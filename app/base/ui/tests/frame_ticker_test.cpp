/*
 * Drives a ticker from a virtual clock and scheduler, so the expected tick times are exact and no
 * real time passes. One run goes through not started, running, hidden, stopped, restarted and
 * manual, and the later stages count on the ticks collected by the earlier ones.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <vector>

#include "base/ui/frame_ticker.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"

namespace qv::ui {
namespace {

using std::chrono::milliseconds;

TEST(FrameTicker, TicksEverySixteenMillisecondsWhileShownAndRunning) {
  base::VirtualClock clock;
  base::VirtualScheduler scheduler(clock);
  QWidget widget;
  widget.show();
  std::vector<double> ticks;
  FrameTicker ticker(&widget, scheduler, clock, [&](double ms) { ticks.push_back(ms); });
  scheduler.advance(milliseconds(100));
  EXPECT_TRUE(ticks.empty());  // not started
  ticker.start();
  scheduler.advance(milliseconds(48));
  EXPECT_EQ(ticks, (std::vector<double>{16, 32, 48}));

  widget.hide();
  scheduler.advance(milliseconds(160));
  EXPECT_EQ(ticks.size(), 3u);
  widget.show();
  scheduler.advance(milliseconds(16));
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_EQ(ticks.back(), 224);  // elapsed time ran on while hidden
  EXPECT_EQ(ticker.elapsedUs(), 224'000);

  ticker.stop();
  scheduler.advance(milliseconds(64));
  EXPECT_EQ(ticks.size(), 4u);
  // A restart counts from zero: the next tick reads 16 and does not carry on from 224.
  ticker.start();
  scheduler.advance(milliseconds(16));
  EXPECT_EQ(ticks.back(), 16);

  ticker.setManual(true);
  scheduler.advance(milliseconds(64));
  EXPECT_EQ(ticks.size(), 5u);
  ticker.tickAt(5);
  EXPECT_EQ(ticks.back(), 5);
}

}  // namespace
}  // namespace qv::ui

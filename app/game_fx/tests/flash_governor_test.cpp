/*
 * Drives the flash governor with timed requests and checks which it admits and what state it
 * keeps. The scenario table covers the minimum gap, the cool-down after a run, the limit on lit
 * area and the enabled switch. A longer run then shows the steady rate, and the last test checks
 * the shared instance and clock. Times are passed in as plain numbers, so apart from that last
 * test nothing depends on real time.
 */
#include "game_fx/flash_governor.h"

#include <gtest/gtest.h>

namespace qv::fx {
namespace {

constexpr FxFlashClass kNone = FxFlashClass::none;
constexpr FxFlashClass kSoft = FxFlashClass::soft;
constexpr FxFlashClass kStrong = FxFlashClass::strong;

struct Request {
  FxFlashClass flashClass;
  double now;
  double area;
  bool admitted;
  double duration = 1;
  bool enabled = true;  // the governor's switch while this request is made
};

// -1e9 is the governor's starting value for both times, so it means that no flash, or no
// cool-down, has happened yet.
struct Scenario {
  const char* name;
  std::vector<Request> requests;
  // The governor's state after the last request.
  std::size_t history;
  double lastFlashAt;
  double coolUntil;
  std::size_t litAreas = 0;
};

TEST(FlashGovernor, AdmitsAndRefusesAsTheLimitsSay) {
  // Refused requests do not count: after one at 0.29 the gap still runs from 0, so 0.30 is
  // admitted. The third flash at 0.6 sets the cool-down to 0.6 + 1.2 = 1.8, and the flash at 1.8
  // moves it to 3.0, as the earlier ones still count. Lit areas may add up to 0.08 but not 0.09.
  // While disabled, a refusal does not even clear ended areas, so the 0.02 that ended at 1 is
  // still listed at 2.
  const Scenario scenarios[] = {
      {"a flash 0.29 s after another is refused, at 0.30 s admitted",
       {{kSoft, 0, 0, true}, {kSoft, 0.29, 0, false}, {kSoft, 0.30, 0, true}},
       2,
       0.30,
       -1e9},
      {"the third flash in a run starts the cool-down",
       {{kSoft, 0, 0, true}, {kSoft, 0.3, 0, true}, {kSoft, 0.6, 0, true}},
       3,
       0.6,
       1.8},
      {"the cool-down ends at 1.8 s and the next flash starts another",
       {{kSoft, 0, 0, true},
        {kSoft, 0.3, 0, true},
        {kSoft, 0.6, 0, true},
        {kSoft, 1.79, 0, false},
        {kSoft, 1.8, 0, true}},
       4,
       1.8,
       3.0},
      {"strong flashes 0.4 s apart: the second is refused, a soft one is not",
       {{kStrong, 0, 0, true}, {kStrong, 0.4, 0, false}, {kSoft, 0.4, 0, true}},
       2,
       0.4,
       -1e9},
      {"a still-lit 0.05 leaves room for 0.03 but not for 0.04",
       {{kSoft, 0, 0.05, true}, {kSoft, 0.3, 0.04, false}, {kSoft, 0.3, 0.03, true}},
       2,
       0.3,
       -1e9,
       2},
      {"an area stops counting when now reaches its end",
       {{kSoft, 0, 0.08, true, 0.5}, {kSoft, 0.49, 0.01, false}, {kSoft, 0.5, 0.01, true}},
       2,
       0.5,
       -1e9,
       1},
      {"an area of 0 is never lit but counts for the gap and the run",
       {{kSoft, 0, 0, true},
        {kSoft, 0.29, 0, false},
        {kSoft, 0.3, 0, true},
        {kSoft, 0.6, 0, true},
        {kSoft, 0.9, 0, false}},
       3,
       0.6,
       1.8,
       0},
      {"refusals while disabled leave everything as it was",
       {{kSoft, 0, 0.02, true}, {kSoft, 1, 0, false, 1, false}, {kStrong, 2, 0, false, 1, false}},
       1,
       0,
       -1e9,
       1},
      {"none is admitted while disabled, at any rate, without a trace",
       {{kNone, 0, 0.5, true, 1, false},
        {kNone, 0.01, 0.5, true, 1, false},
        {kNone, 0.02, 0.5, true}},
       0,
       -1e9,
       -1e9},
      {"none is admitted during a cool-down without a trace",
       {{kSoft, 0, 0, true},
        {kSoft, 0.3, 0, true},
        {kSoft, 0.6, 0, true},
        {kNone, 0.7, 0.5, true},
        {kSoft, 0.7, 0, false}},
       3,
       0.6,
       1.8},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A fresh governor for each scenario, since history, areas and cool-down carry over between
    // requests.
    FlashGovernor governor;
    for (const Request& r : s.requests) {
      governor.enabled = r.enabled;
      // admit takes the duration before the area, while Request lists the area first.
      EXPECT_EQ(governor.admit(r.flashClass, r.now, r.duration, r.area), r.admitted)
          << "at " << r.now;
    }
    EXPECT_EQ(governor.history().size(), s.history);
    EXPECT_DOUBLE_EQ(governor.lastFlashAt(), s.lastFlashAt);
    EXPECT_DOUBLE_EQ(governor.coolUntil(), s.coolUntil);
    EXPECT_EQ(governor.areas().size(), s.litAreas);
  }
}

TEST(FlashGovernor, SustainedRequestsSettleAtOneFlashPerCoolDown) {
  FlashGovernor governor;
  std::vector<double> admitted;
  for (int i = 0; i <= 1000; ++i) {
    // Asks every 10 ms for 10 s, with area 0 so that only the gap and the cool-down can refuse.
    const double now = i * 0.01;
    if (governor.admit(kSoft, now, 0, 0)) admitted.push_back(now);
  }
  // Guards the indexes below and makes sure the loop has several cool-downs to compare.
  ASSERT_GE(admitted.size(), 6u);
  EXPECT_NEAR(admitted[1] - admitted[0], 0.3, 1e-9);
  EXPECT_NEAR(admitted[2] - admitted[1], 0.3, 1e-9);
  for (std::size_t i = 3; i < admitted.size(); ++i) {
    // Requests come on a 0.01 grid, so rounding can push an admission one step late; the tolerance
    // allows that step and a little more.
    EXPECT_NEAR(admitted[i] - admitted[i - 1], 1.2, 0.011) << i;
  }
}

TEST(FlashGovernor, TheSharedGovernorAndClockAreProcessWide) {
  EXPECT_EQ(&FlashGovernor::shared(), &FlashGovernor::shared());
  const double a = FlashGovernor::clock();
  const double b = FlashGovernor::clock();
  EXPECT_GE(a, 0);
  // Two quick readings may be equal, so the clock is only required not to run backwards.
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace qv::fx

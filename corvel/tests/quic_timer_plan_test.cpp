// Where the QUIC client's timer is set as reads, holds and writes move it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quic_timer_plan.h"

namespace {

using corvel::quic::TimerPlan;
constexpr uint64_t kNone = TimerPlan::kNone;

// One call on the plan together with the answer it must give. Each op reads just the fields named
// beside them; the rest are placeholders in the rows below.
struct Step {
  enum Op { io, write, fire } op;
  uint64_t expiry = 0;          // io, write
  uint64_t hold = 0;            // io
  uint64_t now = 0;             // io, fire
  // An empty value means the timer is left as it is. That differs from kNone, which is a value to
  // set and disarms it.
  std::optional<uint64_t> set;  // io, write: the deadline set, if any
  bool fired = false;           // fire
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  uint64_t armedAt;
};

TEST(TimerPlan, SetsTheTimerOnlyWhenTheDeadlineMustMove) {
  // Rows read op, expiry, hold, now, set, fired. In the first, the expiry 110 is due before the
  // hold ends at 1000 and now is 100, so 1000 is set. In the second the hold of 90 already lies
  // behind 100, so 110 is set unchanged.
  const Case cases[] = {
      {"a running hold keeps the acknowledgement's deadline back",
       {{Step::io, 110, 1000, 100, 1000}},
       1000},
      {"a hold that is over is not waited for", {{Step::io, 110, 90, 100, 110}}, 110},
      {"a deadline after the hold wins", {{Step::io, 5000, 1000, 100, 5000}}, 5000},
      {"an earlier deadline set stays when a later one comes",
       {{Step::io, 100, 0, 0, 100}, {Step::io, 200, 0, 0, std::nullopt}},
       100},
      {"a sooner deadline is set", {{Step::io, 200, 0, 0, 200}, {Step::io, 100, 0, 0, 100}}, 100},
      {"no deadline disarms, once",
       {{Step::io, 100, 0, 0, 100}, {Step::io, kNone, 0, 0, kNone}, {Step::io, kNone, 0, 0, {}}},
       kNone},
      {"a write voids the hold's deadline and moves it later",
       {{Step::io, 110, 1000, 100, 1000}, {Step::write, 26000, 0, 0, 26000}},
       26000},
      {"a write leaves an earlier deadline that is not a hold's",
       {{Step::io, 5000, 1000, 100, 5000}, {Step::write, 26000, 0, 0, std::nullopt}},
       5000},
      {"a write that needs a sooner deadline sets it",
       {{Step::io, 26000, 0, 0, 26000}, {Step::write, 300, 0, 0, 300}},
       300},
      {"after a write the hold's deadline is not voided twice",
       {{Step::io, 110, 1000, 100, 1000},
        {Step::write, 26000, 0, 0, 26000},
        {Step::write, 27000, 0, 0, std::nullopt}},
       26000},
      {"a timer that went off before a write moved it does not count",
       {{Step::io, 110, 1000, 100, 1000},
        {Step::write, 26000, 0, 0, 26000},
        {Step::fire, 0, 0, 1001, {}, false}},
       26000},
      {"a timer whose deadline came clears it",
       {{Step::io, 110, 1000, 100, 1000},
        {Step::fire, 0, 0, 1001, {}, true},
        {Step::io, 26000, 0, 1001, 26000}},
       26000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh plan for each case keeps an armed deadline from leaking into the next one, while the
    // steps within a case build on each other.
    TimerPlan plan;
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(i++);
      switch (s.op) {
        case Step::io:
          EXPECT_EQ(plan.afterIo(s.expiry, s.hold, s.now), s.set);
          break;
        case Step::write:
          EXPECT_EQ(plan.afterWrite(s.expiry), s.set);
          break;
        case Step::fire:
          EXPECT_EQ(plan.fired(s.now), s.fired);
          break;
      }
    }
    // The end state is checked separately because a step that sets nothing does not show which
    // deadline is still armed.
    EXPECT_EQ(plan.armedAt(), c.armedAt);
  }
}

}  // namespace

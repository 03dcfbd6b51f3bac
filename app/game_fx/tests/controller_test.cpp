/*
 * Tests the event controller on virtual time: admission through the flash governor, the slot
 * limit, expiry, pruning and disposal. Each test builds its own rig, in which one scheduler drives
 * both the controller's timer and the governor's watch, so advancing it moves them together. A
 * counter fed by a subscription shows how often listeners were told of a change.
 */
#include "game_fx/fx_controller.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/virtual_scheduler.h"
#include "game_fx/fx_catalog.h"

namespace qv::fx {
namespace {

using namespace std::chrono_literals;

// An event controller on virtual time with a governor of its own.
struct ControllerRig {
  // Declared first because the members below take its clock while they are being initialised, and
  // destroyed last for the same reason. The lambdas below capture this, so a rig must stay where
  // it was built.
  base::VirtualScheduler scheduler;
  FlashGovernor governor;
  FxStopwatch governorWatch{scheduler.clock()};
  FxController controller{scheduler, scheduler.clock(), governor,
                          [this] { return governorWatch.seconds(); }};
  int notified = 0;
  // Destroyed before the controller and the counter, so the callback ends while both still exist.
  base::Subscription listening = controller.listen([this] { ++notified; });
};

// A four-slot effect that never flashes, so the governor stays out of the way.
FxDescriptor quietEffect(int slots, double life) {
  // Works on a copy, which leaves the catalogue's own ripple unchanged.
  FxDescriptor d = *FxCatalog::byName("ripple");
  // The governor admits class none at any rate and records nothing, so triggers 10 ms apart all go
  // through.
  d.flashClass = FxFlashClass::none;
  d.slots = slots;
  d.life = life;
  return d;
}

TEST(FxController, ARefusedTriggerLeavesNoEventTimerOrNotification) {
  ControllerRig rig;
  rig.governor.enabled = false;
  EXPECT_FALSE(rig.controller.trigger(*FxCatalog::byName("ripple"), 0.5, 0.5, 1));
  EXPECT_FALSE(rig.controller.hasEvents());
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  EXPECT_EQ(rig.notified, 0);

  // Admitted: the flash is asked for with the effect's life and weighted area.
  rig.governor.enabled = true;
  EXPECT_TRUE(rig.controller.trigger(*FxCatalog::byName("ripple"), 0.25, 0.75, 3));
  ASSERT_EQ(rig.controller.events().size(), 1u);
  EXPECT_EQ(rig.controller.events()[0].intensity, 1);  // clamped
  EXPECT_EQ(rig.controller.events()[0].x, 0.25);
  ASSERT_EQ(rig.governor.areas().size(), 1u);
  EXPECT_DOUBLE_EQ(rig.governor.areas()[0].area, 0.012);
  // Nothing has advanced the clock, so the end is 0 plus the life of 1.4.
  EXPECT_DOUBLE_EQ(rig.governor.areas()[0].until, 1.4);
  EXPECT_EQ(rig.scheduler.pendingCount(), 1u);
  EXPECT_EQ(rig.notified, 1);
}

TEST(FxController, KeepsOnlyAsManyEventsAsTheEffectHasSlots) {
  // Each trigger passes its index as x, so oldestX tells which one survived: with 4 slots and 7
  // triggers, 0 to 2 are dropped and 3 is the oldest. With 0 slots nothing is kept, and the -1 is
  // not compared.
  struct Case {
    int slots;
    int triggers;
    std::size_t kept;
    double oldestX;
  };
  const Case cases[] = {{4, 4, 4, 0}, {4, 5, 4, 1}, {4, 7, 4, 3}, {1, 3, 1, 2}, {0, 2, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, " << c.triggers << " triggers");
    ControllerRig rig;
    const FxDescriptor effect = quietEffect(c.slots, 1.4);
    for (int i = 0; i < c.triggers; ++i) {
      EXPECT_TRUE(rig.controller.trigger(effect, i, 0, 1));
      rig.scheduler.advance(10ms);
    }
    ASSERT_EQ(rig.controller.events().size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(rig.controller.events().front().x, c.oldestX);
    }
    // One notification per trigger, even with 0 slots; dropping the oldest event adds none. The
    // loop lasts 70 ms at most, far too short for expiry to add one.
    EXPECT_EQ(rig.notified, c.triggers);
  }
}

TEST(FxController, EventsExpireAfterTheLongestLifeSeenPlusAQuarterSecond) {
  ControllerRig rig;
  // Lives below the starting 1.2 s wait 1450 ms; a life of 1.4 s raises it
  // to 1650 ms for every later trigger, shorter lives included.
  const struct {
    // The order of the steps matters, since all share one controller: 0.5 must come before 1.4
    // raises the longest life. The waits are 1.2 + 0.25 and 1.4 + 0.25 seconds.
    double life;
    base::Millis expiry;
  } steps[] = {{0.5, 1450ms}, {1.4, 1650ms}, {0.9, 1650ms}, {0, 1650ms}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.life);
    ASSERT_TRUE(rig.controller.trigger(quietEffect(4, step.life), 0.5, 0.5, 1));
    // Read after the trigger, so only the notification sent by expiry can raise it.
    const int notified = rig.notified;
    rig.scheduler.advance(step.expiry - 1ms);
    EXPECT_TRUE(rig.controller.hasEvents());
    EXPECT_EQ(rig.notified, notified);
    rig.scheduler.advance(1ms);
    EXPECT_FALSE(rig.controller.hasEvents());
    EXPECT_EQ(rig.notified, notified + 1);
    EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  }
  EXPECT_EQ(rig.controller.maxLife(), 1.4);
}

TEST(FxController, PruneDropsOnlyEventsOlderThanTheLife) {
  ControllerRig rig;
  const FxDescriptor effect = quietEffect(4, 1.4);
  ASSERT_TRUE(rig.controller.trigger(effect, 0, 0, 1));
  rig.scheduler.advance(500ms);
  ASSERT_TRUE(rig.controller.trigger(effect, 1, 0, 1));
  rig.scheduler.advance(500ms);
  EXPECT_DOUBLE_EQ(rig.controller.now(), 1.0);
  EXPECT_TRUE(rig.controller.prune(1.0));  // exactly as old as the life: kept
  EXPECT_EQ(rig.controller.events().size(), 2u);
  // At 1.0 s the events are 1.0 and 0.5 s old, so a life of 0.75 drops the first. The result says
  // whether any event is left, hence false once 0.25 drops the second too.
  EXPECT_TRUE(rig.controller.prune(0.75));
  ASSERT_EQ(rig.controller.events().size(), 1u);
  EXPECT_EQ(rig.controller.events()[0].x, 1);
  EXPECT_FALSE(rig.controller.prune(0.25));
}

TEST(FxController, DisposedControllersStayQuiet) {
  ControllerRig rig;
  ASSERT_TRUE(rig.controller.trigger(quietEffect(4, 1.4), 0, 0, 1));
  rig.controller.dispose();
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  EXPECT_FALSE(rig.controller.trigger(quietEffect(4, 1.4), 0, 0, 1));
  EXPECT_FALSE(rig.controller.listen([] {}).active());
  rig.scheduler.advance(5s);
  // Five seconds is well past the 1650 ms expiry. The single notification comes from the first
  // trigger; neither dispose nor the refused trigger adds one.
  EXPECT_EQ(rig.notified, 1);
}

}  // namespace
}  // namespace qv::fx

/*
 * Exercises the host controller on virtual time, so fades, lifetimes and lingering names can be
 * checked to the millisecond without waiting. Each test builds a rig whose scheduler drives the
 * controller and whose private governor keeps flashes in one test from affecting another. Effects
 * are mostly picked from the catalogue by their properties, which keeps the flash governor from
 * interfering where the budget or timing is under test. A test then starts effects, advances the
 * clock and reads the pool. Some call `pump` to retire instances at an exact moment, while the
 * linger test leaves that to the controller's own timer.
 */
#include "game_fx/host/fx_host_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/virtual_scheduler.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::fx {
namespace {

using namespace std::chrono_literals;

// A host controller on virtual time with a governor of its own.
struct HostRig {
  explicit HostRig(int capacity = FxHostController::kDefaultCapacity)
      : host(
            scheduler, scheduler.clock(), governor, [this] { return governorWatch.seconds(); },
            capacity) {}
  // Declaration order matters here. `host` is built from the scheduler, the governor and the
  // watch, so they must come before it, and being destroyed in reverse order they also outlive it.
  base::VirtualScheduler scheduler;
  FlashGovernor governor;
  FxStopwatch governorWatch{scheduler.clock()};
  FxHostController host;
  int notified = 0;
  // Declared after `host` and `notified` because it subscribes to the one and writes to the other;
  // it is therefore also released before either goes away.
  base::Subscription listening = host.listen([this] { ++notified; });

  void quality(FxQuality q) {
    // Changes a copy of the current settings, so that a quality set earlier survives a later
    // change to reduced motion and the other way round.
    FxSettings s = host.settings();
    s.quality = q;
    host.setSettings(s);
  }
  void reduceMotion(bool on) {
    FxSettings s = host.settings();
    s.reduceMotion = on;
    host.setSettings(s);
  }
  // Counts held instances, points and fading entries alike, since they stay alive until retired.
  int alive() const {
    int n = 0;
    for (const FxInstance& i : host.pool()) n += i.alive ? 1 : 0;
    return n;
  }
};

// Returns the first match in registration order. The reference is to the catalogue's own
// descriptor, not to a loop variable, so it stays usable after the return. Throwing when nothing
// matches makes a changed catalogue fail the test loudly instead of passing a null along.
const FxDescriptor& findEffect(const std::function<bool(const FxDescriptor&)>& pred) {
  for (const FxDescriptor* d : FxCatalog::registered()) {
    if (pred(*d)) return *d;
  }
  throw std::runtime_error("no such effect in the catalogue");
}

// Never flashes, so only the budget decides.
const FxDescriptor& quietOneShot() {
  // A cost of at most 2 keeps the effect playable at low quality without a painter, and having no
  // `soft` keeps reduced motion from swapping it for another name.
  return findEffect([](const FxDescriptor& d) {
    return d.flashClass == FxFlashClass::none && d.cost <= 2 && !d.soft;
  });
}

TEST(FxHostController, AFullPoolReusesTheEarliestEntryAndItsOldHandleGoesStale) {
  HostRig rig;
  const std::string name = quietOneShot().name;
  std::vector<FxHandle> handles;
  for (int i = 0; i < 48; ++i) {
    // Uses `show` because held instances are outside the budget; 48 calls to `play` would be
    // refused after the twelfth at best.
    auto h = rig.host.show(name, {0.1, 0.1}, std::nullopt, i);
    ASSERT_TRUE(h);
    handles.push_back(*h);
    // Gives each entry its own start time, so that "earliest" has one answer: entry 0.
    rig.scheduler.advance(1ms);
  }
  // Entry 0 started earliest; the next play takes it over.
  const auto fresh = rig.host.play(name, {0.9, 0.9});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->index, 0);
  EXPECT_EQ(fresh->generation, handles[0].generation + 1);
  EXPECT_EQ(rig.host.resolve(handles[0]), nullptr);

  // Both calls use the stale handle to entry 0, which now belongs to the new effect. If only the
  // index were checked, x would become 0.2, strength 0.1 and `stopAt` the current time.
  rig.host.update(handles[0], {0.2, 0.2}, 0.1);
  rig.host.stop(handles[0]);
  const FxInstance* now = rig.host.resolve(*fresh);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->x, 0.9);
  EXPECT_EQ(now->strength, 1);
  EXPECT_EQ(now->stopAt, -1);
  // Exactly one entry was given up: the second earliest is still reachable through its first
  // handle.
  EXPECT_NE(rig.host.resolve(handles[1]), nullptr);
}

TEST(FxHostController, OneShotBudgetByQualityIgnoresHeldAndPoints) {
  struct Case {
    FxQuality quality;
    int admitted;
  };
  const Case cases[] = {{FxQuality::low, 2}, {FxQuality::medium, 6}, {FxQuality::high, 12}};
  const FxDescriptor& effect = quietOneShot();
  const FxDescriptor& points =
      findEffect([](const FxDescriptor& d) { return d.slotKind == FxSlotKind::points; });
  for (const Case& c : cases) {
    SCOPED_TRACE(fxQualityIndex(c.quality));
    // A new rig per case empties the pool, so plays admitted at one quality don't use up the
    // budget of the next.
    HostRig rig;
    rig.quality(c.quality);
    // Held instances and points never count.
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(rig.host.show(effect.name, {0.5, 0.5}, std::nullopt, i));
    auto touch = rig.host.touchBegin(points.name, {0.1, 0.1}, std::nullopt, 0);
    ASSERT_TRUE(touch);
    // The move is about 0.28 long, far over the 0.004 needed for a second point. With the five
    // held instances, seven entries are alive before the first play, more than the low and medium
    // budgets allow.
    rig.host.touchUpdate(*touch, {0.3, 0.3});
    for (int i = 0; i < c.admitted; ++i) {
      EXPECT_TRUE(rig.host.play(effect.name, {0.5, 0.5})) << i;
    }
    // A refused play must not take over or retire an entry on its way to failing, so the live
    // count has to stay the same.
    const int before = rig.alive();
    EXPECT_FALSE(rig.host.play(effect.name, {0.5, 0.5}));
    EXPECT_EQ(rig.alive(), before);
  }
}

TEST(FxHostController, CostlyEffectsPlayAtLowOnlyWithARegisteredPainter) {
  // Being quiet and without a substitute, this effect can be refused only because of its cost.
  const FxDescriptor& costly = findEffect([](const FxDescriptor& d) {
    return d.cost == 3 && d.flashClass == FxFlashClass::none && !d.soft;
  });
  HostRig rig;
  rig.quality(FxQuality::low);
  EXPECT_FALSE(rig.host.play(costly.name, {0.5, 0.5}));
  rig.host.setFallbackLookup([&](std::string_view n) { return n == costly.name; });
  EXPECT_TRUE(rig.host.play(costly.name, {0.5, 0.5}));
  rig.quality(FxQuality::medium);
  // Clearing the lookup shows that medium quality admits the effect by itself, not because a
  // painter is still registered.
  rig.host.setFallbackLookup({});
  EXPECT_TRUE(rig.host.play(costly.name, {0.5, 0.5}));
}

TEST(FxHostController, ReducedMotionSubstitutesSoftensAndStretchesTime) {
  HostRig rig;
  rig.reduceMotion(true);
  // "nova" names "ripple" as its soft substitute.
  const auto sub = rig.host.play("nova", {0.5, 0.5});
  ASSERT_TRUE(sub);
  // The handle leads to the substitute, and only the substitute's name is published, so a view
  // keeps a layer for what really runs.
  EXPECT_EQ(rig.host.resolve(*sub)->name, "ripple");
  EXPECT_TRUE(rig.host.names().contains("ripple"));
  EXPECT_FALSE(rig.host.names().contains("nova"));

  // The one strong effect is asked for as soft unless strong flashes are allowed.
  for (const bool allowStrong : {false, true}) {
    HostRig flashes;
    FxSettings s = flashes.host.settings();
    s.allowStrongFlashes = allowStrong;
    flashes.host.setSettings(s);
    // Moves the clock away from zero, so that a flash recorded now, at about 2 s, stands out from
    // anything earlier when compared with 1.9.
    flashes.scheduler.advance(2s);
    ASSERT_TRUE(flashes.host.play("nova", {0.5, 0.5}));
    EXPECT_EQ(flashes.host.newest("nova")->name, "nova");
    // The strong time moves only when strong flashes are allowed, while the general flash time
    // below moves in both cases. Together they show that the effect was still admitted as a flash,
    // just of a softer class.
    EXPECT_EQ(flashes.governor.lastStrongAt() > 1.9, allowStrong);
    EXPECT_GT(flashes.governor.lastFlashAt(), 1.9);
  }

  // One second of effect lasts 1 / 0.35 s of real time.
  HostRig slow;
  slow.reduceMotion(true);
  FxPlayOptions once;
  once.duration = 1.0;
  const auto h = slow.host.play(quietOneShot().name, {0.5, 0.5}, once);
  // 1 / 0.35 is about 2.857 s, so the effect is alive at 2.850 s and over at 2.870 s. Pumping by
  // hand is needed because the 500 ms timer has no tick between those moments.
  slow.scheduler.advance(2850ms);
  slow.host.pump();
  EXPECT_NE(slow.host.resolve(*h), nullptr);
  slow.scheduler.advance(20ms);
  slow.host.pump();
  EXPECT_EQ(slow.host.resolve(*h), nullptr);
}

TEST(FxHostController, StopClampsTheFadeAndOnlyTheFirstStopCounts) {
  struct Case {
    double fade;
    double expected;
  };
  const Case cases[] = {{0.0, 0.01}, {10.0, 5.0}, {0.3, 0.3}};
  for (const Case& c : cases) {
    HostRig rig;
    const auto h = rig.host.show(quietOneShot().name, {0.5, 0.5}, std::nullopt, 1);
    rig.scheduler.advance(1s);
    const int before = rig.notified;
    rig.host.stop(*h, c.fade);
    EXPECT_EQ(rig.notified, before + 1);
    EXPECT_DOUBLE_EQ(rig.host.resolve(*h)->fade, c.expected);
    const double stoppedAt = rig.host.resolve(*h)->stopAt;
    // Short enough to stay inside the smallest fade, 10 ms, yet long enough that a second stop, if
    // it counted, would leave a different `stopAt`.
    rig.scheduler.advance(5ms);
    rig.host.stop(*h, 2.0);
    EXPECT_EQ(rig.host.resolve(*h)->stopAt, stoppedAt);
    EXPECT_DOUBLE_EQ(rig.host.resolve(*h)->fade, c.expected);
    EXPECT_EQ(rig.notified, before + 1);
    // Alive through the fade, gone after it.
    rig.scheduler.advance(std::chrono::milliseconds(static_cast<int>(c.expected * 1000) - 10));
    rig.host.pump();
    EXPECT_NE(rig.host.resolve(*h), nullptr);
    // The two checks fall 5 ms either side of the fade's end. For the 0.3 s case, 5 + 290 ms gives
    // 295 ms, still alive, and 10 ms more gives 305 ms, gone. For the 0.01 s case the checks come
    // at 5 and 15 ms.
    rig.scheduler.advance(10ms);
    rig.host.pump();
    EXPECT_EQ(rig.host.resolve(*h), nullptr);
  }
}

TEST(FxHostController, HeldStrengthFadesInOverAQuarterSecondAndOutAfterStop) {
  HostRig rig;
  const auto h =
      rig.host.show(quietOneShot().name, {0.5, 0.5}, std::nullopt, 1, {.intensity = 0.8});
  const FxInstance& i = *rig.host.resolve(*h);
  EXPECT_DOUBLE_EQ(rig.host.strengthOf(i, rig.host.now()), 0);
  // `strengthOf` takes the time as an argument, so later moments can be sampled without moving the
  // clock. Halfway through the 0.25 s fade-in, an intensity of 0.8 gives 0.4.
  EXPECT_DOUBLE_EQ(rig.host.strengthOf(i, rig.host.now() + 0.125), 0.4);
  EXPECT_DOUBLE_EQ(rig.host.strengthOf(i, rig.host.now() + 1), 0.8);
  // Lets the fade-in finish first, so the value after the stop comes from the fade-out alone: half
  // of a 1 s fade leaves 0.4 of 0.8.
  rig.scheduler.advance(1s);
  rig.host.stop(*h, 1.0);
  EXPECT_DOUBLE_EQ(rig.host.strengthOf(i, rig.host.now() + 0.5), 0.4);
}

TEST(FxHostController, EventTouchesStartEffectsOnlyPastDistanceAndTime) {
  // A quiet effect is chosen so the governor cannot refuse the second start; only distance and
  // time decide.
  const FxDescriptor& events = findEffect([](const FxDescriptor& d) {
    return d.slotKind == FxSlotKind::events && d.flashClass == FxFlashClass::none;
  });
  HostRig rig;
  auto touch = rig.host.touchBegin(events.name, {0.1, 0.5}, std::nullopt, 7);
  ASSERT_TRUE(touch && touch->handle);
  EXPECT_EQ(rig.alive(), 1);
  // Steps of 0.05 every 0.1 s: past 0.12 after the third step, but only at
  // the fourth have 0.34 s passed too.
  std::vector<int> aliveAfter;
  for (int step = 1; step <= 4; ++step) {
    rig.scheduler.advance(100ms);
    rig.host.touchUpdate(*touch, {0.1 + 0.05 * step, 0.5});
    aliveAfter.push_back(rig.alive());
  }
  EXPECT_EQ(aliveAfter, (std::vector<int>{1, 1, 1, 2}));
  const FxInstance* second = rig.host.newest(events.name);
  // Effects started by movement differ from the first one: they run at 0.75 strength and with seed
  // 0, not the 7 given to `touchBegin`. Their x is the finger's position at the fourth step, 0.1 +
  // 4 × 0.05 = 0.3.
  EXPECT_DOUBLE_EQ(second->strength, 0.75);
  EXPECT_DOUBLE_EQ(second->x, 0.3);
  EXPECT_EQ(second->seed, 0);
}

TEST(FxHostController, PointTouchesNeedAtLeastFourThousandthsBetweenPoints) {
  const FxDescriptor& points =
      findEffect([](const FxDescriptor& d) { return d.slotKind == FxSlotKind::points; });
  struct Case {
    double step;
    int points;
  };
  // The first point comes from `touchBegin`. A step of 0.003 adds none, while 0.004 adds the
  // second, so the limit itself is included.
  for (const Case c : {Case{0.003, 1}, Case{0.004, 2}}) {
    HostRig rig;
    auto touch = rig.host.touchBegin(points.name, {0.5, 0.5}, std::nullopt, 0);
    rig.host.touchUpdate(*touch, {0.5 + c.step, 0.5});
    EXPECT_EQ(rig.alive(), c.points) << c.step;
    const FxInstance* p = rig.host.newest(points.name);
    EXPECT_TRUE(p->point);
    // A descriptor without a positive `life` gets points that last 0.6 s.
    EXPECT_DOUBLE_EQ(p->duration, points.life > 0 ? points.life : 0.6);
    rig.host.touchEnd(*touch);
    // Ending the touch does not cut points short; they stay until their own duration runs out.
    EXPECT_EQ(rig.alive(), c.points);
  }
}

TEST(FxHostController, SetParamsClampsIgnoresUnknownNamesAndPersists) {
  HostRig rig;
  const FxDescriptor& ripple = *FxCatalog::byName("ripple");
  EXPECT_EQ(rig.host.paramsFor(ripple), (std::vector<double>{0.7, 0.03, 1.4, 1.0}));
  // Speed 9.0 is cut to its maximum of 2.0, width 0.05 is in range and kept, and the unknown name
  // is dropped without blocking the other two.
  rig.host.setParams("ripple", {{"speed", 9.0}, {"nonsense", 3.0}, {"width", 0.05}});
  EXPECT_EQ(rig.host.paramsFor(ripple), (std::vector<double>{2.0, 0.05, 1.4, 1.0}));
  rig.host.play("ripple", {0.5, 0.5});
  EXPECT_EQ(rig.host.paramsFor(ripple), (std::vector<double>{2.0, 0.05, 1.4, 1.0}));
  rig.scheduler.advance(1s);
  // Values passed to `play` go through the same clamping, so -1.0 becomes 0.0, and they are
  // merged: speed and width keep what `setParams` stored.
  rig.host.play("ripple", {0.5, 0.5}, {.params = {{"double", -1.0}}});
  EXPECT_EQ(rig.host.paramsFor(ripple), (std::vector<double>{2.0, 0.05, 1.4, 0.0}));
  // Has no expectation of its own; it passes as long as an unknown effect name doesn't throw or
  // crash.
  rig.host.setParams("no such effect", {{"speed", 1.0}});
}

TEST(FxHostController, NamesLingerThreeSecondsAndTheTimerStopsWhenIdle) {
  HostRig rig;
  const std::string name = quietOneShot().name;
  EXPECT_FALSE(rig.host.timerRunning());
  FxPlayOptions once;
  once.duration = 1.0;
  // From here on the test never calls `pump`, so whatever is retired or dropped is the work of the
  // controller's timer.
  rig.host.play(name, {0.5, 0.5}, once);
  EXPECT_TRUE(rig.host.timerRunning());
  EXPECT_TRUE(rig.host.names().contains(name));
  // The 500 ms timer retires it at 1.5 s; the name stays until 4.5 s.
  rig.scheduler.advance(1500ms);
  EXPECT_EQ(rig.alive(), 0);
  EXPECT_TRUE(rig.host.names().contains(name));
  // This is 4.0 s, or 2.5 s after the effect was retired, so the name must still be there and the
  // timer must keep running to drop it later.
  rig.scheduler.advance(2500ms);
  EXPECT_TRUE(rig.host.names().contains(name));
  EXPECT_TRUE(rig.host.timerRunning());
  rig.scheduler.advance(500ms);
  EXPECT_TRUE(rig.host.names().empty());
  EXPECT_FALSE(rig.host.timerRunning());
  // Checks the scheduler itself as well as the controller's own view, so a callback left behind by
  // a stopped timer would be noticed.
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
}

TEST(FxHostController, SlotsHoldTheSixteenNewestAndPadDeclaredExtras) {
  FxDescriptor base = *FxCatalog::byName("ripple");
  struct Case {
    int slots;
    int stride;
  };
  for (const Case c : {Case{16, 1}, Case{20, 1}, Case{20, 2}}) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, stride " << c.stride);
    // The controller finds instances by name; the writer reads the copy's slots.
    FxDescriptor effect = base;
    effect.slots = c.slots;
    effect.slotStride = c.stride;
    HostRig rig;
    for (int i = 0; i < 20; ++i) {
      // Both x and the seed carry the start number, so a written slot reveals which instance it
      // came from. All 20 fit in the pool; only the slot limit leaves any out.
      rig.host.show("ripple", {i / 100.0, 0.5}, std::nullopt, i);
      // Distinct start times make the newest-first order definite.
      rig.scheduler.advance(10ms);
    }
    FxUniformBlock block;
    FxUniformWriter writer;
    writer.begin(block);
    rig.host.writeSlots(writer, effect);
    const int width = 4 * c.stride;
    // Padding counts as written data: the three cases use 16 × 4 = 64, 20 × 4 = 80 and 20 × 8 =
    // 160 floats.
    ASSERT_EQ(block.used(), c.slots * width);
    for (int j = 0; j < 16; ++j) {
      // Slot 0 holds the last start, number 19, at x = 0.19, and slot 15 holds number 4. Numbers 0
      // to 3 are left out.
      EXPECT_FLOAT_EQ(block.at(j * width), (19 - j) / 100.0f) << "slot " << j;
      if (c.stride > 1) {
        // With a stride of 2, the second group of four begins with the seed.
        EXPECT_FLOAT_EQ(block.at(j * width + 4), 19.0f - j);
      }
    }
    // The extra slots hold -1 at offset 2 and 0 at offset 3, so stale data never stands in for an
    // instance.
    for (int j = 16; j < c.slots; ++j) {
      EXPECT_EQ(block.at(j * width + 2), -1.0f) << "slot " << j;
      EXPECT_EQ(block.at(j * width + 3), 0.0f);
    }
  }
}

TEST(FxHostController, LayerIntensityRisesOverTheFirstFifteenPercentAndFallsOverTheLastForty) {
  HostRig rig;
  FxPlayOptions once;
  once.duration = 1.0;
  rig.host.play(quietOneShot().name, {0.5, 0.5}, once);
  const FxDescriptor& d = quietOneShot();
  std::vector<double> seen;
  for (int ms : {0, 75, 150, 500, 800, 1000}) {
    // The list holds absolute times, so each step advances by the difference from now. Adding 0.5
    // rounds to the nearest millisecond; plain truncation could turn 74.999 into 74 and let the
    // clock drift from the list.
    rig.scheduler.advance(std::chrono::milliseconds(ms) -
                          std::chrono::milliseconds(static_cast<int>(rig.host.now() * 1000 + 0.5)));
    seen.push_back(rig.host.layerIntensity(d));
  }
  EXPECT_NEAR(seen[0], 0, 1e-9);
  // 0.075 s is half of the 0.15 s rise. The fall starts at 0.6 s, so at 0.8 s there is (1.0 - 0.8)
  // / 0.4 = 0.5 left.
  EXPECT_NEAR(seen[1], 0.5, 1e-9);
  EXPECT_NEAR(seen[2], 1, 1e-9);
  EXPECT_NEAR(seen[3], 1, 1e-9);
  EXPECT_NEAR(seen[4], 0.5, 1e-9);
  EXPECT_NEAR(seen[5], 0, 1e-9);
}

TEST(FxHostController, FillRequestUsesTheInstancePaletteElseTheSettings) {
  HostRig rig;
  FxPalette own = FxPalette::moonlit();
  own.name = "own";
  const auto a =
      rig.host.play(quietOneShot().name, {0.25, 0.5}, {.palette = own, .seed = 9, .size = 0.2});
  const auto b = rig.host.show(quietOneShot().name, {0.5, 0.5}, std::nullopt, 3);
  rig.scheduler.advance(500ms);
  FxFallbackRequest request;
  // Positions are stored as fractions and scaled to the layer here: 0.25 × 200 = 50 and 0.5 × 100
  // = 50.
  rig.host.fillRequest(request, quietOneShot(), *rig.host.resolve(*a), 200, 100);
  EXPECT_EQ(request.origin, (FxPoint{50, 50}));
  EXPECT_DOUBLE_EQ(request.t, 0.5);
  EXPECT_EQ(request.palette.name, "own");
  EXPECT_EQ(request.seed, 9);
  EXPECT_DOUBLE_EQ(request.size, 0.2);
  EXPECT_GT(request.life, 0);
  // Reuses the same request on purpose: the palette and life left by the first instance must be
  // overwritten. A held instance has no set end, so its life is 0.
  rig.host.fillRequest(request, quietOneShot(), *rig.host.resolve(*b), 200, 100);
  EXPECT_EQ(request.palette.name, rig.host.settings().palette.name);
  EXPECT_EQ(request.life, 0);
}

TEST(FxHostController, UnknownNamesAndDisposeLeaveNothingRunning) {
  HostRig rig;
  EXPECT_FALSE(rig.host.play("no such effect", {0.5, 0.5}));
  EXPECT_FALSE(rig.host.show("no such effect", {0.5, 0.5}, std::nullopt, 0));
  EXPECT_FALSE(rig.host.touchBegin("no such effect", {0.5, 0.5}, std::nullopt, 0));
  // Failed starts must be silent, or a view would refresh for effects that don't exist.
  EXPECT_EQ(rig.notified, 0);
  rig.host.play(quietOneShot().name, {0.5, 0.5});
  // Disposing while an effect still runs is the harder case, because the timer is armed and has to
  // be cancelled.
  rig.host.dispose();
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  EXPECT_FALSE(rig.host.play(quietOneShot().name, {0.5, 0.5}));
}

}  // namespace
}  // namespace qv::fx

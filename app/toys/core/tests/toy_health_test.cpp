/*
 * Checks how ToyHealth folds backend events into the state a user sees: failed stops, stops that
 * never reached their toy, an error per device and one section error. Events go in through an
 * attached bus, and a change that alters the state notifies subscribers once. Both tests run a
 * table of steps against one ToyHealth, so each step starts from what the earlier ones left and
 * the rows cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "toys/core/toy_health.h"

namespace qv::toys {
namespace {

using StopKey = ToyHealth::StopKey;

// The id names the device of the event and is separate from any id inside the error. An empty id
// means the fault concerns no single device.
ToyFault fault(ToyCommandKind command, std::optional<std::string> id, ToyError error) {
  return ToyFault{.error = std::move(error), .deviceId = std::move(id), .command = command};
}

TEST(ToyHealth, FoldsFailureEvents) {
  ToyHealth health;
  ToyEventBus bus;
  health.attach(bus);
  int notified = 0;
  auto sub = health.changes().subscribe([&] { ++notified; });

  struct Step {
    const char* what;
    std::function<void()> act;
    // Whether the step must notify. A step that leaves the state as it was must stay silent, and
    // one that changes two things still counts once.
    bool notifies;
    std::function<void()> check;
  };
  // Shared by several steps so that reporting it again is an equal error, which must not notify.
  const ToyError busy7 = ToyDeviceBusy(std::nullopt, std::string("7"));
  const Step steps[] = {
      {"failed stop of all", [&] { bus.add(fault(ToyCommandKind::stop, {}, ToyWriteFailed())); },
       true, [&] { EXPECT_EQ(health.failedStops(), std::set<StopKey>{std::nullopt}); }},
      {"the same again", [&] { bus.add(fault(ToyCommandKind::stop, {}, ToyWriteFailed())); }, false,
       [] {}},
      {"failed stop of 7 sets its error", [&] { bus.add(fault(ToyCommandKind::stop, "7", busy7)); },
       true,
       [&] {
         // Two entries: the empty key for the stop of all, and 7. The same event also sets the
         // device error, with a single notification.
         EXPECT_EQ(health.failedStops().size(), 2u);
         EXPECT_EQ(health.errorFor("7"), busy7);
       }},
      {"all confirmed",
       [&] {
         // A confirmed stop of all settles the failed stop of 7 as well, not just the entry with
         // the empty key.
         bus.add(StopConfirmed{std::nullopt, true});
       },
       true, [&] { EXPECT_FALSE(health.stopFailed()); }},
      {"confirmed again",
       [&] {
         bus.add(StopConfirmed{std::nullopt, true});
       },
       false, [] {}},
      {"same device error", [&] { bus.add(fault(ToyCommandKind::scalar, "7", busy7)); }, false,
       [] {}},
      {"removal keeps the error", [&] { bus.add(DeviceRemoved{"7"}); }, false,
       [&] { EXPECT_EQ(health.errorFor("7"), busy7); }},
      {"added again clears it", [&] { bus.add(DeviceAdded{ToyDevice{.id = "7"}}); }, true,
       [&] { EXPECT_EQ(health.errorFor("7"), std::nullopt); }},
      {"engine-wide fault", [&] { bus.add(fault(ToyCommandKind::scan, {}, ToyAdapterOff())); },
       true, [&] { EXPECT_EQ(health.sectionError(), ToyAdapterOff()); }},
      {"exhausted without device",
       [&] {
         // Without a device the error goes to the section, where it replaces the adapter error
         // from the step before.
         bus.add(ToyRetryExhausted{ToyTimeout(), std::nullopt});
       },
       true, [&] { EXPECT_EQ(health.sectionError(), ToyTimeout()); }},
      {"exhausted for a device",
       [&] {
         // With a device the error is filed under that id and the section is left alone.
         bus.add(ToyRetryExhausted{ToyTimeout(), std::string("3")});
       },
       true, [&] { EXPECT_EQ(health.errorFor("3"), ToyTimeout()); }},
      {"clear section", [&] { health.clearSection(); }, true,
       [&] { EXPECT_EQ(health.sectionError(), std::nullopt); }},
      {"crash", [&] { bus.add(BackendCrashed{HapticoreFailure(std::string("gone"))}); }, true,
       [&] { EXPECT_TRUE(health.crashed()); }},
      {"clear section keeps the crash", [&] { health.clearSection(); }, false,
       [&] { EXPECT_EQ(health.sectionError(), HapticoreFailure(std::string("gone"))); }},
      {"a report replaces it", [&] { health.reportSection(ToyAdapterOff()); }, true, [] {}},
      {"clear section goes back to the crash", [&] { health.clearSection(); }, true,
       [&] { EXPECT_EQ(health.sectionError(), HapticoreFailure(std::string("gone"))); }},
      {"clear a device", [&] { health.clearDevice("3"); }, true,
       [&] { EXPECT_EQ(health.errorFor("3"), std::nullopt); }},
      {"ignored events",
       [&] {
         bus.add(ScanStatus{true});
         bus.add(SensorSubscription{"1", 0, true, false});
       },
       false, [] {}},
  };
  for (const auto& step : steps) {
    // Counting from here isolates the notifications of this step from those of earlier ones.
    const int before = notified;
    step.act();
    EXPECT_EQ(notified - before, step.notifies ? 1 : 0) << step.what;
    step.check();
  }

  // After dispose neither an event on the bus nor a direct report may notify, so the count is
  // taken just before.
  const int atDispose = notified;
  health.dispose();
  bus.add(fault(ToyCommandKind::scan, {}, ToyTimeout()));
  health.reportSection(ToyTimeout());
  EXPECT_EQ(notified, atDispose);
}

// A failed stop whose toy went before a stop got through is not "stopped":
// it stays named until a later stop reaches the toy or the user takes the
// devices back. The adapter's state is the section error while it lasts.
TEST(ToyHealth, KeepsStopsTheToyLeftBeforeAndFollowsTheAdapter) {
  ToyHealth health;
  ToyEventBus bus;
  health.attach(bus);
  using Keys = std::set<StopKey>;
  struct Step {
    const char* what;
    std::function<void()> act;
    // Stops that failed and may still be confirmed. A toy's key moves from here to the undelivered
    // set when the toy goes.
    Keys failed;
    Keys undelivered;
    std::optional<ToyError> section;
  };
  const Step steps[] = {
      {"a stop of 5 fails",
       [&] { bus.add(fault(ToyCommandKind::stop, "5", ToyTimeout())); },
       {"5"},
       {},
       {}},
      {"5 goes first",
       [&] {
         // The third flag marks a toy that went before the stop got through, so 5 moves to the
         // undelivered set instead of being settled.
         bus.add(StopConfirmed{"5", true, true});
       },
       {},
       {"5"},
       {}},
      {"a stop of 6 fails, 6 is removed",
       [&] {
         bus.add(fault(ToyCommandKind::stop, "6", ToyTimeout()));
         // Removal alone has the same effect for a toy with a failed stop: 6 joins 5.
         bus.add(DeviceRemoved{"6"});
       },
       {},
       {"5", "6"},
       {}},
      {"a stop reaches 5 at last",
       [&] {
         // Without the third flag the stop did reach the toy. Only 5 is dropped; 6 stays listed.
         bus.add(StopConfirmed{"5", true});
       },
       {},
       {"6"},
       {}},
      {"the user takes them back", [&] { health.clearUndelivered(); }, {}, {}, {}},
      {"Bluetooth off", [&] { bus.add(AdapterState{ToyAdapterOff()}); }, {}, {}, ToyAdapterOff()},
      {"Bluetooth back", [&] { bus.add(AdapterState{}); }, {}, {}, {}},
      {"another error stays when the adapter is usable",
       [&] {
         health.reportSection(ToyTimeout());
         // An empty adapter state clears only an error that came from the adapter, so the timeout
         // reported just before remains.
         bus.add(AdapterState{});
       },
       {},
       {},
       ToyTimeout()},
  };
  // The three results are compared after each step, so a change leaking into another one shows up
  // at the step that caused it.
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(health.failedStops(), step.failed) << step.what;
    EXPECT_EQ(health.undeliveredStops(), step.undelivered) << step.what;
    EXPECT_EQ(health.sectionError(), step.section) << step.what;
  }
}

}  // namespace
}  // namespace qv::toys

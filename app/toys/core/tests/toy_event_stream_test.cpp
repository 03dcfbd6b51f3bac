/*
 * Checks two ways of handing backend events to listeners. ToyEventBus calls listeners inside add,
 * but an add made during delivery only queues its event, so listeners see events in the same
 * order. AsyncToyEventStream leaves delivery to a later scheduler turn and sends listener
 * exceptions to the callback error handler, where the bus lets them reach the caller of add.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/callback_error.h"
#include "base/virtual_scheduler.h"
#include "toys/core/toy_event_stream.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

ToyBackendEvent battery(const std::string& id) {
  return DeviceBattery{id, 0.5};
}

// Works only for battery events; std::get throws for any other alternative.
std::string idOf(const ToyBackendEvent& e) {
  return std::get<DeviceBattery>(e).deviceId;
}

TEST(ToyEventBus, EventAddedByAListenerWaitsForTheCurrentOne) {
  ToyEventBus bus;
  std::vector<std::string> seen;
  bool addReturned = false;
  auto first = bus.listen([&](const ToyBackendEvent& e) {
    seen.push_back("1:" + idOf(e));
    if (idOf(e) == "A") {
      bus.add(battery("B"));
      // add(B) returns before B reaches anyone.
      addReturned = true;
      EXPECT_EQ(seen, (std::vector<std::string>{"1:A"}));
    }
  });
  auto second = bus.listen([&](const ToyBackendEvent& e) { seen.push_back("2:" + idOf(e)); });
  bus.add(battery("A"));
  EXPECT_TRUE(addReturned);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:A", "2:A", "1:B", "2:B"}));
}

TEST(ToyEventBus, ThrowingListenerReachesTheCallerAndLeavesTheRestQueued) {
  ToyEventBus bus;
  std::vector<std::string> seen;
  bool fail = true;
  auto first = bus.listen([&](const ToyBackendEvent& e) {
    seen.push_back("1:" + idOf(e));
    // B is queued before the throw, so it is already waiting when the exception leaves add.
    if (idOf(e) == "A") bus.add(battery("B"));
    if (idOf(e) == "A" && fail) throw std::runtime_error("listener");
  });
  auto second = bus.listen([&](const ToyBackendEvent& e) { seen.push_back("2:" + idOf(e)); });
  EXPECT_THROW(bus.add(battery("A")), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:A"}));
  fail = false;
  // This add first delivers the B left in the queue, then C. A is not resumed, so the second
  // listener never sees it.
  bus.add(battery("C"));
  EXPECT_EQ(seen, (std::vector<std::string>{"1:A", "1:B", "2:B", "1:C", "2:C"}));
}

TEST(ToyEventBus, CancelledAndLateListenersAndClose) {
  ToyEventBus bus;
  std::vector<std::string> seen;
  // Declared ahead of the first listener because its callback captures both subscriptions by
  // reference and changes them during delivery.
  base::Subscription late;
  base::Subscription second;
  auto first = bus.listen([&](const ToyBackendEvent& e) {
    seen.push_back("1:" + idOf(e));
    second.cancel();  // not called any more, not even for this event
    // Subscribes once only. The new listener misses A, which is already being delivered, and gets
    // its first event with B.
    if (!late.active()) {
      late = bus.listen([&](const ToyBackendEvent& e2) { seen.push_back("late:" + idOf(e2)); });
    }
  });
  second = bus.listen([&](const ToyBackendEvent& e) { seen.push_back("2:" + idOf(e)); });
  bus.add(battery("A"));
  bus.add(battery("B"));
  EXPECT_EQ(seen, (std::vector<std::string>{"1:A", "1:B", "late:B"}));
  bus.close();
  bus.add(battery("C"));
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(bus.closed());
}

TEST(AsyncToyEventStream, DeliversOneTurnLaterUntilClosed) {
  base::VirtualScheduler scheduler;
  AsyncToyEventStream stream(scheduler);
  std::vector<std::string> seen;
  auto sub = stream.listen([&](const ToyBackendEvent& e) {
    seen.push_back(idOf(e));
    if (idOf(e) == "A") stream.emit(battery("C"));
  });
  std::vector<std::string> reported;
  // Must stay in scope while the scheduler runs, since that is when the listener throws. The
  // exception on B does not keep C from going out.
  base::ScopedCallbackErrorHandler handler(
      [&](std::string_view, std::string_view what) { reported.emplace_back(what); });
  auto throwing = stream.listen([&](const ToyBackendEvent& e) {
    if (idOf(e) == "B") throw std::runtime_error("bad listener");
  });
  stream.emit(battery("A"));
  stream.emit(battery("B"));
  EXPECT_TRUE(seen.empty());
  scheduler.advance(0ms);
  // C, emitted while A was delivered, went out on the next turn of the same advance.
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(reported, (std::vector<std::string>{"bad listener"}));

  stream.emit(battery("D"));
  // Closing also discards what is still waiting: D was emitted before it and is not delivered
  // either.
  stream.close();
  stream.emit(battery("E"));
  scheduler.advance(1ms);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace qv::toys

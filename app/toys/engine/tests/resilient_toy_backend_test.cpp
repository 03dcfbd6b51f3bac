/*
 * Exercises the retrying wrapper on its own, with failures given either as ToyFault events or as
 * exceptions from a scripted call. The wrapper turns both into faults on its own event stream,
 * plans retries on the virtual scheduler and reports when it gives up or when a stop is settled.
 * Tests compare the times of the back-end calls, in milliseconds from the start, and the events in
 * the log. Retries run when the test advances time, so events emitted before that can still cancel
 * them.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/callback_error.h"

#include "toys/engine/resilient_toy_backend.h"
#include "toys/engine/tests/back_end_rig.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

using testing::BackEndRig;
using testing::EventLog;
using testing::testToy;

// `backend` comes before `log`, because the log listens to the wrapper's events and not to those
// of `inner`. The wrapper learns of toys through the DeviceAdded events it forwards.
struct Wrapper : BackEndRig {
  ResilientToyBackend backend{inner, toyScheduler};
  EventLog log{backend.events()};

  void add(const std::string& id) { inner.emit(DeviceAdded{testToy(id)}); }
  // An empty id stands for a refused stop of all toys.
  void refuseStop(std::optional<std::string> id, bool backendRetries = false) {
    inner.emit(ToyFault{.error = ToyWriteFailed(),
                        .deviceId = std::move(id),
                        .command = ToyCommandKind::stop,
                        .backendRetries = backendRetries});
  }
  std::vector<StopConfirmed> confirmations() const { return log.all<StopConfirmed>(); }
};

TEST(ToyRetryBackoff, DoublesUpToOneSecond) {
  struct Case {
    Micros base;
    int n;
    Micros expected;
  };
  // The delay is base times 2 to the power n - 1, held at 1 s: 50 ms with n = 5 gives 800 ms, and
  // n = 6 would give 1600 ms. n = 0 counts like 1, and a large n such as 40 must stay at the cap
  // instead of overflowing.
  const Case cases[] = {
      {50ms, 1, 50ms}, {50ms, 3, 200ms},  {50ms, 5, 800ms},
      {50ms, 6, 1s},   {100ms, 0, 100ms}, {100ms, 4, 800ms},
      {100ms, 5, 1s},  {100ms, 40, 1s},   {Micros(999'999), 1, Micros(999'999)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResilientToyBackend::backoff(c.base, c.n), c.expected)
        << c.base.count() << " " << c.n;
  }
}

TEST(ResilientToyBackend, RefusedStopIsRetriedUntilTheToyLeaves) {
  Wrapper w;
  w.add("1");
  // The library refuses every stop it is given.
  w.inner.onCall = [&](const testing::ToyCall& c) {
    if (c.op == "stopDevice") w.refuseStop("1");
  };
  w.backend.stopDevice("1");
  w.advance(400ms);
  // The gaps of 50, 100 and 200 ms follow the back-off; the next try would fall at 750 ms.
  EXPECT_EQ(w.timesOf("stopDevice"), (std::vector<std::int64_t>{0, 50, 150, 350}));
  w.inner.emit(DeviceRemoved{"1"});
  w.advance(5s);
  EXPECT_EQ(w.inner.count("stopDevice"), 4);
  ASSERT_EQ(w.confirmations().size(), 1u);
  EXPECT_EQ(w.confirmations()[0].deviceId, "1");
  // A toy that has gone counts as stopped, so the wrapper confirms the stop itself.
  EXPECT_TRUE(w.confirmations()[0].acknowledged);
  // The wrapper published the removal after its own confirmation.
  EXPECT_TRUE(std::holds_alternative<DeviceRemoved>(w.log.events.back()));
}

TEST(ResilientToyBackend, StopAllSettlesWhenTheLastToyLeaves) {
  Wrapper w;
  w.add("1");
  w.add("2");
  w.backend.stopAll();
  w.refuseStop(std::nullopt);
  EXPECT_TRUE(w.backend.stopOutstanding(std::nullopt));
  w.inner.emit(DeviceDisconnected{"1"});
  // One toy is still there, so the stop of all remains open.
  EXPECT_TRUE(w.confirmations().empty());
  w.inner.emit(DeviceRemoved{"2"});
  ASSERT_EQ(w.confirmations().size(), 1u);
  EXPECT_EQ(w.confirmations()[0].deviceId, std::nullopt);
  EXPECT_TRUE(w.confirmations()[0].acknowledged);
  w.advance(2s);
  // The retry planned for the refused stopAll was dropped when the stop was settled.
  EXPECT_EQ(w.inner.count("stopAll"), 1);
}

TEST(ResilientToyBackend, ConfirmedStopOfAllSettlesEachOutstandingToyFirst) {
  Wrapper w;
  w.add("1");
  w.add("2");
  // Refused in the order 2, 1, which is the order in which the confirmations must come, not that
  // of the ids.
  w.refuseStop("2");
  w.refuseStop("1");
  w.refuseStop(std::nullopt);
  w.inner.emit(StopConfirmed{std::nullopt, true});
  const auto c = w.confirmations();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].deviceId, "2");
  // The wrapper derived this one from the stop of all, hence not acknowledged.
  EXPECT_FALSE(c[0].acknowledged);
  EXPECT_EQ(c[1].deviceId, "1");
  EXPECT_EQ(c[2].deviceId, std::nullopt);  // the forwarded one, last
  EXPECT_TRUE(c[2].acknowledged);
  w.advance(2s);
  // All three planned retries are cancelled, for the single toys and for the stop of all.
  EXPECT_EQ(w.inner.count("stopDevice") + w.inner.count("stopAll"), 0);
}

TEST(ResilientToyBackend, StopTheLibraryRetriesSchedulesNothing) {
  Wrapper w;
  w.add("1");
  w.refuseStop("1", true);
  // Still outstanding, though no timer runs: the wrapper waits for the library's confirmation.
  EXPECT_TRUE(w.backend.stopOutstanding(std::string("1")));
  w.advance(10s);
  EXPECT_EQ(w.inner.count("stopDevice"), 0);
  w.inner.emit(StopConfirmed{std::string("1"), true});
  EXPECT_FALSE(w.backend.stopOutstanding(std::string("1")));
}

TEST(ResilientToyBackend, ThrownStopBecomesAFaultAndIsSettledByTheNextCall) {
  Wrapper w;
  w.add("1");
  // Throws once, so the retry succeeds.
  w.inner.throwOn("stopDevice", std::runtime_error("GATT write failed"), 1);
  w.backend.stopDevice("1");  // never throws here
  const auto faults = w.log.all<ToyFault>();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(toString(faults[0]), "ToyFault(stop, 1, writeFailed)");
  // The retry after 50 ms goes through and settles the stop itself.
  w.advance(50ms);
  EXPECT_EQ(w.inner.count("stopDevice"), 2);
  ASSERT_EQ(w.confirmations().size(), 1u);
  // The retried call returned without a fault, which settles the stop, but no confirmation came
  // from the toy's side.
  EXPECT_FALSE(w.confirmations()[0].acknowledged);
  EXPECT_FALSE(w.backend.stopOutstanding(std::string("1")));
}

TEST(ResilientToyBackend, GuardedCallsCarryTheirCommandAndIndex) {
  Wrapper w;
  // The message text selects the error kind: "busy" becomes deviceBusy.
  w.inner.throwOn("sendRotate", std::runtime_error("busy"));
  w.inner.throwOn("subscribeSensor", std::runtime_error("unsupported"));
  w.backend.sendRotate("4", 2, 0.5, false);
  w.backend.subscribeSensor("4", 1);
  const auto faults = w.log.all<ToyFault>();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].command, ToyCommandKind::rotate);
  EXPECT_EQ(faults[0].featureIndex, 2);
  EXPECT_EQ(faults[0].error.kind(), ToyErrorKind::deviceBusy);
  EXPECT_EQ(faults[1].command, ToyCommandKind::sensorSubscribe);
  EXPECT_EQ(faults[1].sensorIndex, 1);
  // An exception says nothing of retries by the library, so they remain the wrapper's task.
  EXPECT_FALSE(faults[1].backendRetries);
}

TEST(ResilientToyBackend, ListenerFaultNeverLeavesASynchronousCall) {
  Wrapper w;
  std::vector<std::string> reported;
  // Collects what listeners throw. `reported` is declared earlier, so it outlives the handler that
  // writes to it.
  base::ScopedCallbackErrorHandler handler(
      [&](std::string_view, std::string_view what) { reported.emplace_back(what); });
  // The failed send is published as a fault, and this listener throws while hearing it. The second
  // error must go to the handler and not out of sendScalar().
  auto throwing = w.backend.events().listen([](const ToyBackendEvent& e) {
    if (std::holds_alternative<ToyFault>(e)) throw std::runtime_error("listener broke");
  });
  w.inner.throwOn("sendScalar", std::runtime_error("write failed"));
  EXPECT_NO_THROW(w.backend.sendScalar("1", 0, 0.5));
  EXPECT_EQ(reported, (std::vector<std::string>{"listener broke"}));
}

TEST(ResilientToyBackend, ConnectRetries) {
  struct Case {
    const char* what;
    ToyError error;
    std::vector<std::int64_t> attempts;
  };
  // An error that is not retryable ends after one attempt. A time-out gets three, with waits of
  // 100 and 200 ms between them.
  const Case cases[] = {
      {"not retryable", ToyAdapterOff(), {0}},
      {"time-out", ToyTimeout(), {0, 100, 300}},
  };
  for (const auto& c : cases) {
    Wrapper w;
    w.inner.setDefault("connect", testing::ScriptedToyBackend::Outcome::fails(c.error));
    auto result = testing::start(w.backend.connect("1"));
    // A fourth attempt would fall due at 700 ms, so 2 s are enough to show that there is none.
    w.advance(2s);
    EXPECT_EQ(w.timesOf("connect"), c.attempts) << c.what;
    ASSERT_TRUE(result->done) << c.what;
    const auto error = result->errorAs<ToyError>();
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->kind(), c.error.kind()) << c.what;
    // The scripted error names no toy; the wrapper adds the id. The event and the caller's error
    // must be equal.
    EXPECT_EQ(error->deviceId(), "1") << c.what;
    const auto exhausted = w.log.all<ToyRetryExhausted>();
    ASSERT_EQ(exhausted.size(), 1u) << c.what;
    EXPECT_EQ(exhausted[0].error, *error) << c.what;
  }
}

TEST(ResilientToyBackend, ToyAddedBetweenAttemptsEndsConnectQuietly) {
  Wrapper w;
  w.inner.script("connect", testing::ScriptedToyBackend::Outcome::fails(ToyTimeout()));
  auto result = testing::start(w.backend.connect("1"));
  // The retry is due at 100 ms. The toy appears at 50 ms, which is what connect() was after, so it
  // succeeds without a second attempt.
  w.advance(50ms);
  w.add("1");
  w.advance(1s);
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(w.inner.count("connect"), 1);
  EXPECT_TRUE(w.log.all<ToyRetryExhausted>().empty());
}

TEST(ResilientToyBackend, DisconnectStopsRetryingOnceTheToyIsGone) {
  Wrapper w;
  w.add("1");
  w.inner.setDefault("disconnect", testing::ScriptedToyBackend::Outcome::fails(ToyDeviceBusy()));
  auto result = testing::start(w.backend.disconnect("1"));
  // Arrives before the first retry. The toy is disconnected already, so the earlier failure no
  // longer matters.
  w.inner.emit(DeviceDisconnected{"1"});
  w.advance(1s);
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(w.inner.count("disconnect"), 1);
}

TEST(ResilientToyBackend, LinearMovesAreResentAfterFaults) {
  Wrapper w;
  w.add("1");
  bool allowed = true;
  w.backend.setCanSend([&](const std::string&) { return allowed; });
  const auto linearFault = [&](std::optional<int> feature) {
    w.inner.emit(ToyFault{.error = ToyWriteFailed(),
                          .deviceId = "1",
                          .command = ToyCommandKind::linear,
                          .featureIndex = feature});
  };
  // Each send faults again, re-sends included, so the count runs up to the limit.
  w.inner.onCall = [&](const testing::ToyCall& c) {
    if (c.op == "sendLinear") linearFault(c.index);
  };
  // Three faults: sent, re-sent after 100 and 200 ms, then given up.
  w.backend.sendLinear("1", 0, 0.7, 400);
  w.advance(1s);
  EXPECT_EQ(w.timesOf("sendLinear"), (std::vector<std::int64_t>{0, 100, 300}));
  for (const auto& c : w.inner.callsOf("sendLinear")) {
    EXPECT_EQ(c.value, 0.7);
    EXPECT_EQ(c.durationMs, 400);
  }
  ASSERT_EQ(w.log.all<ToyRetryExhausted>().size(), 1u);

  // A new move resets the count; a re-send is dropped once output is refused.
  w.inner.clearCalls();
  w.backend.sendLinear("1", 1, 0.2, 100);
  // Changed after the first send and before its re-send at 100 ms: permission is asked again when
  // the re-send is due.
  allowed = false;
  w.advance(1s);
  EXPECT_EQ(w.inner.count("sendLinear"), 1);

  // A stop cancels pending re-sends of the toy.
  allowed = true;
  w.inner.clearCalls();
  w.backend.sendLinear("1", 1, 0.3, 100);
  w.backend.stopDevice("1");
  w.advance(1s);
  EXPECT_EQ(w.inner.count("sendLinear"), 1);
}

TEST(ResilientToyBackend, StopOfOneToyKeepsAnotherToysResend) {
  Wrapper w;
  w.add("1");
  w.add("2");
  // Fails once, which leaves a re-send of toy 1 due at 100 ms.
  w.inner.throwOn("sendLinear", std::runtime_error("GATT write failed"), 1);
  w.backend.sendLinear("1", 0, 0.6, 300);
  // Neither the stop nor the removal of toy 2 may clear what is waiting for toy 1.
  w.backend.stopDevice("2");
  w.inner.emit(DeviceRemoved{"2"});
  w.advance(150ms);
  const auto moves = w.inner.callsOf("sendLinear");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].deviceId, "1");
  EXPECT_EQ(moves[1].value, 0.6);
  EXPECT_EQ(moves[1].durationMs, 300);
}

TEST(ResilientToyBackend, BatteryReadsAreRetriedTwice) {
  Wrapper w;
  w.add("1");
  const auto batteryFault = [&] {
    w.inner.emit(
        ToyFault{.error = ToyTimeout(), .deviceId = "1", .command = ToyCommandKind::battery});
  };
  w.inner.onCall = [&](const testing::ToyCall& c) {
    if (c.op == "readBattery") batteryFault();
  };
  // The first fault is emitted without a read, so both reads that follow are retries, at 100 ms
  // and 200 ms later. The third fault ends the series.
  batteryFault();
  w.advance(2s);
  EXPECT_EQ(w.timesOf("readBattery"), (std::vector<std::int64_t>{100, 300}));
  EXPECT_EQ(w.log.all<ToyRetryExhausted>().size(), 1u);
}

TEST(ResilientToyBackend, DisposeSilencesTimersAndEndsWaitingRetries) {
  Wrapper w;
  w.add("1");
  // Leaves a stop retry waiting; the connect below leaves another. dispose() must cancel both.
  w.refuseStop("1");
  w.inner.setDefault("connect", testing::ScriptedToyBackend::Outcome::fails(ToyTimeout()));
  auto connecting = testing::start(w.backend.connect("1"));
  auto disposed = testing::start(w.backend.dispose());
  w.advance(5s);
  EXPECT_TRUE(disposed->ok());
  EXPECT_TRUE(w.inner.disposed());
  EXPECT_EQ(w.inner.count("stopDevice"), 0);
  EXPECT_EQ(w.inner.count("connect"), 1);
  // The waiting connect ends with the error of its last attempt instead of hanging or trying
  // again.
  ASSERT_TRUE(connecting->done);
  EXPECT_EQ(connecting->errorAs<ToyError>()->kind(), ToyErrorKind::timeout);
}

}  // namespace
}  // namespace qv::toys

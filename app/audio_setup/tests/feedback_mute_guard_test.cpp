/*
 * Checks when the guard takes rising counters, howls and self-echo for acoustic feedback and mutes
 * the microphone, and what lifts that mute again. A test changes the fake readings and then moves
 * virtual time by one tick of 150 ms, on which the guard reads them. The counters matter only by
 * their growth, so a first tick has to record a baseline before any event can count. Results are
 * seen in the guard's own flags, the calls to the mute and unmute callbacks and the lines it logs.
 */
#include "audio_setup/feedback_mute_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"

namespace qv::audio_setup {
namespace {

using namespace std::chrono_literals;

// Readings a test sets between ticks. An empty optional makes the whole readout unavailable, which
// differs from a readout of zero.
class FakeReadings final : public FeedbackReadings {
 public:
  bool loudspeaker() const override { return speaker; }
  std::optional<audio::AecStatusReadout> readStatus() const override {
    if (!guardEvents) return std::nullopt;
    audio::AecStatusReadout r;
    r.guardEvents = *guardEvents;
    r.howlActive = howl;
    r.ceilingDb = ceilingDb;
    return r;
  }
  std::optional<audio::SendGateReadout> readSendGate() const override {
    if (!gateOpen) return std::nullopt;
    audio::SendGateReadout r;
    r.open = *gateOpen;
    return r;
  }
  std::optional<audio::SelfEchoReadout> readSelfEcho() const override {
    if (!ducks) return std::nullopt;
    audio::SelfEchoReadout r;
    r.ducks = *ducks;
    r.loopGain = loopGain;
    return r;
  }
  base::Subscription listen(std::function<void()> onChange) override {
    return changed.subscribe(std::move(onChange));
  }
  // Changes the route and announces it. Tests that write speaker directly leave the guard to find
  // the new value at its next reading.
  void setSpeaker(bool on) {
    speaker = on;
    changed.emit();
  }

  bool speaker = false;
  std::optional<int> guardEvents = 0;
  bool howl = false;
  int ceilingDb = 0;
  std::optional<bool> gateOpen = true;
  // Empty by default, so self-echo plays no part unless a test sets a count.
  std::optional<int> ducks;
  double loopGain = 0;
  base::Broadcast<> changed;
};

// A guard over `r` in a call that is never muted, whose mutes succeed.
std::unique_ptr<FeedbackMuteGuard> guardOver(base::VirtualScheduler& scheduler, FakeReadings& r,
                                             std::vector<std::string>* seen = nullptr) {
  // The guard keeps using the scheduler and the readings, so both must outlive it. It is returned
  // started but without a baseline: the caller moves time by one tick before changing a counter.
  auto g = std::make_unique<FeedbackMuteGuard>(
      FeedbackMuteGuard::Callbacks{[] { return true; }, [] { return false; },
                                   []() -> QCoro::Task<void> { co_return; },
                                   []() -> QCoro::Task<void> { co_return; }, [] { return false; }},
      scheduler, scheduler.clock(), r, [seen](std::string_view line) {
        if (seen) seen->emplace_back(line);
      });
  g->start();
  return g;
}

class Guard : public ::testing::Test {
 protected:
  Guard()
      : guard({[this] { return call; }, [this] { return muted; },
               [this]() -> QCoro::Task<void> {
                 // Counted before the refusal, so mutes is the number of attempts. A refused mute
                 // leaves muted as it was.
                 ++mutes;
                 if (muteFails) throw std::runtime_error("refused");
                 muted = true;
                 co_return;
               },
               [this]() -> QCoro::Task<void> {
                 ++unmutes;
                 muted = false;
                 co_return;
               },
               [this] { return userMuted; }},
              scheduler, scheduler.clock(), readings,
              [this](std::string_view line) { lines.emplace_back(line); }) {
    guard.start();
    scheduler.advance(150ms);  // the first reading is the baseline
  }
  // Counter events arrive, then one tick sees them.
  void events(int n) {
    *readings.guardEvents = (*readings.guardEvents + n) & 0xFFFF;
    // Exactly one tick, so the n events arrive as a single burst. The mask above keeps the counter
    // within 16 bits, as the wrap test expects.
    scheduler.advance(150ms);
  }
  void userUnmutes() {
    // The flag changes before the call, because the guard asks for the mute state through its
    // callback and would otherwise still see a muted microphone.
    muted = false;
    guard.onUnmuted();
  }

  base::VirtualScheduler scheduler;
  FakeReadings readings;
  bool call = true;
  bool muted = false;
  bool userMuted = false;
  bool muteFails = false;
  int mutes = 0;
  int unmutes = 0;
  std::vector<std::string> lines;
  // Declared last, so it is built after the scheduler, readings and flags it refers to and
  // destroyed before them.
  FeedbackMuteGuard guard;
};

TEST_F(Guard, CountersWrapAndBurstsAreCapped) {
  struct Case {
    int from;
    int to;
    const char* events;
  };
  // From 65535 to 1 is two events across the 16-bit wrap, not a fall of 65534. From 10 to 110 is
  // 100 events, of which 64 are counted.
  const Case cases[] = {{65535, 1, "events=2"}, {10, 110, "events=64"}};
  for (const auto& c : cases) {
    FakeReadings r;
    r.guardEvents = c.from;
    std::vector<std::string> seen;
    // Shares the fixture's scheduler, so the fixture's own guard ticks along. Its readings do not
    // change, and it logs elsewhere.
    auto g = guardOver(scheduler, r, &seen);
    scheduler.advance(150ms);
    r.guardEvents = c.to;
    scheduler.advance(150ms);
    ASSERT_TRUE(g->showing()) << c.events;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(c.events), std::string::npos) << seen[0];
  }
}

TEST_F(Guard, TwoEventsWithinFourSecondsOnTheLoudspeakerHoldUntilHeadphones) {
  readings.speaker = true;
  events(1);
  EXPECT_FALSE(guard.showing()) << "one event is not feedback";
  scheduler.advance(3000ms);
  // 3000 ms plus the tick inside events put this one 3150 ms after the first, within the four
  // seconds.
  events(1);
  EXPECT_TRUE(guard.showing());
  EXPECT_TRUE(guard.mutedByGuard());
  EXPECT_TRUE(guard.loudspeakerHold());
  EXPECT_TRUE(muted);
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 is a test for a prefix; the number after window_ms is left
  // open.
  EXPECT_EQ(lines[0].rfind("feedback.mute trigger gate=open events=2 window_ms=", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("level=low loudspeaker=true"), std::string::npos);

  userUnmutes();
  EXPECT_TRUE(guard.showing()) << "the hold ignores the user's unmute";

  readings.setSpeaker(false);
  // No virtual time passes, so the clear comes from the announced route change and not from the
  // next tick.
  scheduler.advance(0ms);
  EXPECT_FALSE(guard.showing());
  EXPECT_FALSE(guard.loudspeakerHold());
  EXPECT_EQ(unmutes, 1) << "the user had not muted";
  EXPECT_EQ(lines.back(), "feedback.mute cleared headset");
}

TEST_F(Guard, AUserWhoHadMutedStaysMutedAfterTheHeadsetClear) {
  readings.speaker = true;
  userMuted = true;  // muted by the user earlier, unmuted by a forced call
  // Two events in a single tick are enough; they need not come in separate readings.
  events(2);
  ASSERT_TRUE(guard.loudspeakerHold());
  readings.setSpeaker(false);
  scheduler.advance(0ms);
  // Clearing gives back the state the user chose, so a user's own mute is not undone.
  EXPECT_EQ(unmutes, 0);
  EXPECT_TRUE(muted);
}

TEST_F(Guard, LoneEventsAndTheirSpacing) {
  events(1);
  scheduler.advance(4200ms);
  // 4350 ms after the first event. That one has expired, so this one alone remains pending.
  events(1);
  EXPECT_FALSE(guard.showing()) << "the first event left the 4 s window";
  EXPECT_EQ(guard.pendingEvents(), 1u);
}

TEST_F(Guard, EventsWhileMutedAreNeverCounted) {
  muted = true;
  events(5);
  EXPECT_EQ(guard.pendingEvents(), 0u);
  userUnmutes();
  // Had the five been kept, this event would trigger. It also shows that unmuting after a mute
  // that was not the guard's opens no heightened watch, in which one event would do.
  events(1);
  EXPECT_FALSE(guard.showing()) << "the five muted events stay uncounted";
}

// A muted microphone sends nothing: no ticks until the unmute, and the
// first tick after it already counts what came since.
TEST_F(Guard, AMutedMicrophoneStopsTheTicksAndTheUnmuteWatchesAtOnce) {
  muted = true;
  scheduler.advance(150ms);
  EXPECT_FALSE(guard.ticking());
  // No timer is left behind, so a muted microphone costs no wake-ups.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  guard.activityMayHaveChanged();
  EXPECT_FALSE(guard.ticking()) << "still muted";
  events(5);
  userUnmutes();
  EXPECT_TRUE(guard.ticking());
  // The line must say 2 and not 7: the unmute takes a new baseline, so the five events that came
  // while muted are skipped.
  events(2);
  ASSERT_TRUE(guard.showing());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("events=2"), std::string::npos) << lines[0];
}

// Every sign of feedback is raised together: a howl, a low ceiling, rising ducks with a high loop
// gain and 50 events a tick. The closed gate has to outweigh them all while the loudspeaker is on.
TEST_F(Guard, AClosedSendGateOnTheLoudspeakerNeverTriggers) {
  readings.speaker = true;
  readings.gateOpen = false;
  readings.howl = true;
  readings.ceilingDb = -20;
  // Needs a value before the loop, which adds to it through the optional.
  readings.ducks = 0;
  readings.loopGain = 0.9;
  for (int i = 0; i < 10; ++i) {
    *readings.ducks += 1;
    events(50);
  }
  EXPECT_FALSE(guard.showing());
  EXPECT_EQ(mutes, 0);
  // Headphones: the same readings are feedback again.
  readings.speaker = false;
  // One event is enough here because the howl and the lowered ceiling are still present.
  events(1);
  EXPECT_TRUE(guard.showing());
}

TEST_F(Guard, HowlsAndCeilings) {
  struct Case {
    const char* what;
    std::chrono::milliseconds howlFor;
    int ceilingDb;
    bool triggers;
  };
  // One guard event follows in each row, which alone is not feedback. A howl seen for 300 ms makes
  // it so, and one of 150 ms does only with the ceiling down at -12.
  const Case cases[] = {
      {"howl of 300 ms", 300ms, 0, true},
      {"howl of 150 ms", 150ms, 0, false},
      {"howl of 150 ms, ceiling -12", 150ms, -12, true},
      {"ceiling -11", 0ms, -11, false},
  };
  for (const auto& c : cases) {
    FakeReadings r;
    auto g = guardOver(scheduler, r);
    scheduler.advance(150ms);
    r.ceilingDb = c.ceilingDb;
    // Without a howl no extra tick runs, so the event comes on the first tick after the baseline.
    if (c.howlFor > 0ms) {
      r.howl = true;
      scheduler.advance(c.howlFor);
    }
    r.guardEvents = 1;  // one event as the howl goes on
    scheduler.advance(150ms);
    EXPECT_EQ(g->showing(), c.triggers) << c.what;
  }
}

TEST_F(Guard, SelfEchoTriggersAboveAHalfLoopGain) {
  struct Case {
    double loopGain;
    bool triggers;
  };
  // Exactly 0.5 must not trigger: the gain has to be above the limit.
  for (const Case c : {Case{0.6, true}, Case{0.5, false}}) {
    FakeReadings r;
    r.ducks = 7;
    r.loopGain = c.loopGain;
    std::vector<std::string> seen;
    auto g = guardOver(scheduler, r, &seen);
    scheduler.advance(300ms);  // baselines: guard events, then the ducks
    r.ducks = 8;               // a duck, no guard event
    scheduler.advance(150ms);
    EXPECT_EQ(g->showing(), c.triggers) << c.loopGain;
    if (c.triggers) {
      // events=0 in the line shows that the duck triggered by itself, without a guard event.
      EXPECT_EQ(seen.at(0).rfind("feedback.mute trigger self-echo gain=0.6 gate=open events=0", 0),
                0u);
    }
  }
}

TEST_F(Guard, AfterAnUnmuteOneEventWithinTenSecondsMutesAgain) {
  events(2);
  ASSERT_TRUE(guard.showing());
  // On headphones there is no hold, which is why the user's unmute takes the banner away at once,
  // unlike on the loudspeaker.
  EXPECT_FALSE(guard.loudspeakerHold());
  userUnmutes();
  EXPECT_FALSE(guard.showing());
  EXPECT_FALSE(guard.mutedByGuard());
  // With the tick in events this makes 9150 ms after the unmute, still inside the ten seconds.
  scheduler.advance(9000ms);
  events(1);
  EXPECT_TRUE(guard.showing()) << "the heightened watch";
  EXPECT_EQ(mutes, 2);

  userUnmutes();
  // Past the ten seconds, so the usual rule of two events is back and one is too few.
  scheduler.advance(10500ms);
  events(1);
  EXPECT_FALSE(guard.showing()) << "the watch is over";
}

TEST_F(Guard, TheEndOfTheCallHidesTheBannerAndKeepsTheMute) {
  events(2);
  ASSERT_TRUE(guard.showing());
  call = false;
  // The guard is not told about the end of the call here; its next tick finds out.
  scheduler.advance(150ms);
  EXPECT_FALSE(guard.showing());
  EXPECT_FALSE(guard.mutedByGuard());
  // The microphone is not opened behind the user's back: the guard gives up its claim but does not
  // call unmute.
  EXPECT_TRUE(muted);
  EXPECT_EQ(unmutes, 0);
  // Without an activity nothing ticks; the next one starts the ticks again
  // from a fresh baseline.
  EXPECT_FALSE(guard.ticking());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // The notice only makes the guard look again. It asks its callbacks and stays idle as long as
  // there is no call.
  guard.activityMayHaveChanged();
  EXPECT_FALSE(guard.ticking()) << "still no activity";
  call = true;
  muted = false;  // unmuted between the calls
  guard.activityMayHaveChanged();
  EXPECT_TRUE(guard.ticking());
  scheduler.advance(150ms);  // the baseline
  events(2);
  EXPECT_TRUE(guard.showing());
}

TEST_F(Guard, AFailingMuteLeavesNoBannerAndTicksWaitForATrigger) {
  muteFails = true;
  // Enough to trigger, but the mute throws. The banner would claim a mute that did not happen, so
  // neither flag may be set.
  events(2);
  EXPECT_FALSE(guard.showing());
  EXPECT_FALSE(guard.mutedByGuard());
  EXPECT_FALSE(guard.busy());

  // While a mute is on its way, ticks do nothing.
  FakeReadings r;
  // These locals are declared before the guard, whose mute coroutine refers to them and waits in
  // steps of 50 ms until release is set.
  bool release = false;
  int slowMutes = 0;
  FeedbackMuteGuard slow({[] { return true; }, [] { return false; },
                          [&]() -> QCoro::Task<void> {
                            ++slowMutes;
                            while (!release) co_await scheduler.delay(50ms);
                          },
                          []() -> QCoro::Task<void> { co_return; }, [] { return false; }},
                         scheduler, scheduler.clock(), r, [](std::string_view) {});
  slow.start();
  scheduler.advance(150ms);
  r.guardEvents = 5;
  scheduler.advance(150ms);
  EXPECT_TRUE(slow.busy());
  // Fifteen more events over four ticks would trigger again, yet the pending mute must keep a
  // second one from starting.
  r.guardEvents = 20;
  scheduler.advance(600ms);
  EXPECT_EQ(slowMutes, 1);
  release = true;
  // Longer than one 50 ms wait, so the mute sees the release and completes, and the banner
  // follows.
  scheduler.advance(100ms);
  EXPECT_TRUE(slow.showing());
  EXPECT_FALSE(slow.busy());
}

}  // namespace
}  // namespace qv::audio_setup

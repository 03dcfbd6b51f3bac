/*
 * Checks the model's clock arithmetic and mood rule, the event bus, the model fed by a session
 * source, and the placement hit stops. Time moves only when a test advances the virtual clock or
 * scheduler, so limits can be tested to the millisecond. The controller tests write FakeSource's
 * public fields and then emit changed, which makes ControllerStageModel read the source again;
 * without that emit a changed field goes unseen.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/model/controller_stage_model.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"

namespace qv::stage {
namespace {

using std::chrono::milliseconds;

TEST(StageModelClock, RemainingAndProgressFollowTheMonotonicClock) {
  base::VirtualClock clock;
  StageModel model(clock);
  model.setTimer(5000, true, true, 10000);
  clock.advance(milliseconds(2000));
  // 5000 less the 2000 elapsed leaves 3000, and 1 - 3000/10000 is 0.7.
  EXPECT_EQ(model.remainingMs(), 3000);
  EXPECT_DOUBLE_EQ(model.progress(), 0.7);
  // A wall clock set back an hour changes nothing.
  clock.setWallMs(clock.nowMs() - 3'600'000);
  EXPECT_EQ(model.remainingMs(), 3000);
  // Now 6000 ms have passed since the stamp, 1000 more than were left, so the remainder must stop
  // at 0 and progress at 1.
  clock.advance(milliseconds(4000));
  EXPECT_EQ(model.remainingMs(), 0);
  EXPECT_DOUBLE_EQ(model.progress(), 1.0);

  // The same clock but stopped: a full minute takes nothing off.
  model.setTimer(5000, false, true, 10000);
  clock.advance(milliseconds(60'000));
  EXPECT_EQ(model.remainingMs(), 5000);
  // A total of 0 gives progress 0 even on a running clock, instead of dividing by it.
  model.setTimer(5000, true, true, 0);
  EXPECT_EQ(model.progress(), 0);
}

TEST(StageModelClock, UpdateAlwaysNotifiesOnceAndSetTimerNever) {
  base::VirtualClock clock;
  StageModel model(clock);
  int heard = 0;
  auto sub = model.listen([&] { ++heard; });
  model.setTimer(1, true, true, 2);
  EXPECT_EQ(heard, 0);
  // An update without values still counts as one notification.
  model.update();
  EXPECT_EQ(heard, 1);
  // Fields left out of the update keep their values, which the phase check below confirms.
  model.update({.myTurn = true, .round = 3});
  EXPECT_EQ(heard, 2);
  EXPECT_TRUE(model.myTurn);
  EXPECT_EQ(model.round, 3);
  EXPECT_EQ(model.phase, StagePhase::playing);
}

TEST(StageModelMood, Table) {
  struct Case {
    StagePhase phase;
    StageOutcome outcome;
    bool active, running;
    double progress;
    StageMood mood;
  };
  // The finished rows with progress above 0.8 show that the outcome overrides the clock. The pair
  // 0.8 and 0.8001 pins the strict bound, and the last two rows show that a clock must be both
  // active and running to be tense.
  const std::vector<Case> cases = {
      {StagePhase::finished, StageOutcome::win, true, true, 0.9, StageMood::victory},
      {StagePhase::finished, StageOutcome::lose, false, false, 0, StageMood::defeat},
      {StagePhase::finished, StageOutcome::draw, true, true, 0.95, StageMood::calm},
      {StagePhase::playing, StageOutcome::none, true, true, 0.8, StageMood::calm},
      {StagePhase::playing, StageOutcome::none, true, true, 0.8001, StageMood::tense},
      {StagePhase::playing, StageOutcome::none, true, false, 0.95, StageMood::calm},
      {StagePhase::playing, StageOutcome::none, false, true, 0.95, StageMood::calm},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(moodOf(c.phase, c.outcome, c.active, c.running, c.progress), c.mood) << c.progress;
  }
}

TEST(StageEventBus, BothStreamsNoReplayNothingAfterDispose) {
  StageEventBus bus;
  // Sent before anyone subscribes; it must not turn up in either list later.
  bus.emitAt(StageEvent::move);
  std::vector<StageEvent> events;
  std::vector<StageHit> hits;
  auto a = bus.onEvent([&](const StageEvent& e) { events.push_back(e); });
  auto b = bus.onHit([&](const StageHit& h) { hits.push_back(h); });
  bus.emitAt(StageEvent::win, true);
  EXPECT_EQ(events, std::vector<StageEvent>{StageEvent::win});
  EXPECT_EQ(hits, (std::vector<StageHit>{{StageEvent::win, true}}));
  bus.dispose();
  bus.emitAt(StageEvent::lose);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(hits.size(), 1u);
}

TEST(StageEventBus, OnlyAnOwnedBusClosesWithTheModel) {
  base::VirtualClock clock;
  StageEventBus shared;
  {
    StageModel guest(clock, nullptr, &shared);
    EXPECT_FALSE(guest.ownsBus());
    // The explicit call is what is tested, as the model's destructor disposes nothing by itself.
    guest.dispose();
  }
  EXPECT_FALSE(shared.disposed());
  StageModel owner(clock);
  EXPECT_TRUE(owner.ownsBus());
  int flips = 0;
  auto sub = owner.intro().listen([&] { ++flips; });
  owner.intro().set(true);
  // Setting the value it already has must not notify, hence one flip for two calls.
  owner.intro().set(true);
  EXPECT_EQ(flips, 1);
  owner.dispose();
  // The owned bus is closed but not destroyed, so it can still be asked.
  EXPECT_TRUE(owner.bus().disposed());
}

// Session, holder and winner start absent, which stands for no session, no one on turn and no
// winner. The style methods are not overridden and keep their base defaults.
class FakeSource final : public StageSource {
 public:
  bool finished = false;
  bool playing = true;
  games::Json timer = games::Json::object();
  std::optional<std::string> session;
  games::Json view = games::Json::object();
  std::string peer = "Ada";
  std::optional<std::string> holder;
  std::optional<std::string> winner;
  StageEventBus bus;
  base::Broadcast<> changed;

  bool stageFinished() const override { return finished; }
  bool stagePlaying() const override { return playing; }
  games::Json stageTimerView() const override { return timer; }
  std::optional<std::string> stageSessionId() const override { return session; }
  games::Json stageGameView() const override { return view; }
  std::string stagePeerName() const override { return peer; }
  std::optional<std::string> stageTurnHolder() const override { return holder; }
  std::string stageSelfId() const override { return "me"; }
  std::optional<std::string> stageWinner() const override { return winner; }
  StageEventBus& stageBus() override { return bus; }
  games::GameSounds* stageSounds() override { return nullptr; }
  base::Subscription listenStage(std::function<void()> fn) override {
    return changed.subscribe(std::move(fn));
  }
};

// The scheduler is built on the clock, so the clock must be declared first. Tests create the model
// after the rig, so it is destroyed while its source still exists.
struct ControllerRig {
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  FakeSource source;
};

TEST(ControllerStageModel, IntroOpensForEightSecondsPerNewSessionId) {
  ControllerRig rig;
  ControllerStageModel model(rig.source, rig.clock, rig.scheduler);
  EXPECT_FALSE(model.intro().value());  // absent id at first: no intro
  rig.source.session = "aaaa0001";
  rig.source.changed.emit();
  EXPECT_TRUE(model.intro().value());
  // The second id arrives 5000 ms into the first intro. If the first deadline still held, the
  // intro would close 3000 ms later; being open after 7999 shows that the new id starts a full
  // eight seconds.
  rig.scheduler.advance(milliseconds(5000));
  rig.source.session = "aaaa0002";
  // Set by hand so that the reset to 1 by the new id can be seen.
  model.round = 4;
  rig.source.changed.emit();
  EXPECT_EQ(model.round, 1);
  rig.scheduler.advance(milliseconds(7999));
  EXPECT_TRUE(model.intro().value());
  // The same id never reopens it.
  rig.source.changed.emit();
  // The emit just before must not lengthen the intro either: this last millisecond completes 8000
  // and closes it.
  rig.scheduler.advance(milliseconds(1));
  EXPECT_FALSE(model.intro().value());
  rig.source.changed.emit();
  EXPECT_FALSE(model.intro().value());

  // A new id on a finished game resets the round without an intro.
  rig.source.finished = true;
  rig.source.session = "aaaa0003";
  model.round = 2;
  rig.source.changed.emit();
  EXPECT_EQ(model.round, 1);
  EXPECT_FALSE(model.intro().value());
}

TEST(ControllerStageModel, SyncReadsTurnOutcomeLivesAndClock) {
  ControllerRig rig;
  // Loosely typed on purpose: the string "yes" is not taken as true, 9000.9 is cut to 9000 and the
  // missing remainder reads as 0.
  rig.source.timer = {{"active", true}, {"running", "yes"}, {"totalMs", 9000.9}};
  rig.source.view = {{"lives", 2}, {"maxLives", 3}};
  rig.source.holder = "me";
  // The source is filled first because the constructor reads it at once; no change is emitted
  // before the checks.
  ControllerStageModel model(rig.source, rig.clock, rig.scheduler);
  EXPECT_TRUE(model.timerActive());
  EXPECT_FALSE(model.timerRunning());
  EXPECT_EQ(model.timerTotalMs(), 9000);
  EXPECT_EQ(model.timerRemainingMs(), 0);
  EXPECT_EQ(model.lives, 2);
  EXPECT_EQ(model.peerName, "Ada");
  EXPECT_TRUE(model.myTurn);
  EXPECT_FALSE(model.openTurn);

  struct LivesCase {
    games::Json view;
    bool present;
  };
  // Both fields vanish if the maximum is missing or 0, or if lives is not whole. Having 0 lives of
  // 1 is valid and must stay present.
  for (const auto& c : std::vector<LivesCase>{{{{"lives", 2}}, false},
                                              {{{"lives", 2}, {"maxLives", 0}}, false},
                                              {{{"lives", 1.5}, {"maxLives", 3}}, false},
                                              {{{"lives", 0}, {"maxLives", 1}}, true}}) {
    rig.source.view = c.view;
    rig.source.changed.emit();
    EXPECT_EQ(model.lives.has_value(), c.present) << c.view.dump();
    EXPECT_EQ(model.maxLives.has_value(), c.present);
  }

  // With no holder while playing, the turn is open and belongs to nobody, so myTurn drops too.
  rig.source.holder.reset();
  rig.source.changed.emit();
  EXPECT_TRUE(model.openTurn);
  EXPECT_FALSE(model.myTurn);

  struct OutcomeCase {
    std::optional<std::string> winner;
    StageOutcome outcome;
  };
  rig.source.finished = true;
  rig.source.playing = false;
  // No winner means a draw, and an id other than "me" means a loss. The holder is still absent
  // here, so openTurn being false comes from the game having ended.
  for (const auto& c : std::vector<OutcomeCase>{{std::nullopt, StageOutcome::draw},
                                                {"me", StageOutcome::win},
                                                {"you", StageOutcome::lose}}) {
    rig.source.winner = c.winner;
    rig.source.changed.emit();
    EXPECT_EQ(model.outcome, c.outcome);
    EXPECT_EQ(model.phase, StagePhase::finished);
    EXPECT_FALSE(model.openTurn);
  }
  model.dispose();
  // The bus belongs to the source and stays open, while the model's subscription must be gone
  // right after dispose, not just at destruction.
  EXPECT_FALSE(rig.source.bus.disposed());
  EXPECT_EQ(rig.source.changed.listenerCount(), 0u);
}

TEST(PlacementBeats, HitStopPerIntensity) {
  // Nothing in these tests sets the level, so hero is the starting value.
  EXPECT_EQ(PlacementTune::level().value(), PlacementIntensity::hero);
  EXPECT_EQ(PlacementBeats::hitStopMs(PlacementIntensity::calm), 22);
  EXPECT_EQ(PlacementBeats::hitStopMs(PlacementIntensity::standard), 28);
  EXPECT_EQ(PlacementBeats::hitStopMs(PlacementIntensity::hero), 32);
  EXPECT_EQ(PlacementBeats::hitStopMs(PlacementIntensity::wild), 40);
}

}  // namespace
}  // namespace qv::stage

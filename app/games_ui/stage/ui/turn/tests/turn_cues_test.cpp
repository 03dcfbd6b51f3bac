/*
 * Drives the turn cues and the pulse on a test stage whose clock moves as the scheduler is
 * advanced, so a countdown of several seconds runs at once and lands on exact times. The rig joins
 * a stage, a model and counting sounds: plain sounds show up as clicks or alerts, chimes in the
 * list of cues. Each test sets the model's turn and timer, advances the clock and compares what
 * was counted with what is expected. The pulse tests watch the throb start, hold and clear again.
 */
#include "games_ui/stage/ui/turn/turn_cues.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <vector>

#include "base/ui/frame_ticker.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/stage/ui/turn/stage_pulse.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

class CountingSounds final : public games::SystemSounds {
 public:
  void alert() override { ++alerts; }
  void click() override { ++clicks; }
  int alerts = 0, clicks = 0;
};

// A stage with sounds, and the cue hook heard for the chime.
struct CueRig {
  explicit CueRig(std::string pack = "flat") : rig(std::move(pack)) {
    games::GameSounds::setCueHook([this](games::GameCue cue, const std::vector<std::uint8_t>&) {
      cues.push_back(cue);
      return true;
    });
  }
  // The hook is shared by the whole program and captures this rig, so it is emptied before the rig
  // goes.
  ~CueRig() { games::GameSounds::setCueHook({}); }

  CountingSounds system;
  games::GameSounds sounds{system};
  testing::StageRig rig;
  // The model reads the rig scheduler's clock, so advancing the scheduler also runs down the time
  // left.
  StageModel model{rig.scheduler.clock(), &sounds};
  std::vector<games::GameCue> cues;
  std::vector<StageEvent> warnings;
};

TEST(TurnCues, ClicksThriceAndWarnsOnceOnOnesOwnRunningTurn) {
  CueRig c;
  c.rig.view->setModel(c.model);
  TurnCues cues(c.rig.view->scope(), c.rig.scheduler);
  auto sub = c.model.bus().onEvent([&](const StageEvent& e) {
    if (e == StageEvent::timeoutWarning) c.warnings.push_back(e);
  });
  // Their turn: silent whatever the clock shows, and no poll runs.
  c.model.setTimer(2500, true, true, 10000);
  c.model.notify();
  EXPECT_FALSE(cues.polling());
  c.rig.scheduler.advance(1s);
  EXPECT_EQ(c.system.clicks, 0);

  c.model.myTurn = true;
  // The arguments are the milliseconds left, whether the clock runs, whether there is a timer, and
  // the total.
  c.model.setTimer(5000, true, true, 10000);
  c.model.notify();
  EXPECT_TRUE(cues.polling());
  // Polls fall every 200 ms. The one at 2 s finds 3000 ms left and gives click 3 and the warning;
  // those at 3 s and 4 s give clicks 2 and 1. At 0 ms the poll stays silent.
  c.rig.scheduler.advance(6s);
  EXPECT_EQ(c.system.clicks, 3);  // at 3, 2 and 1 s left
  EXPECT_EQ(c.warnings.size(), 1u);
  // Set back within the turn: clicks again, but no second warning.
  c.model.setTimer(2500, true, true, 10000);
  c.model.notify();
  c.rig.scheduler.advance(1s);
  EXPECT_EQ(c.warnings.size(), 1u);
  // A paused clock is silent and stops the poll.
  const int clicks = c.system.clicks;
  c.model.setTimer(1500, false, true, 10000);
  c.model.notify();
  EXPECT_FALSE(cues.polling());
  c.rig.scheduler.advance(2s);
  EXPECT_EQ(c.system.clicks, clicks);
  // The next turn of one's own warns again.
  c.model.myTurn = false;
  c.model.notify();
  // The notify has already cleared the warned flag, because the turn flipped.
  c.rig.scheduler.advance(200ms);
  c.model.myTurn = true;
  c.model.setTimer(2000, true, true, 10000);
  c.model.notify();
  // The first poll finds 1800 ms left and warns; the second finds the flag set.
  c.rig.scheduler.advance(400ms);
  EXPECT_EQ(c.warnings.size(), 2u);
}

TEST(TurnCues, RoundAndFinishSoundsByPack) {
  struct Case {
    const char* pack;
    StageEvent event;
    int clicks, alerts, chimes;
  };
  // A plain win counts as an alert from the system sounds, while a chime reaches the cue hook and
  // leaves both counters at 0.
  const Case cases[] = {
      {"flat", StageEvent::roundStart, 1, 0, 0}, {"flat", StageEvent::win, 0, 1, 0},
      {"neon", StageEvent::win, 0, 0, 1},        {"neon", StageEvent::lose, 0, 1, 0},
      {"neon", StageEvent::move, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pack);
    CueRig c(k.pack);
    c.rig.view->setModel(c.model);
    TurnCues cues(c.rig.view->scope(), c.rig.scheduler);
    c.model.bus().emitAt(k.event);
    EXPECT_EQ(c.system.clicks, k.clicks);
    EXPECT_EQ(c.system.alerts, k.alerts);
    EXPECT_EQ(static_cast<int>(c.cues.size()), k.chimes);
  }
}

TEST(StagePulse, ThrobsInTheLastThreeSecondsOfOnesOwnTurnAndStopsWhenItPasses) {
  CueRig c("neon");
  c.rig.view->setModel(c.model);
  c.rig.director.toggleExtra(TurnExtra::pulse);
  ASSERT_TRUE(c.rig.director.extras().contains(TurnExtra::pulse));
  auto* board = new QWidget;
  auto* pulse = new StagePulse(board, c.rig.scheduler, c.rig.scheduler.clock(), c.rig.board);
  pulse->setGeometry(10, 10, 120, 120);
  pulse->show();
  c.model.myTurn = true;
  c.model.setTimer(4000, true, true, 10000);
  // This leaves 3200 ms, just outside the last three seconds.
  c.rig.scheduler.advance(800ms);
  EXPECT_FALSE(pulse->running());
  c.rig.scheduler.advance(400ms);  // 2.8 s left
  EXPECT_TRUE(pulse->running());
  c.rig.scheduler.advance(600ms);
  EXPECT_GT(pulse->value(), 0);
  EXPECT_NE(pulse->graphicsEffect(), nullptr);
  const QImage throb = c.rig.view->grab().toImage();
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage"));
  throb.save(QStringLiteral(QV_SCREENS_DIR "/stage/stage_pulse.png"));
  c.rig.scheduler.advance(5s);  // at 0 it keeps throbbing
  EXPECT_TRUE(pulse->running());

  // No notify follows, so the pulse has to notice the passed turn through the scheduler within 200
  // ms.
  c.model.myTurn = false;  // the turn passes
  c.rig.scheduler.advance(200ms);
  EXPECT_FALSE(pulse->running());
  EXPECT_EQ(pulse->value(), 0);
  EXPECT_EQ(pulse->graphicsEffect(), nullptr);
  delete pulse;
}

TEST(StagePulse, NeverUnderReducedMotionOrWithoutTheExtra) {
  for (const bool reduced : {false, true}) {
    CueRig c("neon");
    c.rig.view->setModel(c.model);
    // Each pass lacks one condition: the first leaves the extra off, the second turns it on but
    // reduces motion.
    if (reduced) {
      c.rig.director.toggleExtra(TurnExtra::pulse);
      c.rig.settings.rm = true;
      c.rig.settings.notify();
    }
    StagePulse pulse(new QWidget, c.rig.scheduler, c.rig.scheduler.clock(), c.rig.board);
    c.model.myTurn = true;
    c.model.setTimer(2000, true, true, 10000);
    c.rig.scheduler.advance(1s);
    EXPECT_FALSE(pulse.running());
  }
}

}  // namespace
}  // namespace qv::stage

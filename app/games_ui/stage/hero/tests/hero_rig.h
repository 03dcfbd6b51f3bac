// A hero choreographer on virtual time with a hand-stepped ticker, on a
// stage whose pack the test picks (the liquid ids are test packs).
#pragma once

#include <memory>
#include <string>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/choreo/testing/recording_stage.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage::testing {

struct HeroRig {
  explicit HeroRig(std::string pack = "neon", std::string game = "trivia")
      : director(std::move(game), std::move(pack), 5) {}
  HeroPlate plate(double start, bool good = true) const {
    HeroPlate p;
    p.beat.good = good;
    p.at = {200, 150};
    p.start = start;
    p.size = 80;
    p.serial = 1;
    return p;
  }
  // One tick at `ms` since the ticker started.
  void tickAt(double ms) { choreo.ticker->tickAt(ms); }

  TestPacks packs;
  base::VirtualScheduler scheduler;
  ManualTickers tickers{scheduler};
  StyleDirector director;
  RecordingStage stage{scheduler};
  std::vector<std::int64_t> holds;  // the stage view's freezes, ms
  HeroChoreo choreo{director, [this](base::Millis ms) { holds.push_back(ms.count()); }, &stage,
                    tickers};
};

}  // namespace qv::stage::testing

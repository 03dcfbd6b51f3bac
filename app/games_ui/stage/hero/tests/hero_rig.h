// A hero choreographer on virtual time with a hand-stepped ticker, on a
// stage whose pack the test picks (the liquid ids are test packs).
#pragma once

#include <memory>
#include <string>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage::testing {

struct HeroRig {
  explicit HeroRig(std::string pack = "neon") : director("trivia", std::move(pack), 5) {}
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
  HeroChoreo choreo{director, [](base::Millis) {}, nullptr, tickers};
};

}  // namespace qv::stage::testing

#pragma once
// The card games' tests use the rules' shared support.
#include "games_core/testing/rules_support.h"

namespace qv::games::card::test {
using games::testing::rules::ends;
using games::testing::rules::expectEveryOutcome;
using games::testing::rules::kOutsiderSeat;
using games::testing::rules::no;
using games::testing::rules::ok;
using games::testing::rules::playShard;
using games::testing::rules::refereeCase;
using games::testing::rules::SeatStep;
using games::testing::rules::setState;
using games::testing::rules::TwoSeatTable;
using games::testing::rules::with;
}  // namespace qv::games::card::test

/*
 * Feeds pairs of game views to synthEvents and compares the result with the exact list of events
 * expected. Each row is written as JSON text and parsed in the loop, so a row can hold odd shapes
 * as easily as normal ones. Order counts and an extra event fails the row; an empty list means the
 * change must be silent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games_ui/stage/model/synth_events.h"

namespace qv::stage {
namespace {

using games::Json;
using E = StageEvent;

// The views are given as text, and a key left out of one side is part of the test: it stands for a
// view that lacks it.
struct Case {
  std::string game;
  std::string before;
  std::string after;
  std::vector<StageEvent> events;
};

// Several rows test tolerance of types. Cells given as a string count as none filled, and moves of
// 2.9 read as 2. The bid with reordered keys and 2.0 for 2 is the same bid, so it is silent. In
// the last escape row the stage reads as 0 on both sides, while mistakes go from a list, read as
// 0, to 1e300, which is capped at the largest integer and still counts as growth.
TEST(SynthEvents, Table) {
  // Other rows sit on limits. With twelve pieces the jigsaw marks are 3, 6 and 9, so 2 to 3 locked
  // passes one and 2 to 9 passes all; with no order there is no milestone, just the move. Hangman
  // gives a miss alone when a guess costs a life, and a hit when lives rise from 3 to 6. A rhythm
  // streak of 5 is a combo, and a wrongPad of 0 is a real pad while -1 is silent.
  const std::vector<Case> cases = {
      {"tictactoe", R"({"cells":[0,null,1]})", R"({"cells":[0,2,1]})", {E::move}},
      {"tictactoe", R"({"cells":[1,2,1]})", R"({"cells":[0,0,0]})", {}},
      {"tictactoe", R"({"cells":"x"})", R"({"cells":[1]})", {E::move}},
      {"memory",
       R"({"matched":[1],"turn":"a"})",
       R"({"matched":[1,2],"turn":"a"})",
       {E::match, E::combo}},
      {"memory", R"({"matched":[],"turn":"a"})", R"({"matched":[1],"turn":"a"})", {E::match}},
      {"memory", R"({"matched":[],"up":[1]})", R"({"matched":[],"up":[1,2]})", {E::miss}},
      {"memory", R"({"up":[1,2]})", R"({"up":[1,2],"x":1})", {}},
      {"trivia",
       R"({"outcome":null,"index":1})",
       R"({"outcome":"correct","index":2})",
       {E::hit, E::roundStart}},
      {"trivia", R"({"outcome":null,"index":1})", R"({"outcome":"wrong","index":0})", {E::miss}},
      {"trivia", R"({"outcome":null})", R"({"outcome":"skipped"})", {}},
      {"battleship",
       R"({"hits":[],"misses":[1],"mySunk":{}})",
       R"({"incomingHits":[1],"incomingMisses":[],"misses":[1,2],"mySunk":{"a":1}})",
       {E::hit, E::miss, E::combo}},
      {"maze", R"({"moves":1,"round":1})", R"({"moves":2.9,"round":2})", {E::move, E::roundStart}},
      {"cardduel",
       R"({"turnCount":1,"log":[]})",
       R"({"turnCount":2,"log":[1]})",
       {E::move, E::hit}},
      {"liarsdice", R"({"bid":{"n":2,"f":3,"by":"a"}})", R"({"bid":{"by":"a","f":3,"n":2.0}})", {}},
      {"liarsdice",
       R"({"bid":{"n":2}})",
       R"({"bid":null,"reveal":{"x":1},"round":2})",
       {E::reveal, E::roundStart}},
      {"wordrace", R"({"found":["a"]})", R"({"found":["a","b"],"round":0})", {E::hit}},
      {"hangman",
       R"({"lives":5,"guessed":["a"]})",
       R"({"lives":4,"guessed":["a","b"]})",
       {E::miss}},
      {"hangman", R"({"lives":3,"guessed":["a"]})", R"({"lives":6,"guessed":["a","b"]})", {E::hit}},
      {"wyr",
       R"({"phase":"pick","round":1})",
       R"({"phase":"reveal","same":true,"round":2})",
       {E::reveal, E::combo, E::roundStart}},
      {"knowme", R"({"phase":"pick"})", R"({"phase":"reveal","same":true})", {E::reveal}},
      {"values", R"({"phase":"pick","round":1})", R"({"phase":"reveal","round":2})", {E::reveal}},
      {"q36", R"({"card":1,"answered":1})", R"({"card":2,"answered":2})", {E::move}},
      {"compliments", R"({"given":2})", R"({"given":3})", {E::move}},
      {"compliments", R"({"given":[1]})", R"({"given":[1,2],"round":3})", {E::move, E::roundStart}},
      {"twotruths", R"({"guess":null,"lie":1})", R"({"guess":1,"lie":1})", {E::hit}},
      {"twotruths", R"({"guess":null,"lie":1})", R"({"guess":2,"lie":1})", {E::miss}},
      {"storyswap", R"({"story":[]})", R"({"story":["x"]})", {E::move}},
      {"jigsaw",
       R"({"order":[],"locked":[1,2]})",
       R"({"order":[1,2,3,4,5,6,7,8,9,10,11,12],"locked":[1,2,3]})",
       {E::move, E::milestone}},
      {"jigsaw",
       R"({"locked":[1,2]})",
       R"({"order":[1,2,3,4,5,6,7,8,9,10,11,12],"locked":[1,2,3,4,5,6,7,8,9]})",
       {E::move, E::milestone, E::milestone, E::milestone}},
      {"jigsaw",
       R"({"locked":[1,2,3]})",
       R"({"order":[1,2,3,4,5,6,7,8,9,10,11,12],"locked":[1,2,3,4]})",
       {E::move}},
      {"jigsaw", R"({"locked":[1]})", R"({"locked":[1,2]})", {E::move}},
      {"pictionary",
       R"({"phase":"draw","solved":false,"round":1})",
       R"({"phase":"reveal","solved":true,"round":2})",
       {E::reveal, E::hit, E::roundStart}},
      {"escape",
       R"({"stage":1,"mistakes":0,"hints":0})",
       R"({"stage":2,"mistakes":1,"hints":[1]})",
       {E::hit, E::milestone, E::miss, E::nearMiss}},
      {"rhythm",
       R"({"pos":1,"streak":4,"wrongPad":-1})",
       R"({"pos":2,"streak":5,"wrongPad":0})",
       {E::hit, E::combo, E::miss}},
      {"rhythm", R"({"streak":5,"wrongPad":2})", R"({"streak":6,"wrongPad":-1})", {}},
      {"cook", R"({"a":1})", R"({"a":2})", {}},
      {"nosuch", R"({"cells":[]})", R"({"cells":[1]})", {}},
      {"tictactoe", R"({})", R"({"cells":[1]})", {}},
      {"tictactoe", R"({"cells":[]})", R"({})", {}},
      {"escape",
       R"({"stage":"x","mistakes":[],"hints":{}})",
       R"({"stage":null,"mistakes":1e300})",
       {E::miss}},
  };
  for (const auto& c : cases) {
    const Json before = Json::parse(c.before);
    const Json after = Json::parse(c.after);
    // Kept to show that the call leaves its input as it was.
    const Json beforeCopy = before;
    EXPECT_EQ(synthEvents(c.game, before, after), c.events) << c.game << " " << c.after;
    EXPECT_EQ(before, beforeCopy);
  }
  // Null and an array are not objects, so even a known game id gives nothing.
  EXPECT_TRUE(synthEvents("tictactoe", Json(), Json::array({1})).empty());
}

}  // namespace
}  // namespace qv::stage

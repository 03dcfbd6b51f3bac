/*
 * Checks what the card games register and which views their boards accept. The definitions come
 * from one shared list, and the view checks ask two questions: whether a view carries its game's
 * marker, and whether its sizes fit the board.
 */
#include <gtest/gtest.h>

#include "games_engine_card/registration/card_registration.h"

namespace qv::games::card::test {
namespace {

TEST(CardRegistration, ListsTheDuelThenLiarsDice) {
  const auto& defs = cardDefinitions();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0]->id, "cardduel");
  EXPECT_EQ(defs[1]->id, "liarsdice");
  EXPECT_EQ(&cardDefinitions(), &defs);  // built once
  for (const auto* d : defs) {
    EXPECT_EQ(d->minPlayers, 2);
    EXPECT_EQ(d->maxPlayers, 2);
    EXPECT_EQ(d->kind, GameKind::turnBased);
    EXPECT_EQ(d->category, GameCategory::competitive);
    EXPECT_TRUE(d->factory);
  }
  EXPECT_EQ(defs[0]->title, "Card Duel");
  EXPECT_TRUE(defs[0]->variants.empty());
  // Of the two games only the dice game has variants, and only it has a creator that takes a
  // setup.
  EXPECT_FALSE(defs[0]->createWithSetup);
  EXPECT_EQ(defs[1]->title, "Liar's Dice");
  ASSERT_EQ(defs[1]->variants.size(), 2u);
  EXPECT_EQ(defs[1]->variants[1].id, "wild");
  EXPECT_EQ(defs[1]->variants[1].label, "Wild ones");
  EXPECT_TRUE(defs[1]->createWithSetup);
}

TEST(CardRegistration, BoardsShowOnlyViewsOfTheirGamesSize) {
  // The marker says that a view belongs to the game, shows that the board can draw it. Two fives
  // with total 10 pass; a hand or revealed row of six dice, a total of 11 or three revealed
  // players keep the marker but are not shown.
  struct Case {
    const char* game;
    const char* view;
    bool marker, shows;
  };
  const Case cases[] = {
      {"cardduel", "{}", false, false},
      {"cardduel", R"({"me":null})", false, false},
      {"cardduel", R"({"me":[]})", false, false},
      {"cardduel", R"({"me":{}})", true, true},
      {"liarsdice", R"({"counts":[5,5]})", false, false},
      {"liarsdice", R"({"counts":{"a":5,"b":5},"total":10,"myDice":[1,2,3,4,5]})", true, true},
      {"liarsdice", R"({"counts":{"a":5,"b":6},"total":11})", true, false},
      {"liarsdice", R"({"counts":{"a":5,"b":5},"total":11})", true, false},
      {"liarsdice", R"({"counts":{"a":5},"myDice":[1,2,3,4,5,6]})", true, false},
      {"liarsdice", R"({"counts":{},"reveal":{"dice":{"a":[1,1,1,1,1,1]}}})", true, false},
      {"liarsdice", R"({"counts":{},"reveal":{"dice":{"a":[1],"b":[2],"c":[3]}}})", true, false},
      {"memory", R"({"cards":["heart"]})", false, false},
  };
  for (const auto& c : cases) {
    const Json view = Json::parse(c.view);
    EXPECT_EQ(hasCardMarker(c.game, view), c.marker) << c.game << " " << c.view;
    EXPECT_EQ(cardBoardCanShow(c.game, view), c.shows) << c.game << " " << c.view;
  }
  // Every view the rules send shows.
  for (const auto* d : cardDefinitions()) {
    auto s = d->create({"alice", "bob"}, 1);
    EXPECT_TRUE(cardBoardCanShow(d->id, s->viewFor("alice"))) << d->id;
    // Someone who is not playing gets a view too, and the board must be able to draw it.
    EXPECT_TRUE(cardBoardCanShow(d->id, s->viewFor("mallory"))) << d->id;
  }
}

}  // namespace
}  // namespace qv::games::card::test

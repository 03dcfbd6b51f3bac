/*
 * Checks CookSettings as a typed view over the static GameBests store: tests put raw entries such
 * as cook:set:hand into the store, or read them back, and compare them with what the accessors
 * report. Since the store outlives a single test, the fixture empties it on both sides and counts
 * writes through the change callback. Steps inside a test build on what earlier steps stored, so
 * their order matters. The last test needs no store and covers key folding, labels and the
 * HeldKeys set.
 */
#include <gtest/gtest.h>

#include <string>

#include "games_core/game_bests.h"
#include "games_engine_cook/controls/cook_settings.h"

namespace qv::games::cook {
namespace {

using namespace keys;

class CookSettingsTest : public ::testing::Test {
 protected:
  // The callback is installed last, so nothing done while resetting the store can be counted as a
  // write.
  void SetUp() override {
    GameBests::clear();
    GameBests::setMuted(false);
    GameBests::setOnChanged([this] { ++writes; });
  }
  // The callback captures this fixture, which is about to be destroyed, so it is removed first.
  // That also keeps the clear below from calling it.
  void TearDown() override {
    GameBests::setOnChanged(nullptr);
    GameBests::clear();
  }
  static HeldKeys holding(std::initializer_list<LogicalKey> keys) {
    HeldKeys held;
    for (LogicalKey k : keys) held.press(k);
    return held;
  }
  int writes = 0;
};

TEST_F(CookSettingsTest, OptionsReadExactlyOneAsOnAndFlip) {
  for (const CookOption& o : cookOptions()) {
    EXPECT_FALSE(CookSettings::on(o.name)) << o.name;  // a fresh store: all off
  }
  // 2 is neither on nor off as stored, but reads as off, so the toggle must write 1. A toggle that
  // computed 1 minus the stored value would give -1 here.
  GameBests::set("cook:set:one", 2);
  EXPECT_FALSE(CookSettings::oneButton());
  CookSettings::toggleOneButton();
  EXPECT_EQ(GameBests::of("cook:set:one"), 1);
  EXPECT_TRUE(CookSettings::oneButton());
  CookSettings::toggleOneButton();
  EXPECT_EQ(GameBests::of("cook:set:one"), 0);

  GameBests::set("cook:set:grace", 1);
  GameBests::set("cook:set:slow", 2);
  EXPECT_TRUE(CookSettings::burnGrace());
  EXPECT_FALSE(CookSettings::slowAccel());
  // A name that no option uses reads as 0 instead of failing.
  EXPECT_EQ(CookSettings::get("nothing"), 0);

  // The screen's order and names.
  EXPECT_EQ(cookOptions()[0].name, "reduce");
  // Positions are fixed here, so inserting or moving an option ahead of these entries breaks the
  // test.
  EXPECT_EQ(cookOptions()[3].title, "Tap for Action B");
  EXPECT_EQ(cookOptions()[10].section, "Assists");
}

TEST_F(CookSettingsTest, TouchLayoutClampsBothWays) {
  struct Case {
    std::int64_t stored;
    int reads;
  };
  // The valid range is 0 to 2. Out-of-range values already in the store are clamped on reading: 7
  // reads as 2 and -3 as 0.
  for (const Case& c : {Case{7, 2}, Case{-3, 0}, Case{1, 1}, Case{0, 0}}) {
    GameBests::set("cook:set:hand", c.stored);
    EXPECT_EQ(CookSettings::oneHand(), c.reads) << c.stored;
  }
  // The setter clamps before it stores, so the raw entry itself is 2, not 5.
  CookSettings::setOneHand(5);
  EXPECT_EQ(GameBests::of("cook:set:hand"), 2);
  CookSettings::setOneHand(-1);
  EXPECT_EQ(GameBests::of("cook:set:hand"), 0);
}

TEST_F(CookSettingsTest, WritesGoThroughTheStoreAndStopWhileMuted) {
  // This flips a stored setting like any other; it is GameBests::setMuted below that stops writes.
  CookSettings::toggleMuted();
  EXPECT_EQ(writes, 1);
  CookSettings::setOneHand(0);  // absent reads as 0, but it is stored
  CookSettings::setOneHand(0);  // the same value again: no write
  EXPECT_EQ(writes, 2);
  GameBests::setMuted(true);
  CookSettings::toggleHighContrast();
  // While the store is muted, bind still returns nullopt. That result means the key was not
  // refused, not that it was stored, as the keyOf check below shows.
  EXPECT_EQ(CookSettings::bind(CookAction::dash, 1, kShiftR), std::nullopt);
  EXPECT_FALSE(CookSettings::highContrast());
  EXPECT_EQ(CookSettings::keyOf(CookAction::dash, 1), std::nullopt);
  // TearDown leaves the mute flag alone, so the test lifts it itself.
  GameBests::setMuted(false);
}

TEST_F(CookSettingsTest, DefaultsKeyNamesAndReservedKeys) {
  EXPECT_EQ(CookSettings::keyName(CookAction::throwIt, 1), "cook:key:throwIt:1");
  EXPECT_EQ(CookSettings::keyName(CookAction::a, 0), "cook:key:a:0");
  // Pairs follow the order of kCookActions and are matched to it by index below. A second value of
  // 0 marks an action whose slot 1 has no default.
  const std::pair<LogicalKey, LogicalKey> defaults[] = {{kW, kUp},    {kS, kDown},  {kA, kLeft},
                                                        {kD, kRight}, {kSpace, kE}, {kF, kShiftL},
                                                        {kQ, 0},      {kR, 0}};
  for (int i = 0; i < kCookActionCount; ++i) {
    const CookAction action = kCookActions[i];
    EXPECT_EQ(CookSettings::keyOf(action, 0), defaults[i].first) << actionName(action);
    const auto slot1 = CookSettings::keyOf(action, 1);
    if (defaults[i].second == 0) {
      EXPECT_EQ(slot1, std::nullopt) << actionName(action);
    } else {
      EXPECT_EQ(slot1, defaults[i].second) << actionName(action);
    }
  }
  // The reserved check applies whatever the slot holds: dash slot 1 is empty here and these keys
  // are still refused.
  for (LogicalKey k : {kEscape, kTab, kLeftTab, k1, k2, k3}) {
    EXPECT_EQ(CookSettings::bind(CookAction::dash, 1, k), "That key is reserved.") << k;
  }
  // Keypad digits are other keys.
  EXPECT_FALSE(CookSettings::reserved(0xffb1));
  // Reading defaults and refusing keys must leave no entries behind: defaults are worked out on
  // reading, never written.
  EXPECT_TRUE(GameBests::entries().empty());
  // A stored 0 or negative value means the default.
  GameBests::set("cook:key:up:0", -4);
  EXPECT_EQ(CookSettings::keyOf(CookAction::up, 0), kW);
}

TEST_F(CookSettingsTest, BindRefusesAKeyInUseInTableOrder) {
  // E is the default of "a" slot 1.
  EXPECT_EQ(CookSettings::bind(CookAction::dash, 1, kE), "Already used for: Grab, drop, serve.");
  EXPECT_EQ(CookSettings::keyOf(CookAction::dash, 1), std::nullopt);
  // Rebinding a slot to its own key stores it explicitly.
  EXPECT_EQ(CookSettings::bind(CookAction::up, 0, kW), std::nullopt);
  EXPECT_EQ(GameBests::of("cook:key:up:0"), static_cast<std::int64_t>(kW));
  // The in-use check also covers the other slot of the same action, so W cannot fill both slots of
  // "up".
  EXPECT_EQ(CookSettings::bind(CookAction::up, 1, kW), "Already used for: Move up.");
  // Once "a" slot 1 moves away, E is free for dash.
  EXPECT_EQ(CookSettings::bind(CookAction::a, 1, 0x67), std::nullopt);
  EXPECT_EQ(CookSettings::bind(CookAction::dash, 1, kE), std::nullopt);
  EXPECT_EQ(CookSettings::keyOf(CookAction::dash, 1), kE);

  // After a reset each entry reads as 0, which means the default again: "a" slot 1 returns to E,
  // and dash slot 1 to nothing.
  CookSettings::resetKeys();
  for (CookAction action : kCookActions) {
    for (int slot = 0; slot < 2; ++slot) {
      EXPECT_EQ(GameBests::of(CookSettings::keyName(action, slot)), 0);
    }
  }
  EXPECT_EQ(CookSettings::keyOf(CookAction::a, 1), kE);
  EXPECT_EQ(CookSettings::keyOf(CookAction::dash, 1), std::nullopt);
}

TEST_F(CookSettingsTest, PressedMatchesEitherSlotAndRightShiftOnlyWhileUnbound) {
  EXPECT_TRUE(CookSettings::pressed(CookAction::up, holding({kUp})));
  EXPECT_TRUE(CookSettings::pressed(CookAction::up, holding({kW})));
  EXPECT_FALSE(CookSettings::pressed(CookAction::up, holding({kS})));
  EXPECT_FALSE(CookSettings::pressed(CookAction::dash, holding({})));
  // b keeps Left Shift: Right Shift alone counts.
  EXPECT_TRUE(CookSettings::pressed(CookAction::b, holding({kShiftR})));
  // Once Right Shift drives dash it is dash's alone.
  ASSERT_EQ(CookSettings::bind(CookAction::dash, 1, kShiftR), std::nullopt);
  EXPECT_TRUE(CookSettings::pressed(CookAction::dash, holding({kShiftR})));
  EXPECT_FALSE(CookSettings::pressed(CookAction::b, holding({kShiftR})));
  EXPECT_TRUE(CookSettings::pressed(CookAction::b, holding({kShiftL})));
}

TEST(CookKeys, KeysymsFoldAndLabel) {
  EXPECT_EQ(fromKeysym('W'), kW);  // Shift+W is still W
  // Folding reaches accented Latin-1 letters too: the capital 0xC9 becomes its small form 0xE9.
  EXPECT_EQ(fromKeysym(0xc9), 0xe9u);
  EXPECT_EQ(fromKeysym(kLeftTab), kTab);
  EXPECT_EQ(fromKeysym(kShiftR), kShiftR);
  EXPECT_NE(kShiftL, kShiftR);
  // The last pair is a key without a known name, whose label is empty.
  const std::pair<LogicalKey, const char*> labels[] = {{kW, "W"},
                                                       {kUp, "Arrow Up"},
                                                       {kSpace, "Space"},
                                                       {kShiftL, "Left Shift"},
                                                       {kShiftR, "Right Shift"},
                                                       {0xffb4, "Numpad 4"},
                                                       {0xffc9, "F12"},
                                                       {0x2c, ","},
                                                       {0x12345, ""}};
  for (const auto& [key, label] : labels) EXPECT_EQ(keys::label(key), label) << key;

  HeldKeys held;
  // A repeated press, as auto-repeat sends, must not add a second entry, or the single release
  // below would leave W held.
  held.press(kW);
  held.press(kW);
  held.press(kA);
  EXPECT_EQ(held.size(), 2u);
  held.release(kW);
  EXPECT_FALSE(held.contains(kW));
  EXPECT_TRUE(held.contains(kA));
  // Forty distinct keys on top of A are more than the set can hold, so its size must stop at kMax.
  for (LogicalKey k = 0; k < 40; ++k) held.press(0x100 + k);
  EXPECT_EQ(held.size(), HeldKeys::kMax);
  held.clear();
  EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace qv::games::cook

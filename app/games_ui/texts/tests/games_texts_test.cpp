/*
 * Pins the English games texts word for word and checks which locale codes the loader takes. The
 * first test calls the text getters on a GamesUiLocalizationsEn and compares the results with
 * literal sentences; the second runs a table of codes through isSupported and load, which must
 * agree with each other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "games_ui/texts/games_ui_localizations.h"

namespace qv::games {
namespace {

// Exact wording is the contract here, so a changed sentence in the table needs the same change in
// this list.
TEST(GamesUiTexts, EveryTextWithItsParameters) {
  const GamesUiLocalizationsEn t;
  // Both halves are held as std::string, so the comparison is by content and not by pointer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {t.pickGame(), "Pick a game"},
      {t.noGamesAvailable(), "No games are available right now."},
      {t.variantStart("Classic"), "Play Classic"},
      {t.playingWith("Ada"), "Playing with Ada"},
      {t.statusInvited("Ada", "Memory"), "Ada invites you to play Memory."},
      {t.inviteWaiting("Memory"), "Waiting for your friend to join Memory..."},
      {t.friendTurn("Ada"), "Ada's turn"},
      {t.timeLeft(0), "0 seconds left"},
      {t.timeLeft(12), "12 seconds left"},
      {t.resultFriendWon("Ada"), "Ada won."},
      {t.scoreEntry("You", 3), "You: 3"},
      {t.toneLabel("Deep"), "Tone: Deep"},
      {t.roundOptInTitle("Light"), "Ready for a Light round?"},
      {t.cardHandLabel(5), "Your hand, 5 cards"},
      {t.diceTrayLabel("1, 4, 6"), "Dice: 1, 4, 6"},
      {t.stageRound(2), "ROUND 2"},
      {t.stageTheirTurn("ADA"), "ADA'S TURN"},
      {t.stageTheirTurn("Ada"), "Ada'S TURN"},  // the caller capitalises
      {t.styleMode(), "Visual style"},
      {t.styleModePin(), "Pin one style"},
      {t.styleModePerGame(), "Choose per game"},
      {t.stylePinned(), "Pinned style"},
      {t.styleTurnDisplay(), "Turn display"},
      {t.styleAuto(), "Auto"},
      {t.styleEffectsLevel(), "Effects level"},
      {t.styleLevelHigh(), "High"},
      {t.styleLevelMedium(), "Medium"},
      {t.styleLevelLow(), "Low"},
      {t.styleFullEffects(), "Full effects"},
      {t.styleFullEffectsSubtitle(),
       "Punchier slams, shake and brighter bursts (never more than 3 flashes per second). Off "
       "keeps flashes gentle."},
      {t.styleReduceMotion(), "Reduce motion"},
      {t.styleReduceMotionSubtitle(),
       "Follows your system setting; this switch turns it on in the app too."},
      {t.stylePauseBackground(), "Pause call background while playing"},
      {t.stylePauseBackgroundSubtitle(),
       "Saves battery; the background returns when you minimize the game."},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports all the texts that differ.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(GamesUiTexts, Locales) {
  struct Case {
    const char* locale;
    bool supported;
  };
  // Upper case and a region after either a hyphen or an underscore must still lead to the English
  // texts.
  for (const auto& c : std::vector<Case>{{"en", true},
                                         {"en-GB", true},
                                         {"en_US", true},
                                         {"EN", true},
                                         {"de", false},
                                         {"iw", false},
                                         {"", false}}) {
    // The code is streamed into the message because the loop gives no other hint of which row
    // failed.
    EXPECT_EQ(GamesUiLocalizationsLoader::isSupported(c.locale), c.supported) << c.locale;
    if (c.supported) {
      EXPECT_EQ(GamesUiLocalizationsLoader::load(c.locale)->pickGame(), "Pick a game");
    } else {
      // A plain try block instead of EXPECT_THROW, since the message of the exception is examined
      // too.
      try {
        (void)GamesUiLocalizationsLoader::load(c.locale);
        // Reached when load returns normally for a locale that should be refused.
        ADD_FAILURE() << c.locale;
      } catch (const UnsupportedGamesLocaleError& e) {
        // The message must quote the refused code, for example "de" with its quotation marks.
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.locale + "\""),
                  std::string::npos);
      }
    }
  }
  EXPECT_FALSE(GamesUiLocalizationsLoader::shouldReload());
}

}  // namespace
}  // namespace qv::games

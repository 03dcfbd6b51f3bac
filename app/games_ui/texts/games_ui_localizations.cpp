/*
 * Builds the English wording of the games screens and decides which locales get it. Fixed texts
 * are returned as literals, while texts with a name, title or number are joined through cat and
 * num into strings that own their characters. load asks isSupported first, then either throws with
 * the locale as the caller wrote it or hands out a fresh table. The table has no fields, so its
 * methods need no order of calls and the same arguments give the same text.
 */
#include "games_ui/texts/games_ui_localizations.h"

#include "localization/quorvanta_app_localizations.h"

namespace qv::games {

namespace {

// The parts are views, so a temporary such as num(count) may stand in the list: it lives until the
// calling expression ends, and by then its characters are copied into out. An empty part adds
// nothing.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

// No digit grouping: 12000 gives "12000", and a negative number keeps its minus sign.
std::string num(std::int64_t n) {
  return std::to_string(n);
}

}  // namespace

std::string GamesUiLocalizationsEn::pickGame() const {
  return "Pick a game";
}
std::string GamesUiLocalizationsEn::noGamesAvailable() const {
  return "No games are available right now.";
}
std::string GamesUiLocalizationsEn::variantStart(std::string_view label) const {
  return cat({"Play ", label});
}
std::string GamesUiLocalizationsEn::playingWith(std::string_view name) const {
  return cat({"Playing with ", name});
}
std::string GamesUiLocalizationsEn::statusInvited(std::string_view name,
                                                  std::string_view title) const {
  return cat({name, " invites you to play ", title, "."});
}
std::string GamesUiLocalizationsEn::inviteWaiting(std::string_view title) const {
  return cat({"Waiting for your friend to join ", title, "..."});
}
std::string GamesUiLocalizationsEn::friendTurn(std::string_view name) const {
  return cat({name, "'s turn"});
}
std::string GamesUiLocalizationsEn::timeLeft(std::int64_t seconds) const {
  return num(seconds) + " seconds left";
}
std::string GamesUiLocalizationsEn::resultFriendWon(std::string_view name) const {
  return cat({name, " won."});
}
std::string GamesUiLocalizationsEn::scoreEntry(std::string_view name, std::int64_t count) const {
  return cat({name, ": ", num(count)});
}
std::string GamesUiLocalizationsEn::toneLabel(std::string_view tone) const {
  return cat({"Tone: ", tone});
}
std::string GamesUiLocalizationsEn::roundOptInTitle(std::string_view tone) const {
  return cat({"Ready for a ", tone, " round?"});
}
std::string GamesUiLocalizationsEn::cardHandLabel(std::int64_t count) const {
  return cat({"Your hand, ", num(count), " cards"});
}
std::string GamesUiLocalizationsEn::diceTrayLabel(std::string_view dice) const {
  return cat({"Dice: ", dice});
}
std::string GamesUiLocalizationsEn::stageRound(std::int64_t round) const {
  // num returns a std::string, which makes this + a concatenation; with the bare integer it would
  // move the literal's pointer instead.
  return "ROUND " + num(round);
}
std::string GamesUiLocalizationsEn::stageTheirTurn(std::string_view name) const {
  // Only the ending is in capitals here, the name is not converted: "ANNA" gives "ANNA'S TURN".
  return cat({name, "'S TURN"});
}
std::string GamesUiLocalizationsEn::styleMode() const {
  return "Visual style";
}
std::string GamesUiLocalizationsEn::styleModePin() const {
  return "Pin one style";
}
std::string GamesUiLocalizationsEn::styleModePerGame() const {
  return "Choose per game";
}
std::string GamesUiLocalizationsEn::stylePinned() const {
  return "Pinned style";
}
std::string GamesUiLocalizationsEn::styleTurnDisplay() const {
  return "Turn display";
}
std::string GamesUiLocalizationsEn::styleAuto() const {
  return "Auto";
}
std::string GamesUiLocalizationsEn::styleEffectsLevel() const {
  return "Effects level";
}
std::string GamesUiLocalizationsEn::styleLevelHigh() const {
  return "High";
}
std::string GamesUiLocalizationsEn::styleLevelMedium() const {
  return "Medium";
}
std::string GamesUiLocalizationsEn::styleLevelLow() const {
  return "Low";
}
std::string GamesUiLocalizationsEn::styleFullEffects() const {
  return "Full effects";
}
std::string GamesUiLocalizationsEn::styleFullEffectsSubtitle() const {
  // The two literals join into one, and the space before the first closing quote keeps "Off" and
  // "keeps" apart.
  return "Punchier slams, shake and brighter bursts (never more than 3 flashes per second). Off "
         "keeps flashes gentle.";
}
std::string GamesUiLocalizationsEn::styleReduceMotion() const {
  return "Reduce motion";
}
std::string GamesUiLocalizationsEn::styleReduceMotionSubtitle() const {
  return "Follows your system setting; this switch turns it on in the app too.";
}
std::string GamesUiLocalizationsEn::stylePauseBackground() const {
  return "Pause call background while playing";
}
std::string GamesUiLocalizationsEn::stylePauseBackgroundSubtitle() const {
  return "Saves battery; the background returns when you minimize the game.";
}

UnsupportedGamesLocaleError::UnsupportedGamesLocaleError(std::string_view locale)
    : std::invalid_argument("games texts: the locale \"" + std::string(locale) +
                            "\" is not supported") {}

bool GamesUiLocalizationsLoader::isSupported(std::string_view locale) {
  // The mapped code must equal "en" exactly, so which spellings of a locale pass is settled by
  // canonicalLanguageCode.
  return app::canonicalLanguageCode(locale) == "en";
}

std::unique_ptr<GamesUiLocalizations> GamesUiLocalizationsLoader::load(std::string_view locale) {
  // Whatever passes this check gets the English table below, so a further language needs a change
  // in both methods.
  if (!isSupported(locale)) throw UnsupportedGamesLocaleError(locale);
  return std::make_unique<GamesUiLocalizationsEn>();
}

}  // namespace qv::games

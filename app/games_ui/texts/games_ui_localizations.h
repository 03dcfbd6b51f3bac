// The games user interface's texts. English only; parameters are inserted
// as given (numbers in plain decimal, names and titles unchanged).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::games {

// Declares the texts of the games screens as an interface, with one English implementation and a
// loader that picks it by locale. Code that shows texts can hold the interface alone: it gets a
// table from the loader, owns it through the unique_ptr, and asks it for one finished string at a
// time. Each text is returned by value, so it stays valid after the arguments, and the table
// itself, are gone. A new text needs a pure virtual here, an override in the English class and its
// wording in the source file.
class GamesUiLocalizations {
 public:
  // Virtual because load returns the table as a pointer to this base, and deleting it through that
  // pointer must reach the derived destructor.
  virtual ~GamesUiLocalizations() = default;

  virtual std::string pickGame() const = 0;
  virtual std::string noGamesAvailable() const = 0;
  virtual std::string variantStart(std::string_view label) const = 0;
  virtual std::string playingWith(std::string_view name) const = 0;
  // Both parameters are views, so the compiler does not notice a swap: the name comes first, as in
  // "Anna invites you to play Chess."
  virtual std::string statusInvited(std::string_view name, std::string_view title) const = 0;
  virtual std::string inviteWaiting(std::string_view title) const = 0;
  virtual std::string friendTurn(std::string_view name) const = 0;
  // Takes whole seconds and does not split them into minutes: 90 gives "90 seconds left".
  virtual std::string timeLeft(std::int64_t seconds) const = 0;
  virtual std::string resultFriendWon(std::string_view name) const = 0;
  virtual std::string scoreEntry(std::string_view name, std::int64_t count) const = 0;
  virtual std::string toneLabel(std::string_view tone) const = 0;
  virtual std::string roundOptInTitle(std::string_view tone) const = 0;
  virtual std::string cardHandLabel(std::int64_t count) const = 0;
  // The dice arrive as ready text, so the caller chooses their order and separators: "3, 5" gives
  // "Dice: 3, 5".
  virtual std::string diceTrayLabel(std::string_view dice) const = 0;
  virtual std::string stageRound(std::int64_t round) const = 0;
  // The caller passes the name in capitals.
  virtual std::string stageTheirTurn(std::string_view name) const = 0;
  virtual std::string styleMode() const = 0;
  virtual std::string styleModePin() const = 0;
  virtual std::string styleModePerGame() const = 0;
  virtual std::string stylePinned() const = 0;
  virtual std::string styleTurnDisplay() const = 0;
  virtual std::string styleAuto() const = 0;
  virtual std::string styleEffectsLevel() const = 0;
  virtual std::string styleLevelHigh() const = 0;
  virtual std::string styleLevelMedium() const = 0;
  virtual std::string styleLevelLow() const = 0;
  virtual std::string styleFullEffects() const = 0;
  virtual std::string styleFullEffectsSubtitle() const = 0;
  virtual std::string styleReduceMotion() const = 0;
  virtual std::string styleReduceMotionSubtitle() const = 0;
  virtual std::string stylePauseBackground() const = 0;
  virtual std::string stylePauseBackgroundSubtitle() const = 0;
};

// Since the base methods are pure, leaving out an override here makes this class abstract and the
// make_unique in load stops compiling.
class GamesUiLocalizationsEn final : public GamesUiLocalizations {
 public:
  std::string pickGame() const override;
  std::string noGamesAvailable() const override;
  std::string variantStart(std::string_view label) const override;
  std::string playingWith(std::string_view name) const override;
  std::string statusInvited(std::string_view name, std::string_view title) const override;
  std::string inviteWaiting(std::string_view title) const override;
  std::string friendTurn(std::string_view name) const override;
  std::string timeLeft(std::int64_t seconds) const override;
  std::string resultFriendWon(std::string_view name) const override;
  std::string scoreEntry(std::string_view name, std::int64_t count) const override;
  std::string toneLabel(std::string_view tone) const override;
  std::string roundOptInTitle(std::string_view tone) const override;
  std::string cardHandLabel(std::int64_t count) const override;
  std::string diceTrayLabel(std::string_view dice) const override;
  std::string stageRound(std::int64_t round) const override;
  std::string stageTheirTurn(std::string_view name) const override;
  std::string styleMode() const override;
  std::string styleModePin() const override;
  std::string styleModePerGame() const override;
  std::string stylePinned() const override;
  std::string styleTurnDisplay() const override;
  std::string styleAuto() const override;
  std::string styleEffectsLevel() const override;
  std::string styleLevelHigh() const override;
  std::string styleLevelMedium() const override;
  std::string styleLevelLow() const override;
  std::string styleFullEffects() const override;
  std::string styleFullEffectsSubtitle() const override;
  std::string styleReduceMotion() const override;
  std::string styleReduceMotionSubtitle() const override;
  std::string stylePauseBackground() const override;
  std::string stylePauseBackgroundSubtitle() const override;
};

// As a std::invalid_argument it is also caught by handlers for std::logic_error or std::exception;
// catch this type first to tell an unsupported locale from other failures.
class UnsupportedGamesLocaleError : public std::invalid_argument {
 public:
  // The locale is copied into the message, so the view need not outlive the constructor; "fr"
  // makes what() read: games texts: the locale "fr" is not supported.
  explicit UnsupportedGamesLocaleError(std::string_view locale);
};

// What the application's localization machinery asks of the table.
class GamesUiLocalizationsLoader {
 public:
  // The language, after the deprecated-code mapping, is "en".
  static bool isSupported(std::string_view locale);
  // At once; any other language throws UnsupportedGamesLocaleError naming
  // the locale.
  static std::unique_ptr<GamesUiLocalizations> load(std::string_view locale);
  // Constant, as every table load returns holds the same fixed wording and a reload would change
  // nothing.
  static constexpr bool shouldReload() { return false; }
};

}  // namespace qv::games

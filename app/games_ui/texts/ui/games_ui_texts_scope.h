// How views reach the games texts: the table provided on an ancestor.
#pragma once

#include "games_ui/texts/games_ui_localizations.h"

class QWidget;

namespace qv::games {

// Provides the table to the widget and everything below it.
void provideGamesUiLocalizations(QWidget* scope, const GamesUiLocalizations* texts);
// The nearest provided table; a view without one is a programming error
// (std::logic_error).
const GamesUiLocalizations& gamesUiLocalizationsOf(const QWidget* widget);

}  // namespace qv::games

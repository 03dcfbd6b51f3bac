/*
 * Passes the games texts down the widget tree: a pointer is stored on one widget and looked up
 * from another, without copying the table.
 */
#include "games_ui/texts/ui/games_ui_texts_scope.h"

#include <stdexcept>

#include "base/ui/scope.h"

namespace qv::games {

void provideGamesUiLocalizations(QWidget* scope, const GamesUiLocalizations* texts) {
  // Constness is dropped for storage alone; lookups return a const reference.
  ui::setScope(scope, const_cast<GamesUiLocalizations*>(texts));
}

const GamesUiLocalizations& gamesUiLocalizationsOf(const QWidget* widget) {
  const GamesUiLocalizations* texts = ui::findScope<GamesUiLocalizations>(widget);
  if (texts == nullptr) throw std::logic_error("no games texts above this view");
  return *texts;
}

}  // namespace qv::games

// The card-art pages of the stage gallery, under <dir>/cards_art.
#pragma once

#include <QString>

// Writes the pages into `out`/cards_art, or, when `check` is not empty,
// compares them with the goldens in `check`/cards_art. Returns the number
// of pages that failed.
int runCardsArtPages(const QString& out, const QString& check);

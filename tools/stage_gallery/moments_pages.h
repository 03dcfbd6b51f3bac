// The game-moment pages of the stage gallery, under <dir>/moments.
#pragma once

#include <QString>

// Writes the pages into `out`/moments, or, when `check` is not empty,
// compares them with the goldens in `check`/moments. Returns the number of
// pages that failed.
int runMomentsPages(const QString& out, const QString& check);

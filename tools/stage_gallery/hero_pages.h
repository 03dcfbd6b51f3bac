// The hero pages of the stage gallery, under <dir>/hero.
#pragma once

#include <QString>

// Writes the pages into `out`/hero, or, when `check` is not empty, compares
// them with the goldens in `check`/hero. Returns the number of pages that
// failed.
int runHeroPages(const QString& out, const QString& check);

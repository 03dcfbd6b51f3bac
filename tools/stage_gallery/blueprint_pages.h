// The blueprint pack's pages of the stage gallery under <dir>/packs/.
#pragma once

#include <QString>

// Writes the pages; with `check` set (golden mode) writes nothing and
// returns 0. Returns the number of pages that failed.
int runBlueprintPages(const QString& out, const QString& check);

// The drawn-pack pages of the stage gallery, under <dir>/packs: the banner
// words and turn transitions of the neon, glass, paper and candy packs per
// quality, and the cosmic, holo and ink stages per quality with their hero
// moments, trails, bursts and banners. Not golden-checked.
#pragma once

#include <QString>

// Writes the pages; with `check` set (golden mode) writes nothing and
// returns 0. Returns the number of pages that failed.
int runFamilyPages(const QString& out, const QString& check);

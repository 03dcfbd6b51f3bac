// The stained glass, origami and sunset synthwave packs with their own art:
// <dir>/packs/<id>/{stage,surfaces,hero,waves,marks,banners,transitions}.png.
#pragma once

#include <QString>

// Writes the pages; with `check` set (golden mode) writes nothing and
// returns 0. Returns the number of pages that failed.
int runStainedOrigamiSunsetPages(const QString& out, const QString& check);

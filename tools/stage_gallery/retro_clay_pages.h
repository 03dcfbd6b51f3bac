// The retro handheld and clay felt pages of the stage gallery, drawn with
// the installed packs: each look's stage at three qualities and four moods,
// its hero moments, marks, waves and winning line, its banners and turn
// transitions (under <dir>/retro and <dir>/clay), and the duel turn display
// of all thirteen packs (under <dir>/duel). Not golden-checked: they show
// the packs as they are now.
#pragma once

#include <QString>

// Writes the pages; with `check` set writes nothing and returns 0. Returns
// the number of pages that failed.
int runRetroClayPages(const QString& out, const QString& check);

// The pack pages of the stage gallery: each pack's stage under
// <dir>/packs/<id>.png, and a memory board per pack under
// <dir>/../memory/<id>.png. Not golden-checked: each pack's own art
// replaces the interim look.
#pragma once

#include <QString>

// Writes the pages; with `check` set (golden mode) writes nothing and
// returns 0. Returns the number of pages that failed.
int runPackPages(const QString& out, const QString& check);

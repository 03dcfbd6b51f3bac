// The board pages of the stage gallery: every game of the catalogue in
// every style pack as the full-screen game of a call shows it (the
// inviting side, the friend having accepted), at each of the given sizes:
// <dir>/boards/<pack>/<game>-<w>x<h>.png. Not golden-checked: the reach
// check reads them (`serveBoardPages`, driven by tests/product).
#pragma once

#include <QSize>
#include <QString>

#include <string>
#include <vector>

std::vector<std::string> boardGames();
// Returns the number of pages that failed.
int runBoardPages(const QString& out, const std::vector<QSize>& sizes);
// Shows one page at a time in a window, as its standard input asks.
int serveBoardPages();

// The liquid pages of the stage gallery, under <dir>/liquid.
#pragma once

#include <QString>

// Writes the pages into `out`/liquid, or, when `check` is not empty,
// compares them with the goldens in `check`/liquid (the shader's frames
// are only written). Returns the number of pages that failed.
int runLiquidPages(const QString& out, const QString& check);

// The retro pack's 12 × 12 grids of glyph names: the hand-drawn sprite of
// a table name, or the vector glyph rasterised for any other.
#pragma once

#include <string_view>

#include "games_ui/stage/cards_art/glyph.h"
#include "games_ui/stage/cards_art/retro_art.h"

namespace qv::stage {

// The grid of a name, built once. Every name outside the table shares the
// one grid of the default glyph.
const RetroGrid& retroPixels(std::string_view name);

// A glyph's grid: its longer side made 0.9 of the box, cells lit by the
// fills (three of nine points inside) or near a line, accents from holes
// and details, unless accents would swamp the shape.
RetroGrid rasteriseRetro(const Glyph& glyph);

}  // namespace qv::stage

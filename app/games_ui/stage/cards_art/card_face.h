// Card faces: a liquid card body in the pack's language, the card's glyph
// as a pack icon, and a cue mark in the upper-left corner.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <string>

#include "games_ui/stage/cards_art/pack.h"

namespace qv::stage {

struct FacePainter {
  Pack pack;
  std::string name;
  PackCue cue = PackCue::neutral;

  // In the largest centred square, 3.75 in from its edges; nothing when
  // that is below 12 across.
  void paint(QPainter& canvas, QSizeF size) const;
};

// The cue's tiny symbol of size `size` at `centre`: a dot or square for
// mine, a diamond for opp, a plus for good, a cross for bad, none for
// neutral.
void paintCueMark(QPainter& canvas, const Pack& pack, PackCue cue, QPointF centre, double size);

}  // namespace qv::stage

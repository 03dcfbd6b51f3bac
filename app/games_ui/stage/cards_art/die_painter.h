// Dice: the pips of one face (1 to 6) in the pack's own pip style, and a
// check badge on a marked die. No die body: the board's surface is the die.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QSizeF>

#include "games_ui/stage/cards_art/pack.h"

namespace qv::stage {

struct DiePainter {
  Pack pack;
  int face = 1;  // 1 to 6; others are taken as the nearest
  PackCue cue = PackCue::neutral;
  bool marked = false;

  // In the largest centred square, 2.75 in from its edges.
  void paint(QPainter& canvas, QSizeF size) const;
  // One pip of radius r at `centre`.
  void pip(QPainter& canvas, QPointF centre, Argb ink, double r) const;
  // The check badge of size k at `centre`: a disc and a tick in `colour`
  // made darker on light palettes and lighter on dark ones.
  void check(QPainter& canvas, QPointF centre, Argb colour, double k) const;
};

}  // namespace qv::stage

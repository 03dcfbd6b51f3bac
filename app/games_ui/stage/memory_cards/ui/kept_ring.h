// The pop's ring is one picture for every card of a size and look at one
// age: a matched pair pops together, and cards dealt together turn in step.
// Stroking it (Qt's stroker and rasteriser, under the card's clip) is most
// of a pop tick, so the first card at that age draws it once onto a
// transparent picture of its own pixels, and it and the others lay that
// picture down. Qt blends a solid fill's coverage into a pixel exactly as a
// premultiplied layer's pixel is laid over it, and the ring touches each
// pixel once, so the card's pixels are those of stroking it in place.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QRgba64>

#include <functional>

#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

// What decides the ring's pixels, beside the canvas's size and scale.
struct KeptRingKey {
  LiquidStyle style = LiquidStyle::glass;
  const void* lang = nullptr;
  double x = 0, y = 0, width = 0, height = 0;  // the card body's rectangle
  double scale = 0;                            // of the body outline
  QRgba64 colour{};                            // the pen's
  bool operator==(const KeptRingKey&) const = default;
};

// Lays the ring `draw` paints (given a painter with the canvas's transform
// and nothing else set) over `canvas` from a kept picture, drawing it first
// when none is kept for `key` and this canvas; `reach` (the canvas's
// coordinates) holds every pixel the ring may touch. False, touching
// nothing, for canvases the picture cannot stand for (anything but a raster
// image with a plain scale, no clip, full opacity, source-over); the caller
// draws the ring itself then.
bool layKeptRing(QPainter& canvas, const KeptRingKey& key, const QRectF& reach,
                 const std::function<void(QPainter&)>& draw);

// A tall and a wide rectangle inside a card's body outline, kept per body:
// a shape inside either (with two device pixels to spare) is not cut by
// the body's clip, whose coverage is whole there.
struct BodyCore {
  QRectF tall, wide;
  // For a convex outline, the radius of a circle about the centre inside
  // it (0 when not known): the outline scaled by k < 1 about the centre
  // keeps (1 − k) × inradius clear of the edge.
  double inradius = 0;
  bool holds(const QRectF& box) const noexcept { return tall.contains(box) || wide.contains(box); }
};
const BodyCore& bodyCore(const KeptRingKey& body, const QPainterPath& outline, bool convex);

// Off, no ring is kept on this thread and every particle is drawn under
// the body's clip: the reference tests hold the shortcuts to.
void setPopShortcuts(bool enabled) noexcept;

}  // namespace qv::stage

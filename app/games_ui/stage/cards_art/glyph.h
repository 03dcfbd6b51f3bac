// The glyph table: the small vector alphabet of the game boards, in a unit
// box (x right, y down, 0 to 1). A glyph holds geometry and the role of
// each part only; the pack painters choose colours, widths and effects.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <string_view>
#include <vector>

namespace qv::stage {

struct Glyph {
  std::vector<QPainterPath> fills;    // the body, filled
  std::vector<QPainterPath> lines;    // the body, stroked
  std::vector<QPainterPath> details;  // thin lines over the body
  std::vector<QPainterPath> holes;    // small shapes over everything

  // The union of the bounds of fills and lines; (0.1, 0.1)–(0.9, 0.9)
  // when there are none.
  QRectF bounds() const;
  // Every fill in one non-zero path.
  QPainterPath silhouette() const;
};

// The glyph of a name, built on first use and kept for the process. Names
// are matched exactly; every name outside the table shares one default
// glyph (a ring), so names from a peer cannot grow the cache. The cache
// belongs to the painting thread.
const Glyph& glyphOf(std::string_view name);
// The glyph every unknown name gets.
const Glyph& defaultGlyph();
// The names of the table, in table order ("?" last).
const std::vector<std::string_view>& glyphNames();

// Points along each contour in turn: per contour of length L,
// n = max(⌈L ÷ step⌉, 2) points at i·L ÷ n, the end not taken.
std::vector<QPointF> samplePath(const QPainterPath& path, double step);

// The table's primitives, each a new path.
namespace glyphs {
QPainterPath rect(double left, double top, double right, double bottom);
// The oval inscribed in the w × h rectangle centred on (cx, cy).
QPainterPath oval(double cx, double cy, double w, double h);
QPainterPath circle(double cx, double cy, double r);
QPainterPath line(QPointF a, QPointF b);
QPainterPath poly(std::initializer_list<QPointF> points);
// An open arc of that oval from `start` sweeping `sweep`, in radians from
// the x axis toward y (clockwise on screen).
QPainterPath arc(double cx, double cy, double w, double h, double start, double sweep);
}  // namespace glyphs

}  // namespace qv::stage

/*
 * Paints the built-in art elements onto a caller's QPainter, in a box that starts at the painter's
 * origin. A typical call looks up the skin's palette, gives up on an empty box, lays the rounded
 * plate and draws its own figure on top; the mark paints a disc in place of the plate. Lengths are
 * fractions of the shorter side, apart from the placeholder's margin and font. Painter state is
 * changed only between save and restore, so callers get their pen, brush and transform back.
 */
#include "games_art/art_painters.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "games_art/art_icons.h"

namespace qv::games_art {

namespace {

constexpr double kPlaceholderMargin = 4;
constexpr int kPlaceholderFontPx = 14;

// The shorter side; elements keep their proportions in any box.
double shortSide(QSizeF size) {
  // A negative width or height counts by its magnitude, matching the normalized plate in
  // paintArtBase.
  return std::min(std::abs(size.width()), std::abs(size.height()));
}

// The sign is kept on purpose: a box of width -40 spans -40 to 0, and its centre is -20.
QPointF centreOf(QSizeF size) {
  return {size.width() / 2, size.height() / 2};
}

// fillPath takes its own brush and draws no outline, so the painter's pen and brush play no part.
// Smooth edges depend on the caller having set Antialiasing.
void fillDisc(QPainter& p, QPointF centre, double r, const QColor& colour) {
  QPainterPath path;
  path.addEllipse(centre, r, r);
  p.fillPath(path, colour);
}

// Position as a fraction of the box, 0 to 1 on both axes.
struct Pip {
  double x;
  double y;
};

// The arrays are static because the returned span only points at them.
std::span<const Pip> pipsFor(int value) {
  static constexpr std::array<Pip, 1> one = {{{0.5, 0.5}}};
  static constexpr std::array<Pip, 2> two = {{{0.28, 0.28}, {0.72, 0.72}}};
  static constexpr std::array<Pip, 3> three = {{{0.28, 0.28}, {0.5, 0.5}, {0.72, 0.72}}};
  static constexpr std::array<Pip, 4> four = {
      {{0.28, 0.28}, {0.72, 0.28}, {0.28, 0.72}, {0.72, 0.72}}};
  static constexpr std::array<Pip, 5> five = {
      {{0.28, 0.28}, {0.72, 0.28}, {0.5, 0.5}, {0.28, 0.72}, {0.72, 0.72}}};
  // Rows sit slightly further apart than in the other faces: with a side of 100 they fall at 26,
  // 50 and 74, leaving 7 between discs 17 across.
  static constexpr std::array<Pip, 6> six = {
      {{0.28, 0.26}, {0.72, 0.26}, {0.28, 0.5}, {0.72, 0.5}, {0.28, 0.74}, {0.72, 0.74}}};
  // After clamping, default can only mean 6: 0 gives one pip, 9 gives six.
  switch (clampDieValue(value)) {
    case 1:
      return one;
    case 2:
      return two;
    case 3:
      return three;
    case 4:
      return four;
    case 5:
      return five;
    default:
      return six;
  }
}

}  // namespace

// fromRgba keeps the alpha byte, which the plain QRgb constructor of QColor would drop.
QColor artColour(std::uint32_t argb) {
  return QColor::fromRgba(argb);
}

int clampDieValue(int value) noexcept {
  return std::clamp(value, 1, 6);
}

void paintArtBase(QPainter& painter, QSizeF size, const QColor& fill, const QColor& outline,
                  double radius) {
  const double s = shortSide(size);
  // Written as a negation so that a NaN side returns as well.
  if (!(s > 0)) return;
  // The outline straddles the plate's edge, so the inset must exceed half the pen. For a side of
  // 100 the inset is 2 and the pen reaches out 1.75, which stays inside the box.
  const double inset = 0.02 * s;
  const QRectF plate =
      QRectF(QPointF(0, 0), size).normalized().adjusted(inset, inset, -inset, -inset);
  QPainterPath path;
  path.addRoundedRect(plate, radius * s, radius * s);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, fill);
  painter.strokePath(path, QPen(outline, 0.035 * s));
  painter.restore();
}

void paintArtCardBack(QPainter& painter, QSizeF size, int skin) {
  const ArtPalette& palette = ArtPalette::of(skin);
  const double s = shortSide(size);
  if (!(s > 0)) return;
  paintArtBase(painter, size, artColour(palette.body), artColour(palette.edge));
  const QPointF c = centreOf(size);
  const double d = 0.24 * s;
  QPainterPath diamond(c + QPointF(0, -d));
  diamond.lineTo(c + QPointF(d, 0));
  diamond.lineTo(c + QPointF(0, d));
  diamond.lineTo(c + QPointF(-d, 0));
  diamond.closeSubpath();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(diamond, artColour(palette.accent));
  // The plate's own colour makes the disc look like a hole in the diamond.
  fillDisc(painter, c, 0.35 * d, artColour(palette.body));
  painter.restore();
}

void paintArtCardFace(QPainter& painter, QSizeF size, std::string_view icon, int skin) {
  const ArtPalette& palette = ArtPalette::of(skin);
  const double s = shortSide(size);
  if (!(s > 0)) return;
  paintArtBase(painter, size, artColour(palette.paper), artColour(palette.edge));
  const double side = 0.62 * s;
  painter.save();
  // paintArtIcon is given a side but no position, so the origin moves first. A 72 by 100 card has
  // a side of 44.64 and an offset of (13.68, 27.68).
  painter.translate((size.width() - side) / 2, (size.height() - side) / 2);
  paintArtIcon(painter, icon, artColour(palette.body), side);
  painter.restore();
}

// Needs no size check of its own, as paintArtBase is all it calls.
void paintArtTile(QPainter& painter, QSizeF size, int skin, bool highlighted) {
  const ArtPalette& palette = ArtPalette::of(skin);
  paintArtBase(painter, size, artColour(palette.body),
               artColour(highlighted ? palette.glow : palette.edge), 0.1);
}

void paintArtPad(QPainter& painter, QSizeF size, int skin, bool lit) {
  const ArtPalette& palette = ArtPalette::of(skin);
  const double s = shortSide(size);
  if (!(s > 0)) return;
  paintArtBase(painter, size, artColour(lit ? palette.glow : palette.body), artColour(palette.edge),
               0.22);
  QColor ring = artColour(palette.accent);
  // Halves whatever alpha the accent has, so a translucent accent gets fainter still.
  ring.setAlphaF(ring.alphaF() * 0.5);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ring, 0.04 * s));
  // Without this the caller's brush would fill the ring.
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centreOf(size), 0.3 * s, 0.3 * s);
  painter.restore();
}

void paintArtMark(QPainter& painter, QSizeF size, ArtMarkKind kind, int skin) {
  const ArtPalette& palette = ArtPalette::of(skin);
  const double s = shortSide(size);
  if (!(s > 0)) return;
  const double r = s / 2;
  const QPointF c = centreOf(size);
  const bool x = kind == ArtMarkKind::x;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Disc and glyph swap body and paper between the two kinds, so the glyph contrasts with its
  // disc.
  fillDisc(painter, c, 0.96 * r, artColour(x ? palette.body : palette.paper));
  painter.setBrush(Qt::NoBrush);
  // Half the pen, 0.04 r, added to the radius of 0.96 r ends exactly at the box's edge.
  painter.setPen(QPen(artColour(palette.edge), 0.08 * r));
  painter.drawEllipse(c, 0.96 * r, 0.96 * r);
  QPen glyph(artColour(x ? palette.paper : palette.body), 0.16 * r);
  glyph.setCapStyle(Qt::RoundCap);
  painter.setPen(glyph);
  if (x) {
    const double d = 0.42 * r;
    painter.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    painter.drawLine(c + QPointF(d, -d), c + QPointF(-d, d));
  } else {
    painter.drawEllipse(c, 0.46 * r, 0.46 * r);
  }
  painter.restore();
}

void paintArtDie(QPainter& painter, QSizeF size, int value, int skin) {
  const ArtPalette& palette = ArtPalette::of(skin);
  const double s = shortSide(size);
  if (!(s > 0)) return;
  paintArtBase(painter, size, artColour(palette.paper), artColour(palette.edge), 0.2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const Pip& pip : pipsFor(value)) {
    // Positions stretch with the box, but the radius follows the shorter side, so pips stay round
    // in an oblong box.
    fillDisc(painter, QPointF(pip.x * size.width(), pip.y * size.height()), 0.085 * s,
             artColour(kArtInk));
  }
  painter.restore();
}

void paintArtPlaceholder(QPainter& painter, QSizeF size, std::string_view artKey, int skin) {
  const ArtPalette& palette = ArtPalette::of(skin);
  const double s = shortSide(size);
  if (!(s > 0)) return;
  paintArtBase(painter, size, artColour(palette.body), artColour(palette.edge));
  const std::string label = placeholderLabel(artKey);
  if (label.empty()) return;
  const QRectF room = QRectF(QPointF(0, 0), size)
                          .normalized()
                          .adjusted(kPlaceholderMargin, kPlaceholderMargin, -kPlaceholderMargin,
                                    -kPlaceholderMargin);
  // The margin takes 8 off each dimension, so a box 8 wide keeps just its plate. This also keeps
  // the scale below positive.
  if (room.width() <= 0 || room.height() <= 0) return;
  QFont font;
  font.setPixelSize(kPlaceholderFontPx);
  const QString text = QString::fromStdString(label);
  // Measured for the device being painted on, so the widths match the text drawn there.
  const QFontMetricsF metrics(font, painter.device());
  const double textWidth = metrics.horizontalAdvance(text);
  const double textHeight = metrics.height();
  // Both are divisors in the scale.
  if (!(textWidth > 0) || !(textHeight > 0)) return;
  // Scaled down to fit, never up.
  const double scale = std::min({1.0, room.width() / textWidth, room.height() / textHeight});
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(artColour(palette.paper));
  // The origin goes to the centre before scaling, so the text box, laid out around zero, shrinks
  // in place. Text 120 wide in a room of 60 gets a scale of at most 0.5.
  painter.translate(room.center());
  painter.scale(scale, scale);
  painter.setLayoutDirection(Qt::LeftToRight);
  const QRectF box(-textWidth / 2, -textHeight / 2, textWidth, textHeight);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
}

}  // namespace qv::games_art

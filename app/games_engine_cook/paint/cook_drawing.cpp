/*
 * Paints chefs, hats, items, emotes and labels from shapes measured in multiples of r or z, so one
 * set of proportions serves every size. drawChefBody layers a body, a hat, a facing dot and a
 * label; drawItem decodes an item code and calls itself for whatever lies on a plate. The two
 * painter classes at the end only fit these into a box. Later shapes cover earlier ones, so the
 * order of calls is part of the picture. The only shared state read is the high-contrast flag in
 * CookArt.
 */
#include "games_engine_cook/paint/cook_drawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QSizeF>

#include <array>
#include <cmath>
#include <numbers>

#include "games_art/cook/cook_art.h"
#include "games_art/cook/cook_shapes.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/sim/cook_sim.h"

namespace qv::games::cook {

namespace {

namespace art = games_art;

constexpr QRgb kDark = 0xFF263238;

QColor rgba(QRgb c) {
  return QColor::fromRgba(c);
}

void disc(QPainter& p, QPointF c, double r, QRgb colour) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  p.fillPath(path, rgba(colour));
}

void ellipse(QPainter& p, QPointF c, double w, double h, QRgb colour) {
  QPainterPath path;
  path.addEllipse(c, w / 2, h / 2);
  p.fillPath(path, rgba(colour));
}

void rect(QPainter& p, QPointF c, double w, double h, QRgb colour) {
  QPainterPath path;
  path.addRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h));
  p.fillPath(path, rgba(colour));
}

void roundRect(QPainter& p, QPointF c, double w, double h, double radius, QRgb colour) {
  QPainterPath path;
  path.addRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), radius, radius);
  p.fillPath(path, rgba(colour));
}

// The half of an ellipse above its horizontal axis.
void upperHalf(QPainter& p, QPointF c, double w, double h, QRgb colour) {
  // Starting at the centre makes arcTo first draw a line to the right end of the axis, then sweep
  // 180 degrees over the top. Closing the path gives the flat lower edge.
  QPainterPath path(c);
  path.arcTo(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), 0, 180);
  path.closeSubpath();
  p.fillPath(path, rgba(colour));
}

void polygon(QPainter& p, QPointF a, std::initializer_list<QPointF> points, double r, QRgb colour) {
  QPolygonF poly;
  // Points are offsets from a in units of r with y down, so (0, -0.5) at r = 40 lies 20 px above
  // a.
  for (QPointF q : points) poly << a + q * r;
  QPainterPath path;
  path.addPolygon(poly);
  path.closeSubpath();
  p.fillPath(path, rgba(colour));
}

// An arc given as clockwise radians from +x with y down (Qt's are
// counter-clockwise degrees).
void arc(QPainter& p, QPointF c, double radius, double start, double sweep, const QPen& pen) {
  const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
  QPainterPath path;
  // arcMoveTo places the pen on the arc's start, without which a stray line would join it to the
  // path's origin. Negating both angles reverses the direction: a start of -1.2 radians becomes
  // about +69 degrees, up and to the right.
  path.arcMoveTo(box, -start * 180 / std::numbers::pi);
  path.arcTo(box, -start * 180 / std::numbers::pi, -sweep * 180 / std::numbers::pi);
  p.strokePath(path, pen);
}

const CookSkin& skin(int look) {
  const auto& skins = cookSkins();
  return skins[look >= 0 && look < kCookLooks ? look : 0];
}

void drawExtinguisher(QPainter& p, QPointF c, double z) {
  roundRect(p, c, 0.9 * z, 1.5 * z, 0.3 * z, 0xFFD32F2F);
  rect(p, c + QPointF(0, -0.85 * z), 0.5 * z, 0.3 * z, 0xFF424242);
  rect(p, c, 0.9 * z, 0.25 * z, 0xFFFFFFFF);
}

void drawComponent(QPainter& p, const CookPack& pack, QPointF c, int k, double z) {
  // The index is not checked here; drawItem calls this only when it is below the component count.
  const CookComponent& comp = pack.components[k];
  // A component whose base is not an ingredient of this pack draws nothing.
  if (comp.base < 0 || comp.base >= static_cast<int>(pack.ingredients.size())) return;
  const CookIngredient& base = pack.ingredients[comp.base];
  const QColor colour = rgba(base.color);
  // Kind 1 is three small pieces in a triangle, kind 2 a darkened whole with a check mark, and any
  // other kind the plain whole.
  if (comp.kind == 1) {
    const QBrush brush(colour);
    art::cookPiece(p, base.shape, c + QPointF(-0.45, 0.25) * z, brush, 0.38 * z);
    art::cookPiece(p, base.shape, c + QPointF(0.4, 0.3) * z, brush, 0.38 * z);
    art::cookPiece(p, base.shape, c + QPointF(0, -0.4) * z, brush, 0.38 * z);
  } else if (comp.kind == 2) {
    art::cookWhole(p, base.shape, c, art::cookShade(colour, 0.7), z);
    art::cookCheck(p, c + QPointF(0.45, 0.45) * z, 0.5 * z);
  } else {
    art::cookWhole(p, base.shape, c, colour, z);
  }
}

}  // namespace

QRgb lookBody(int look) noexcept {
  return skin(look).body;
}

QRgb lookAccent(int look) noexcept {
  return skin(look).hat;
}

void drawChefBody(QPainter& p, QPointF centre, int look, QPointF facing, const QString& label,
                  double r) {
  disc(p, centre, r, lookBody(look));
  drawHat(p, centre, look, r);
  // With a facing of length 1 the dot's centre is 0.6 r out and its far edge 0.82 r, still inside
  // the body. A zero facing leaves it in the middle.
  disc(p, centre + facing * 0.6 * r, 0.22 * r, 0xFFFFFFFF);
  if (!label.isEmpty()) drawLabel(p, label, centre + QPointF(0, 0.1 * r), 0xFFFFFFFF, 0.8 * r);
}

void drawHat(QPainter& p, QPointF body, int look, double r) {
  // The look is normalised before the switch. Otherwise an unknown look would take the colours of
  // look 0 but the star of the default case.
  const int style = look >= 0 && look < kCookLooks ? look : 0;
  const QRgb accent = lookAccent(style);
  // The hat's anchor is 0.78 r above the body's centre, and at() offsets from it in units of r:
  // at(0, -0.3) is 1.08 r above the centre.
  const QPointF a = body + QPointF(0, -0.78 * r);
  const auto at = [&](double x, double y) { return a + QPointF(x * r, y * r); };
  switch (style) {
    case 0:
      roundRect(p, a, 1.1 * r, 0.5 * r, 0.15 * r, accent);
      disc(p, at(-0.35, -0.3), 0.3 * r, accent);
      disc(p, at(0, -0.3), 0.3 * r, accent);
      disc(p, at(0.35, -0.3), 0.3 * r, accent);
      break;
    case 1: {
      upperHalf(p, at(0, 0.15), 1.5 * r, 1.2 * r, accent);
      QPainterPath visor;
      // The visor runs from 0.2 r left of the anchor to 0.8 r right of it, so it always points
      // right, whichever way the chef faces.
      visor.addRect(QRectF(a.x() - 0.2 * r, a.y() + 0.1 * r, 1.0 * r, 0.15 * r));
      p.fillPath(visor, rgba(kDark));
      break;
    }
    case 2:
      rect(p, at(0, 0.1), 1.5 * r, 0.3 * r, accent);
      disc(p, at(0.8, 0.1), 0.18 * r, accent);
      break;
    case 3:
      rect(p, at(0, -0.1), 0.9 * r, 0.8 * r, accent);
      disc(p, at(0, -0.65), 0.5 * r, accent);
      break;
    case 4:
      ellipse(p, at(0.1, 0), 1.7 * r, 0.6 * r, accent);
      disc(p, at(0.1, -0.32), 0.1 * r, kDark);
      break;
    case 5:
      polygon(p, a,
              {{-0.6, 0.25},
               {-0.6, -0.4},
               {-0.3, -0.05},
               {0, -0.5},
               {0.3, -0.05},
               {0.6, -0.4},
               {0.6, 0.25}},
              r, accent);
      break;
    case 6:
      rect(p, at(0, 0.2), 1.6 * r, 0.22 * r, accent);
      rect(p, at(0, 0.2), 0.3 * r, 0.22 * r, kDark);
      break;
    case 7:
      ellipse(p, at(0, 0.05), 1.5 * r, 0.7 * r, accent);
      // The band reuses the body colour so that it stands out from the accent-coloured hat around
      // it.
      rect(p, at(0, 0.2), 1.4 * r, 0.14 * r, lookBody(style));
      break;
    case 8:
      ellipse(p, at(0, 0.2), 2.2 * r, 0.45 * r, accent);
      upperHalf(p, at(0, 0.15), 1.0 * r, 0.9 * r, accent);
      break;
    case 9:
      polygon(p, a, {{-0.45, 0.25}, {0, -0.8}, {0.45, 0.25}}, r, accent);
      disc(p, at(0, -0.85), 0.12 * r, 0xFFFFFFFF);
      break;
    case 10:
      upperHalf(p, at(0, 0.25), 1.6 * r, 1.3 * r, accent);
      rect(p, at(0, 0.28), 1.8 * r, 0.15 * r, kDark);
      break;
    // After normalising, only look 11 reaches this case.
    default:
      p.fillPath(art::cookStar(at(0, -0.1), 0.65 * r), rgba(accent));
      break;
  }
}

void drawItem(QPainter& p, const CookPack& pack, QPointF c, int code, double z, bool top) {
  // The whole code is compared before its low byte is split off, and before the backing is
  // painted, so an empty slot leaves no mark at all.
  if (code == kNoItem) return;
  // Plate contents are drawn with top false, so a plate gets a single backing below everything on
  // it.
  if (top && art::CookArt::highContrast) art::CookArt::paintItemBacking(p, c, z);
  // The low byte says what the item is; for a plate, bits 8 to 23 say what is on it.
  const int low = code & 0xff;
  switch (low) {
    case kPlate: {
      art::cookPlateDisc(p, c, z);
      // Sixteen entries are enough because each of the 16 bits adds at most one component.
      std::array<int, 16> on{};
      int n = 0;
      for (int bit = 0; bit < 16; ++bit) {
        if (((code >> (8 + bit)) & 1) == 0) continue;
        // The first component with this plateBit wins. A bit that matches none adds nothing to n,
        // so the layout is chosen by what can be drawn and leaves no gap.
        for (std::size_t k = 0; k < pack.components.size(); ++k) {
          if (pack.components[k].plateBit == bit) {
            on[n++] = static_cast<int>(k);
            break;
          }
        }
      }
      for (int j = 0; j < n; ++j) {
        if (n == 1) {
          drawItem(p, pack, c, on[j], 0.6 * z, false);
        } else if (n == 2) {
          drawItem(p, pack, c + QPointF((j - 0.5) * 0.8 * z, 0), on[j], 0.42 * z, false);
        } else {
          // Two columns, filled row by row with integer division. With z = 100, item 1 lands at
          // (40, -40) and item 4 at (-40, 120), starting a third row.
          const QPointF at((j % 2 - 0.5) * 0.8 * z, (j / 2 - 0.5) * 0.8 * z);
          drawItem(p, pack, c + at, on[j], 0.36 * z, false);
        }
      }
      return;
    }
    case kDirtyPlate:
      art::cookPlateDisc(p, c, z, true);
      return;
    case kExtinguisher:
      drawExtinguisher(p, c, z);
      return;
    case kBurnt:
      disc(p, c, 0.8 * z, 0xFF3E3E3E);
      p.fillPath(art::cookFlame(c, z), rgba(0xFFFF7043));
      return;
    default:
      // A low byte that is neither a special code nor a component index draws nothing.
      if (low < static_cast<int>(pack.components.size())) drawComponent(p, pack, c, low, z);
      return;
  }
}

void drawEmote(QPainter& p, QPointF chef, int emote, double r) {
  // The bubble is 1.4 r high, so its lower edge is 1.8 r above the chef's centre, clear of the
  // body.
  const QPointF b = chef + QPointF(0, -2.5 * r);
  roundRect(p, b, 1.7 * r, 1.4 * r, 0.4 * r, 0xF2FFFFFF);
  const QRgb dark = 0xFF37474F;
  const QRgb orange = 0xFFFFB74D;
  if (emote == 1) {
    disc(p, b + QPointF(0, 0.1 * r), 0.22 * r, orange);
    QPen pen(rgba(dark), 0.08 * r);
    pen.setCapStyle(Qt::FlatCap);
    for (double radius : {0.35, 0.45, 0.55}) {
      arc(p, b + QPointF(0.1 * r, -0.1 * r), radius * r, -1.2, 0.9, pen);
    }
  } else if (emote == 2) {
    QPen pen(rgba(dark), 0.14 * r, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath path;
    path.moveTo(b + QPointF(-0.5 * r, 0));
    path.lineTo(b + QPointF(0.45 * r, 0));
    // Each stroke of the arrow is its own subpath, so the pen returns to the tip before each barb.
    path.moveTo(b + QPointF(0.45 * r, 0));
    path.lineTo(b + QPointF(0.15 * r, -0.3 * r));
    path.moveTo(b + QPointF(0.45 * r, 0));
    path.lineTo(b + QPointF(0.15 * r, 0.3 * r));
    p.strokePath(path, pen);
  } else {
    roundRect(p, b + QPointF(-0.2 * r, 0.15 * r), 0.35 * r, 0.55 * r, 0.08 * r, orange);
    roundRect(p, b + QPointF(0.15 * r, 0.1 * r), 0.55 * r, 0.5 * r, 0.14 * r, orange);
    roundRect(p, b + QPointF(0.12 * r, -0.3 * r), 0.2 * r, 0.4 * r, 0.1 * r, orange);
  }
}

void drawLabel(QPainter& p, const QString& text, QPointF centre, QRgb colour, double size) {
  if (text.isEmpty() || !(size > 0)) return;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setWeight(QFont::Bold);
  // QFont needs a pixel size above zero, so a size such as 0.3, which rounds to 0, is raised to 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  const QFontMetricsF metrics(font);
  const double width = metrics.horizontalAdvance(text);
  // drawText takes the baseline, not the middle. With ascent 12 and descent 4 the baseline is 4
  // below the centre, and the text spans 8 either side of it.
  const double baseline = centre.y() + (metrics.ascent() - metrics.descent()) / 2;
  // Font, pen and layout direction are changed below, so the caller's own are saved and put back.
  p.save();
  p.setFont(font);
  p.setPen(rgba(colour));
  p.setLayoutDirection(Qt::LeftToRight);
  p.drawText(QPointF(centre.x() - width / 2, baseline), text);
  p.restore();
}

void ChefPreviewPainter::paint(QPainter& p, const QSizeF& size) const {
  // A box of 100 by 80 gives r = 24, which leaves room above the body for the hat.
  const double r = 0.3 * std::min(size.width(), size.height());
  if (!(r > 0)) return;
  drawChefBody(p, QPointF(size.width() / 2, size.height() / 2), look_, QPointF(0, 0), QString(), r);
}

void ItemIconPainter::paint(QPainter& p, const QSizeF& size) const {
  const double z = 0.5 * std::min(size.width(), size.height());
  if (!(z > 0)) return;
  drawItem(p, *pack_, QPointF(size.width() / 2, size.height() / 2), code_, z);
}

}  // namespace qv::games::cook

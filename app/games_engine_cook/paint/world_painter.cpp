/*
 * Turns the state of one simulation into a picture, layer by layer from the floor up. paint()
 * first asks the camera for a translation and a cell size and keeps them in tx_, ty_ and s_, which
 * the helpers read, so these have to be set before any helper runs. The helpers draw in level
 * coordinates, cell units times s_, because the painter is already translated. Chef positions
 * arrive in 1/256 cell and pass through pos(), where hooks may replace them. What is painted later
 * covers what came before, so the order of calls in paint() is the order of depth.
 */
#include "games_engine_cook/paint/world_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_art/cook/cook_art.h"
#include "games_art/cook/cook_shapes.h"
#include "games_engine_cook/controls/cook_settings.h"
#include "games_engine_cook/paint/cook_drawing.h"

namespace qv::games::cook {

namespace {

namespace art = games_art;

// fromRgba keeps the alpha byte; the plain QColor(QRgb) constructor would make each translucent
// colour here opaque.
QColor colourOf(QRgb c) {
  return QColor::fromRgba(c);
}

void fillDisc(QPainter& p, QPointF c, double r, QRgb colour) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  p.fillPath(path, colourOf(colour));
}

// The stroke is centred on the circle, so it covers r - stroke / 2 to r + stroke / 2.
void strokeRing(QPainter& p, QPointF c, double r, double stroke, QRgb colour) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  p.strokePath(path, QPen(colourOf(colour), stroke));
}

void fillBox(QPainter& p, const QRectF& r, QRgb colour) {
  QPainterPath path;
  path.addRect(r);
  p.fillPath(path, colourOf(colour));
}

QString countText(int n) {
  return QString::number(n);
}

// A zero vector stays zero instead of being divided by zero. chef() depends on this for a chef
// with no velocity or no facing.
QPointF unitVec(double x, double y) {
  const double len = std::hypot(x, y);
  return len > 0 ? QPointF(x / len, y / len) : QPointF(0, 0);
}

}  // namespace

// The kind is used as an index, so the order of the keys has to follow the numbering of the tile
// kinds. A new kind needs its key at the same position.
const char* CookWorldPainter::artKey(int kind) noexcept {
  static constexpr const char* kKeys[kTileKinds] = {
      "floor", "wall",     "counter", "board", "stove",  "grill", "pot",
      "oven",  "fryer",    "bowl",    "sink",  "plates", "dirty", "window",
      "trash", "assembly", "mount",   "crate", "hatch",  "table"};
  return kind >= 0 && kind < kTileKinds ? kKeys[kind] : "counter";
}

// The simulation and the camera are kept by reference and must outlive the painter.
CookWorldPainter::CookWorldPainter(const CookSim& sim, int ownChef, CookCamera& camera,
                                   ChefScreenFn onChef, LookFn look, Hooks hooks)
    : sim_(sim),
      own_(ownChef),
      camera_(camera),
      onChef_(std::move(onChef)),
      look_(std::move(look)),
      hooks_(std::move(hooks)) {}

// chefPos wins over chefOf, and both win over the simulation. chefPos returns doubles, so a hook
// can give positions between two whole 1/256 steps.
std::array<double, 2> CookWorldPainter::pos(int chef) const {
  if (hooks_.chefPos) return hooks_.chefPos(chef);
  if (hooks_.chefOf) {
    const CookChef c = hooks_.chefOf(chef);
    return {static_cast<double>(c.x), static_cast<double>(c.y)};
  }
  const CookChef& c = sim_.chefs[chef];
  return {static_cast<double>(c.x), static_cast<double>(c.y)};
}

// With a width of 20, cell 52 is column 12 of row 2, and its centre is (12.5 * s_, 2.5 * s_)
// before the translation.
QPointF CookWorldPainter::centre(int cell) const noexcept {
  const int w = sim_.level().width;
  return {(cell % w + 0.5) * s_, (cell / w + 0.5) * s_};
}

QRectF CookWorldPainter::cellRect(int cell) const noexcept {
  const int w = sim_.level().width;
  return {(cell % w) * s_, (cell / w) * s_, s_, s_};
}

void CookWorldPainter::paint(QPainter& p, const QSizeF& size) {
  const CookLevel& level = sim_.level();
  const int W = level.width, H = level.height;
  // An empty level has nothing to draw and would make the cell arithmetic divide by a width of 0.
  // The offset and cell size of the frame before stay as they were.
  if (W < 1 || H < 1) return;
  const auto p0 = pos(0), p1 = pos(1);
  // The camera gets the same hooked positions that the chefs are drawn at, here in whole cells, so
  // the view follows what the player sees.
  const CookCamera::Frame f = camera_.frame(size.width(), size.height(), level, p0[0] / 256,
                                            p0[1] / 256, p1[0] / 256, p1[1] / 256);
  tx_ = f.tx;
  ty_ = f.ty;
  s_ = f.cell;
  // Written as a negation so that NaN is refused along with zero and negative sizes; the culling
  // below divides by s_.
  if (!(s_ > 0)) return;

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The clip is set before the translation because it is given in view coordinates.
  p.setClipRect(QRectF(0, 0, size.width(), size.height()));
  p.translate(tx_, ty_);

  const art::CookArtTheme& theme = art::CookArt::theme(level.group());
  // Visible range, clamped to the level. With s_ = 40, tx_ = -100 and a view 400 wide, the first
  // column is floor(2.5) = 2 and the last is floor(12.5) = 12. A positive tx_, where the level
  // starts inside the view, gives a negative column that is raised to 0.
  const int c0 = std::max(0, static_cast<int>(std::floor(-tx_ / s_)));
  const int c1 = std::min(W - 1, static_cast<int>(std::floor((size.width() - tx_) / s_)));
  const int r0 = std::max(0, static_cast<int>(std::floor(-ty_ / s_)));
  const int r1 = std::min(H - 1, static_cast<int>(std::floor((size.height() - ty_) / s_)));
  for (int row = r0; row <= r1; ++row) {
    for (int col = c0; col <= c1; ++col) tile(p, col, row, theme);
  }

  const int target = hooks_.targetOf ? hooks_.targetOf(own_) : sim_.targetCell(own_);
  // A hook may return any number, so the range is checked before the cell is turned into a
  // rectangle.
  if (target >= 0 && target < W * H && !sim_.finished) {
    const double inset = 0.04 * s_;
    const QRectF r = cellRect(target).adjusted(inset, inset, -inset, -inset);
    const bool big = CookSettings::bigHighlight();
    if (big) fillBox(p, r, 0x33FFEE58);
    QPainterPath path;
    path.addRect(r);
    p.strokePath(path, QPen(colourOf(0xFFFFEE58), (big ? 0.14 : 0.07) * s_));
  }

  if (hooks_.pending) {
    // Both an unset hook and an empty result mean that there is no ring.
    if (const std::optional<Pending> mark = hooks_.pending();
        mark && mark->cell >= 0 && mark->cell < W * H) {
      const QPointF c = centre(mark->cell);
      strokeRing(p, c, 0.36 * s_, 0.05 * s_, 0xCCFFFFFF);
      if (mark->item != kNoItem) {
        // The opacity is set inside its own save and restore, or the flights and chefs drawn later
        // would be faded too.
        p.save();
        p.setOpacity(0.4);
        drawItem(p, pack(), c, mark->item, 0.3 * s_);
        p.restore();
      }
    }
  }

  flights(p);

  for (const CookEvent& e : sim_.events()) {
    // For events of kind 5 the value is the cell of the pop. It lasts for ages 0 to 13, so the
    // progress passed on runs from 0 to 13/14. Events stamped later than the current tick have a
    // negative age and are skipped.
    const int age = sim_.currentTick() - e.tick;
    if (e.kind != 5 || age < 0 || age > 13 || e.value < 0 || e.value >= W * H) continue;
    art::CookArt::paintServePop(p, centre(e.value), s_, age / 14.0);
  }

  // Where the two overlap, chef 1 covers chef 0.
  chef(p, 0);
  chef(p, 1);
  if (sim_.gusting()) wind(p);
  p.restore();
}

void CookWorldPainter::tile(QPainter& p, int col, int row, const art::CookArtTheme& theme) {
  const CookLevel& level = sim_.level();
  const int cell = col + row * level.width;
  const int k = sim_.tileAt(cell);
  const QPointF c = centre(cell);
  // Tiles land on whole device pixels: a tile copied 1:1 from the art's
  // cache is many times cheaper than one resampled by a fraction of a
  // pixel, and neighbours still meet without a seam.
  const double x0 = std::round(tx_ + col * s_), x1 = std::round(tx_ + (col + 1) * s_);
  const double y0 = std::round(ty_ + row * s_), y1 = std::round(ty_ + (row + 1) * s_);
  // The painter adds tx_ and ty_ again, so they are taken off here to end up on the rounded
  // pixels.
  const QRectF snapped(x0 - tx_, y0 - ty_, x1 - x0, y1 - y0);
  art::CookArt::paintTile(p, artKey(k), snapped, theme, (col + row) % 2 == 1);
  switch (k) {
    case kFloor:
      floorHazards(p, cell);
      break;
    case kReturn: {
      const int n = sim_.slotOf(cell, 0);
      // At most three plates are drawn, each 0.08 cells higher than the one before, while the
      // label gives the full count.
      for (int i = 0; i < std::clamp(n, 0, 3); ++i) {
        art::cookPlateDisc(p, c + QPointF(0, (1 - i) * 0.08 * s_), 0.28 * s_, true);
      }
      drawLabel(p, countText(n), c + QPointF(0.34 * s_, 0.34 * s_), 0xFFFFFFFF, 0.28 * s_);
      break;
    }
    case kPlates: {
      const int n = sim_.slotOf(cell, 0);
      // 99 marks an endless rack: it shows three plates and no number.
      const int shown = n == 99 ? 3 : std::clamp(n, 0, 3);
      for (int i = 0; i < shown; ++i) {
        drawItem(p, pack(), c + QPointF(0, (1 - i) * 0.08 * s_), kPlate, 0.3 * s_);
      }
      if (n != 99)
        drawLabel(p, countText(n), c + QPointF(0.34 * s_, 0.34 * s_), 0xDE000000, 0.28 * s_);
      break;
    }
    case kCrate:
      drawItem(p, pack(), c, level.crates[cell], 0.3 * s_);
      break;
    case kTable: {
      // At least 1, because a level without a turning table may carry 0 and the next line divides
      // by it.
      const int turn = std::max(1, level.hazards.tableTurnTicks);
      const int q = sim_.currentTick() / turn;
      static constexpr double kSides[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
      for (int i = 0; i < 4; ++i) {
        const int item = sim_.slotOf(cell, i);
        if (item == kNoItem) continue;
        // Each turn moves the items one side on, clockwise on screen. The item in slot 0 is at the
        // top for q = 0, on the right for q = 1, then at the bottom and on the left.
        const auto& side = kSides[(q + i) % 4];
        const QPointF at = c + QPointF(side[0], side[1]) * 0.27 * s_;
        fillDisc(p, at, 0.14 * s_, 0x33000000);
        drawItem(p, pack(), at, item, 0.17 * s_);
      }
      // Returns rather than breaks, so a table skips contents(), which would draw its slots a
      // second time in a row.
      return;
    }
    default:
      break;
  }
  if (sim_.hasStationAt(cell)) contents(p, cell, k);
}

// Each per-cell list is checked for its length first, as a list shorter than the grid means that
// the remaining cells have no such hazard. In railOf and tideOf a negative entry also means none.
void CookWorldPainter::floorHazards(QPainter& p, int cell) {
  const CookLevel& level = sim_.level();
  const CookHazards& hz = level.hazards;
  const QRectF rect = cellRect(cell);
  const QPointF c = centre(cell);
  if (cell < static_cast<int>(hz.railOf.size()) && hz.railOf[cell] >= 0) {
    const CookRail& rail = hz.rails[hz.railOf[cell]];
    // The first two cells decide the direction for the whole rail: the same row means horizontal.
    // A rail of fewer than two cells counts as horizontal.
    const bool horizontal =
        rail.cells.size() < 2 || rail.cells[0] / level.width == rail.cells[1] / level.width;
    const QPen pen(colourOf(0x99424242), 0.07 * s_);
    QPainterPath track;
    if (horizontal) {
      track.moveTo(rect.left(), c.y());
      track.lineTo(rect.right(), c.y());
      track.moveTo(c.x(), c.y() - 0.12 * s_);
      track.lineTo(c.x(), c.y() + 0.12 * s_);
    } else {
      track.moveTo(c.x(), rect.top());
      track.lineTo(c.x(), rect.bottom());
      track.moveTo(c.x() - 0.12 * s_, c.y());
      track.lineTo(c.x() + 0.12 * s_, c.y());
    }
    p.strokePath(track, pen);
  }
  if (cell < static_cast<int>(hz.beltSpeed.size()) && hz.beltSpeed[cell] != 0) {
    double dx = hz.beltDx[cell], dy = hz.beltDy[cell];
    // A belt turns round when the simulation is in its reversed state and this cell is marked as
    // reversible; other belts keep their direction.
    if (sim_.beltsReversed() && hz.beltReverse[cell]) {
      dx = -dx;
      dy = -dy;
    }
    // The fraction of a cell the belt has moved on. Speed 16 at tick 20 gives 320 / 256 = 1.25, so
    // the phase is 0.25.
    const double phase =
        std::fmod(hz.beltSpeed[cell] * static_cast<double>(sim_.currentTick()) / 256, 1.0);
    art::CookArt::paintConveyor(p, rect, dx, dy, phase);
  }
  if (cell < static_cast<int>(hz.slippery.size()) && hz.slippery[cell]) {
    art::CookArt::paintSlip(p, rect);
  }
  if (cell < static_cast<int>(hz.tideOf.size()) && hz.tideOf[cell] >= 0) {
    const CookTide& tide = hz.tides[hz.tideOf[cell]];
    const int T = std::max(1, tide.periodTicks), F = tide.floodTicks;
    const int t = sim_.currentTick() % T;
    // The flood takes the last F ticks of each period and the warning starts less than 90 ticks
    // before it. With T = 600 and F = 150, the warning runs from tick 361 and the flood from 450
    // to 599; the warning stays true during the flood.
    const bool flooded = t >= T - F;
    const bool warning = flooded || T - F - t < 90;
    art::CookArt::paintTide(p, rect, tide.deep, flooded, warning);
  }
}

// Draws what a station holds, then its meter, live art and badges, and last the two overlays,
// which are meant to cover the rest. The aux value is a small state number in its low three bits
// plus the flags 8 and 16; a negative value means none of these. For example, 10 is state 2 with
// flag 8 set.
void CookWorldPainter::contents(QPainter& p, int cell, int k) {
  const QRectF rect = cellRect(cell);
  const QPointF c = centre(cell);
  const int a = sim_.auxOf(cell);
  // Relies on the cooking stations being numbered without a gap from kStove to kFryer.
  const bool cookStation = k >= kStove && k <= kFryer;
  if (k == kSink) {
    // The slots of a sink are counts, dirty in 0 and clean in 1, so they must not reach the item
    // drawing below. The same holds for plate racks and returns, which tile() has already drawn.
    const int dirty = sim_.slotOf(cell, 0), clean = sim_.slotOf(cell, 1);
    if (dirty > 0) {
      art::cookPlateDisc(p, c - QPointF(0.2 * s_, 0), 0.2 * s_, true);
      drawLabel(p, countText(dirty), c + QPointF(-0.2 * s_, 0.3 * s_), 0xDE000000, 0.24 * s_);
    }
    if (clean >= 1) {
      art::cookPlateDisc(p, c + QPointF(0.2 * s_, 0), 0.2 * s_);
      drawLabel(p, countText(clean), c + QPointF(0.2 * s_, 0.3 * s_), 0xDE000000, 0.24 * s_);
    }
  } else if (k != kPlates && k != kReturn) {
    // Filled slots are packed to the front, so an empty slot between two items leaves no hole in
    // the row.
    std::array<int, 3> items{};
    int n = 0;
    for (int slot = 0; slot < 3; ++slot) {
      const int item = sim_.slotOf(cell, slot);
      if (item != kNoItem) items[n++] = item;
    }
    if (n > 0 && cookStation) fillDisc(p, c, 0.34 * s_, 0xFF222428);
    if (n == 1) {
      drawItem(p, pack(), c, items[0], 0.3 * s_);
    } else {
      // The row is centred on the cell: two items sit at -0.15 and +0.15 cells, three at -0.3, 0
      // and +0.3.
      for (int i = 0; i < n; ++i) {
        drawItem(p, pack(), c + QPointF((i - (n - 1) / 2.0) * 0.3 * s_, 0), items[i], 0.16 * s_);
      }
    }
  }
  const std::optional<CookSim::Meter> meter = sim_.meter(cell);
  if (meter) {
    static constexpr QRgb kColours[4] = {0xFF66BB6A, 0xFFFFCA28, 0xFFEF5350, 0xFF42A5F5};
    const QRectF bar(rect.left() + 0.1 * s_, rect.top() + 0.04 * s_, 0.8 * s_, 0.12 * s_);
    fillBox(p, bar, 0x8A000000);
    // Clamped so that the fill cannot leave its dark frame. At 0 the frame is still drawn, but
    // empty.
    const double fraction = std::clamp(meter->fraction, 0.0, 1.0);
    if (fraction > 0) {
      fillBox(p, QRectF(bar.left(), bar.top(), bar.width() * fraction, bar.height()),
              kColours[std::clamp(meter->kind, 0, 3)]);
    }
  }
  art::CookArt::paintLive(p, artKey(k), rect, meter && meter->kind != 2);
  if (cookStation && a >= 0) {
    const QPointF badge(rect.right() - 0.2 * s_, rect.top() + 0.28 * s_);
    if ((a & 7) == 2) art::cookBadge(p, badge, false, 0.17 * s_);
    if ((a & 7) == 3) art::cookBadge(p, badge, true, 0.17 * s_);
  }
  if (a >= 0 && (a & 16)) {
    fillBox(p, rect, 0x88000000);
    const double in = 0.2 * s_;
    QPainterPath cross;
    cross.moveTo(rect.left() + in, rect.top() + in);
    cross.lineTo(rect.right() - in, rect.bottom() - in);
    cross.moveTo(rect.right() - in, rect.top() + in);
    cross.lineTo(rect.left() + in, rect.bottom() - in);
    p.strokePath(cross, QPen(colourOf(0xCCFFFFFF), 0.06 * s_));
  }
  if (a >= 0 && (a & 8)) {
    fillBox(p, rect, 0x66FF6D00);
    p.fillPath(art::cookFlame(c + QPointF(0, 0.05 * s_), 0.7 * s_), colourOf(0xFFFF5722));
    p.fillPath(art::cookFlame(c + QPointF(-0.2 * s_, 0.15 * s_), 0.4 * s_), colourOf(0xFFFF9800));
    p.fillPath(art::cookFlame(c + QPointF(0.2 * s_, 0.15 * s_), 0.4 * s_), colourOf(0xFFFFEB3B));
  }
}

// The path starts at the thrower's current position, so it shifts if the thrower walks on. When
// the target is not valid for its kind, the end equals the start and the item rises and falls in
// place.
void CookWorldPainter::flights(QPainter& p) {
  const int cells = sim_.level().width * sim_.level().height;
  for (int i = 0; i < 2; ++i) {
    const int kind = sim_.flightKind[i];
    if (kind == 0) continue;
    const auto from = pos(i);
    const QPointF start(from[0] / 256 * s_, from[1] / 256 * s_);
    QPointF end = start;
    const int target = sim_.flightTarget[i];
    if (kind == 1 && target >= 0 && target < cells) {
      end = centre(target);
    } else if (kind == 2 && (target == 0 || target == 1)) {
      const auto to = pos(target);
      end = QPointF(to[0] / 256 * s_, to[1] / 256 * s_);
    }
    // The ticks count down from 12, so 3 left means b = 0.75. The shadow moves in a straight line
    // while the item is lifted by a half sine of up to 0.6 cells, about 0.42 at that point.
    const double b = 1 - std::clamp(sim_.flightTicks[i] / 12.0, 0.0, 1.0);
    const QPointF at = start + (end - start) * b;
    fillDisc(p, at, 0.12 * s_, 0x44000000);
    drawItem(p, pack(), at - QPointF(0, std::sin(b * std::numbers::pi) * 0.6 * s_),
             sim_.flightItem[i], 0.26 * s_);
  }
}

// A is the simulation's chef and D the one to show, which differ when a chefOf hook is set.
// Movement, facing, held item and busy state come from D; the emote comes from A.
void CookWorldPainter::chef(QPainter& p, int i) {
  const CookChef& A = sim_.chefs[i];
  const CookChef D = hooks_.chefOf ? hooks_.chefOf(i) : A;
  const auto at = pos(i);
  const QPointF P(at[0] / 256 * s_, at[1] / 256 * s_);
  const double r = 0.35 * s_;
  int look = look_ ? look_(i) : 0;
  if (look < 0 || look >= kCookLooks) look = 0;

  // Either version may start the trail, so it shows as soon as one of them dashes. Three discs lie
  // behind the chef at 0.7, 1.4 and 2.1 r, shrinking to 0.85, 0.70 and 0.55 r and fading from 0.27
  // to 0.11 alpha.
  if (A.dashTicks > 0 || D.dashTicks > 0) {
    const QPointF v = unitVec(D.vx, D.vy);
    QColor body = colourOf(lookBody(look));
    for (int j = 1; j <= 3; ++j) {
      body.setAlphaF(static_cast<float>(0.35 - 0.08 * j));
      QPainterPath path;
      const double radius = (1 - 0.15 * j) * r;
      path.addEllipse(P - v * (0.7 * r * j), radius, radius);
      p.fillPath(path, body);
    }
  }
  // Drawn before the feet and body so that the ring stays beneath them.
  if (i == own_) strokeRing(p, P, 1.25 * r, 0.06 * s_, 0xFFFFFFFF);
  const QPointF facing = unitVec(D.fx, D.fy);
  // P is in level coordinates; adding the translation gives the listener view coordinates.
  if (onChef_) onChef_(i, P + QPointF(tx_, ty_));
  art::CookArt::paintChefFeet(p, P, facing, r, std::hypot(D.vx, D.vy) / 38.0);
  drawChefBody(p, P, look, facing, i == 0 ? QStringLiteral("1") : QStringLiteral("2"), r);
  if (D.held != kNoItem) {
    drawItem(p, pack(), P + facing * 1.15 * r + QPointF(0, -0.2 * r), D.held, 0.7 * r);
  }
  if (D.busy) {
    // The low byte of an item names its kind, so the higher bits have to be masked off before
    // comparing.
    if ((D.held & 0xff) == kExtinguisher) {
      // A chef without a facing sprays downwards, as y grows towards the bottom.
      const double angle = (facing.x() == 0 && facing.y() == 0)
                               ? std::numbers::pi / 2
                               : std::atan2(facing.y(), facing.x());
      const QPen pen(colourOf(0xCCFFFFFF), 0.04 * s_);
      for (int j = 1; j <= 3; ++j) {
        const double half = (0.45 * j + 1.2) * r;
        const QRectF box(P.x() - half, P.y() - half, 2 * half, 2 * half);
        const double start = angle - 0.5;
        QPainterPath path;
        // Qt measures arc angles in degrees, counter-clockwise, while atan2 with y pointing down
        // runs clockwise, hence the minus signs. Each arc covers one radian centred on the facing,
        // at 1.65, 2.1 and 2.55 r.
        path.arcMoveTo(box, -start * 180 / std::numbers::pi);
        path.arcTo(box, -start * 180 / std::numbers::pi, -1.0 * 180 / std::numbers::pi);
        p.strokePath(path, pen);
      }
    } else {
      strokeRing(p, P, 1.5 * r, 0.03 * s_, 0x88FFFFFF);
    }
  }
  if (A.emote != 0 && A.emoteTicks > 0) drawEmote(p, P, A.emote, r);
}

void CookWorldPainter::wind(QPainter& p) {
  const CookLevel& level = sim_.level();
  if (!level.hazards.wind) return;
  const double dx = level.hazards.wind->dx, dy = level.hazards.wind->dy;
  const double sign = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
  // The streaks drift with the sign of the horizontal wind over a cycle of 30 ticks. A purely
  // vertical wind has sign 0, so they stand still.
  const double phase = (sim_.currentTick() % 30) / 30.0 * sign * 0.6;
  QPen pen(colourOf(0x66FFFFFF), 0.05 * s_);
  pen.setCapStyle(Qt::RoundCap);
  QPainterPath streaks;
  for (int j = 0; j < 9; ++j) {
    // The products modulo 100 scatter the nine streaks in a fixed pattern without random numbers:
    // j = 1 gives (0.53, 0.37) and j = 2 gives (0.06, 0.74).
    double x = (j * 53 % 100) / 100.0 + phase;
    // Subtracting the floor wraps both ways: 0.06 with a phase of -0.3 is -0.24 and becomes 0.76.
    x -= std::floor(x);
    const double y = (j * 37 % 100) / 100.0;
    const QPointF from(x * level.width * s_, y * level.height * s_);
    streaks.moveTo(from);
    streaks.lineTo(from + QPointF(dx, dy) * 1.4 * s_);
  }
  p.strokePath(streaks, pen);
}

}  // namespace qv::games::cook

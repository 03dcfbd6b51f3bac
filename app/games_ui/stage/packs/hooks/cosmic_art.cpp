/*
 * Draws the cosmic look: star trails, hit particles, card art, bursts and a backdrop of soft
 * washes, twinkling stars and two tilted orbits. The pack's methods unpack the argument structs
 * they get and hand them to CosmicArt, which computes each picture from its arguments alone, so
 * the caller's ages and progress values drive the motion. The backdrop instead takes its time and
 * strength from the ambient frame, and keeps per-thread pictures of its star discs and orbit lines
 * between paints.
 */
#include "games_ui/stage/packs/hooks/cosmic_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
// The most stars CosmicArt::starCount gives.
constexpr int kMaxStars = 110;

double clamp01(double x) noexcept {
  return std::clamp(x, 0.0, 1.0);
}

// Takes radians. With y growing downward, larger angles turn clockwise on an unflipped canvas.
QPointF unit(double angle) noexcept {
  return {std::cos(angle), std::sin(angle)};
}

// (d − 1)³ + 1 of a clamped d.
double outCubic01(double d) noexcept {
  return lgOutCubic(d);
}

}  // namespace

void CosmicArt::trail(QPainter& canvas, QPointF from, QPointF to, int index, Argb roleColour,
                      const PackPalette& palette, double along, double pieceSize) {
  // A piece of 48 gives a scale of 1, so the line grows from 0.8 to 3.2 as `along` goes from 0 to
  // 1. The scale stops at 0.7 for pieces under 33.6 and at 1.6 above 76.8.
  const double width = (2.4 * along + 0.8) * std::clamp(pieceSize / 48, 0.7, 1.6);
  lg::pen(canvas, lerpArgb(palette.primary, roleColour, along), 0.6 * along + 0.1, width);
  canvas.drawLine(from, to);
  if (index % 3 == 0) lg::disc(canvas, to, 1.3 * along + 0.4, kWhite, 0.5 * along);
}

void CosmicArt::particle(QPainter& canvas, QPointF centre, const Argb* colours, int i, double angle,
                         double fade, double plateSize, double travel, double t) {
  // Four flight times, 0.7, 0.8, 0.9 and 1.0 s, taken in turn by index, keep neighbouring
  // particles from stopping together.
  const double g = clamp01(t / (0.7 + 0.1 * (i % 4)));
  const QPointF u = unit(angle);
  // Starts off the plate's centre and slows as it goes: a plate of 100 with a travel of 200 runs
  // from 75 out to 165.
  const QPointF p = centre + u * (0.75 * plateSize + 0.45 * travel * lgOutCubic(g));
  // `colours` must point to at least four entries and `i` must not be negative.
  const Argb c = colours[i % 4];
  lg::pen(canvas, c, 0.8 * fade, 1.3);
  lg::cross(canvas, p, 2.5 + 1.3 * (i % 3));
  lg::pen(canvas, c, 0.35 * fade, 1.0);
  // The tail points back toward the centre and shortens from 16 to 6 as the particle comes to
  // rest.
  canvas.drawLine(p, p - u * (6 + 10 * (1 - g)));
}

LgPose CosmicArt::pose(bool good, double t) {
  // The sine starts from zero at 0.5 s, so the slow 1 % breathing takes over from the pop without
  // a jump in scale.
  const double s = t < 0.5 ? lgOutBack(t / 0.5) : 1 + 0.01 * std::sin(3 * (t - 0.5));
  return {.sx = s, .sy = s, .dx = 0, .dy = good ? 0 : 8 * lgOutCubic(t / 0.8)};
}

void CosmicArt::charge(QPainter& canvas, QPointF centre, Argb colour, double size, double p,
                       double alpha, double width) {
  const double a = clamp01(alpha);
  lg::ring(canvas, centre, size / 2, colour, a, width);
  // The factor is applied before clamping, so an alpha above 1 still brightens this ring: 1.5
  // gives 0.825 here while the outer ring stays at 1.
  lg::ring(canvas, centre, 0.33 * size, colour, clamp01(0.55 * alpha), width);
  // The disc rides the outer ring for one and a half turns, from the right at p = 0 to the left at
  // p = 1, growing from 2.4 to 3.8.
  lg::disc(canvas, centre + unit(3 * kPi * p) * (size / 2), 1.4 * p + 2.4, colour, a);
}

void CosmicArt::back(const LgCard& card) {
  QPainter& c = *card.canvas;
  const PackPalette& pal = *card.palette;
  const double s = card.side;
  const QPointF m = *card.centre;
  for (int i = 0; i < 2; ++i) {
    // Radii are 0.3 and 0.18 of the side, with the inner ring fainter. Each ring carries one disc,
    // set on it by using the same radius for both.
    const double r = (0.3 - 0.12 * i) * s;
    card.line(pal.secondary, 1.0, 0.55 - 0.15 * i);
    c.drawEllipse(m, r, r);
    lg::disc(c, m + unit(2.4 * i - 0.9) * r, 0.02 * s, i == 0 ? pal.primary : pal.good, 1);
  }
  lg::disc(c, m, 0.045 * s, pal.primary, 1);
  // Offsets from the card's centre as fractions of its side, so the stars keep their places at any
  // card size.
  static constexpr double kStars[5][2] = {
      {-0.34, -0.3}, {0.32, -0.34}, {0.36, 0.28}, {-0.3, 0.34}, {0.04, -0.4}};
  card.line(kWhite, 1.0, 0.6);
  for (const auto& star : kStars) lg::cross(c, m + QPointF(star[0], star[1]) * s, 0.018 * s);
}

void CosmicArt::face(const LgCard& card, Argb c1, Argb c2, const QRectF& iconRect,
                     double iconSide) {
  (void)iconSide;
  QPainter& c = *card.canvas;
  const double s = card.side;
  const QPointF m = iconRect.center();
  // The wash and ring go down first and follow the icon's centre; the icon is drawn last so that
  // it lies over them.
  lg::wash(c, m, 0.34 * s, c1, 0.2);
  card.line(c1, 1.0, 0.35);
  c.drawEllipse(m, 0.33 * s, 0.33 * s);
  // From the card's centre, not the glyph's.
  const QPointF centre = *card.centre;
  card.line(kWhite, 1.0, 0.65);
  lg::cross(c, centre + QPointF(-0.33, 0.34) * s, 0.02 * s);
  lg::cross(c, centre + QPointF(0.34, -0.33) * s, 0.02 * s);
  card.icon(iconRect, c1, c2, 0.97);
}

LgCardFill CosmicArt::cardFill(const PackPalette& palette, bool faceUp, Argb accent) {
  if (faceUp) return {palette.raised, accent, lerpArgb(palette.raised, palette.primary, 0.1)};
  return {palette.surface, palette.secondary, lerpArgb(palette.surface, palette.primary, 0.22)};
}

std::pair<Argb, Argb> CosmicArt::pair(std::pair<Argb, Argb> colours) {
  // Both colours come from the first one: a tint 30 % of the way to white, then the colour itself.
  return {lerpArgb(colours.first, kWhite, 0.3), colours.first};
}

void CosmicArt::popBit(const LgCard& card, QPointF at, Argb colour, double alpha, double v) {
  card.line(colour, 1.3, alpha);
  // The cross shrinks to half its size as v goes from 0 to 1.
  lg::cross(*card.canvas, at, 0.03 * card.side * (1 - 0.5 * v));
}

int CosmicArt::sparkCount(bool lite, double intensity) noexcept {
  // At intensity 1 this gives 20 sparks, or 11 when lite; at intensity 0 it gives 9 or 5.
  return static_cast<int>(std::lround((lite ? 10 : 18) * (0.5 + 0.6 * intensity)));
}

void CosmicArt::burst(QPainter& canvas, const LgBurst& b) {
  const double a = b.age, r = b.size, k = b.alpha;
  const QPointF o = b.center;
  for (int i = 0; i < 2; ++i) {
    // The second ring starts 0.12 s after the first and each lasts 0.8 s, so both are gone by 0.92
    // s. Clamping makes 0 mean not yet started and 1 finished, and the check below skips both.
    const double d = clamp01((a - 0.12 * i) / 0.8);
    if (!(d > 0 && d < 1)) continue;
    const double radius = ((1.3 + 0.5 * i) * outCubic01(d) + 0.4) * r;
    lg::ring(canvas, o, radius, i == 0 ? b.palette.primary : b.palette.secondary,
             0.55 * (1 - d) * k, 0.7 + 2.4 * (1 - d));
  }
  // Without a random source the rings are still drawn, but no sparks.
  if (!b.rnd) return;
  const int n = sparkCount(b.lite, b.intensity);
  for (int i = 0; i < n; ++i) {
    // The values are looked up by index again on every paint, so a spark holds its course only
    // while `rnd` returns the same number for the same index.
    const double d = a / (0.8 + 0.4 * b.rnd(i + 3));
    if (d >= 1) continue;
    // Unlike the rings' radii, this distance does not scale with the burst's size.
    const double distance = (80 + 280 * b.rnd(i + 20)) * outCubic01(d);
    const QPointF at = o + unit(2 * kPi * b.rnd(i)) * distance;
    lg::pen(canvas, i % 2 == 0 ? kWhite : b.palette.secondary, 0.8 * (1 - d) * k, 1.2);
    lg::cross(canvas, at, 2 + 2.4 * b.rnd(i + 40));
  }
}

std::unique_ptr<LgAmbientPainter> CosmicArt::ambient(const PackPalette& palette,
                                                     const LgClock* clock, StageQuality quality,
                                                     AmbientDrive& drive) {
  return std::make_unique<CosmicAmbient>(palette, clock, quality, drive);
}

PiecePose CosmicArt::jolt(double t, double decay, double strength) {
  // Swings a full cycle per unit of t: at rest for whole t, with the widest shift, 8 × strength ×
  // decay, at t = 0.25.
  return {.dx = 8 * strength * decay * std::sin(2 * kPi * t)};
}

PiecePose CosmicArt::defeat(bool mine, double u) {
  // At u = 1 the piece has shrunk to 0.65, risen by 12 and moved 14 aside, to the left for `mine`
  // and to the right otherwise.
  const double s = 1 - 0.35 * u;
  return {.dx = (mine ? -14 : 14) * u, .dy = -12 * u, .sx = s, .sy = s, .rotation = 0};
}

int CosmicArt::starCount(double density) noexcept {
  // Density 1 gives 82 stars and density 0 the floor of 6; the cap is reached at a density of
  // about 1.34.
  return static_cast<int>(std::clamp<long>(std::lround(82 * density), 6, kMaxStars));
}

void CosmicAmbient::paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) {
  const double t = frame.time, g = frame.strength;
  const double w = size.width(), h = size.height();
  const PackPalette& pal = palette();
  if (!minimal()) {
    const double R = std::max(w, h);
    for (int i = 0; i < 2; ++i) {
      const double period = i == 0 ? 48 : 60;
      const QPointF c(
          (i == 0 ? 0.08 : 0.92) * w + std::sin(2 * kPi * (t / period + 0.3 * i)) * 0.03 * w,
          (i == 0 ? 0.3 : 0.72) * h);
      // The sine is brought into 0 to 1 first, so each wash breathes between 0.075 and 0.095 of
      // the frame's strength over 40 s.
      const double a = ((std::sin(2 * kPi * (0.4 * i + t / 40)) * 0.5 + 0.5) * 0.02 + 0.075) * g;
      lg::wash(canvas, c, 0.34 * R, i == 0 ? pal.primary : pal.secondary, a);
    }
  }
  // A fresh generator on every paint: the field stays where it is.
  StageRandom random(11);
  // The star array has a fixed size, so this bound must hold even if starCount changes. Only the
  // first n entries are filled.
  const int n = std::min(CosmicArt::starCount(frame.density), kMaxStars);
  struct Star {
    QPointF at;
    double radius, alpha;
    Argb colour;
  };
  std::array<Star, kMaxStars> stars;
  for (int i = 0; i < n; ++i) {
    // Five draws per star in a fixed order: a change in density adds or drops stars at the end
    // without moving the others, while an extra draw here would shift the whole field.
    const double u1 = random.nextDouble(), u2 = random.nextDouble(), v = random.nextDouble(),
                 q = random.nextDouble(), phi = random.nextDouble();
    const QPointF p(u1 * w, u2 * h);
    const double s = std::sin(2 * kPi * (t / (24 + 16 * q) + phi));
    // The twinkle scales a star's own brightness between 0.5 and 1, so it never goes out through
    // twinkling alone.
    const double alpha = (0.3 + 0.3 * v) * (0.75 + 0.25 * s) * lgDamp(p, size) * g;
    stars[std::size_t(i)] = {p, 0.7 + 0.9 * v, alpha, lerpArgb(kWhite, pal.secondary, 0.4 * v)};
  }
  // The stars stay where they are and only twinkle: their coverage is
  // kept and each frame's colour laid through it.
  thread_local KeptDiscs still;
  const auto disc = [&](int i) {
    const Star& s = stars[std::size_t(i)];
    return KeptDiscs::Disc{s.at, s.radius};
  };
  const auto colour = [&](int i) {
    const Star& s = stars[std::size_t(i)];
    return s.alpha > 0 ? qcolor(s.colour, s.alpha) : QColor(Qt::transparent);
  };
  // Only what places the discs belongs in the key. Time, strength and colour stay out, since they
  // reach the kept coverage through `colour`; the count is passed separately.
  const std::uint64_t key = PictureKey().add(w).add(h).value();
  // When the kept discs cannot be used, the same stars are drawn one by one.
  if (!still.paint(canvas, key, n, disc, colour)) {
    canvas.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
      const Star& s = stars[std::size_t(i)];
      lg::disc(canvas, s.at, s.radius, s.colour, s.alpha);
    }
  }
  if (minimal()) return;
  for (int i = 0; i < 2; ++i) {
    canvas.save();
    canvas.translate(w / 2, h / 2);
    const double tilt = i == 0 ? -0.35 : 0.25;
    // QPainter turns by degrees while the tilts are radians: -0.35 is about -20° and 0.25 about
    // 14°. The origin is already at the middle, so the ellipse turns about its own centre.
    canvas.rotate(tilt * 180 / kPi);
    const double ax = (0.56 + 0.12 * i) * w, ay = (0.4 + 0.08 * i) * h;
    const auto orbit = [&](QPainter& p, int) {
      lg::pen(p, pal.primary, 0.05 * g, 1);
      p.drawEllipse(QPointF(0, 0), ax, ay);
      return QRectF(-ax, -ay, 2 * ax, 2 * ay);
    };
    // The orbits stand still: Qt's pixels for them are kept (its stroke of
    // a tilted ellipse is most of the painter's cost).
    thread_local std::array<KeptRuns, 2> orbits;
    // The key lists what `orbit` draws with: both axes, the colour and the alpha. Anything new it
    // reads must be added, or an old picture would be shown. Each orbit has its own slot, so the
    // two do not replace each other within a paint.
    const std::uint64_t key =
        PictureKey().add(ax).add(ay).add(std::uint64_t(pal.primary)).add(0.05 * g).value();
    if (!orbits[static_cast<std::size_t>(i)].paint(canvas, key, 1, orbit)) orbit(canvas, 0);
    // The discs run in opposite directions, one turn in 56 s and one in 40 s.
    const double theta = i == 0 ? 2 * kPi * t / 56 : -2 * kPi * t / 40;
    const QPointF local(std::cos(theta) * ax, std::sin(theta) * ay);
    // The damping is measured against the canvas size, so the point is mapped out of the tilted
    // frame for it. The disc itself is drawn at the local point, as the tilt is still in force.
    const QPointF screen = canvas.transform().map(local);
    const double d = lgDamp(screen, size);
    lg::disc(canvas, local, 2.2, i == 0 ? pal.secondary : pal.primary, 0.5 * d * g);
    canvas.restore();
  }
}

void CosmicPackArt::trail(QPainter& canvas, const QPointF& previous, const QPointF& point,
                          int index, Argb roleColour, const PackPalette& palette, double t,
                          double pieceSize) const {
  CosmicArt::trail(canvas, previous, point, index, roleColour, palette, t, pieceSize);
}

void CosmicPackArt::particle(QPainter& canvas, const HeroParticle& p) const {
  // `direction` becomes the angle, `speed` the travel and `age` the time; `centre` is dereferenced
  // and must be set.
  CosmicArt::particle(canvas, *p.centre, p.colours, p.index, p.direction, p.fade, p.plateSize,
                      p.speed, p.age);
}

LgPose CosmicPackArt::pose(bool good, double age) const {
  return CosmicArt::pose(good, age);
}

void CosmicPackArt::charge(QPainter& canvas, const HeroChargeArt& c) const {
  CosmicArt::charge(canvas, *c.spot, c.colour, c.side, c.progress, c.opacity, c.strokeWidth);
}

void CosmicPackArt::cardBack(const MemoryCardArt& card) const {
  CosmicArt::back(card);
}

bool CosmicPackArt::cardFace(const MemoryCardArt& card) const {
  CosmicArt::face(card, card.main, card.second, *card.iconRect, card.iconSide);
  return true;
}

bool CosmicPackArt::cardBody(MemoryCardBody& out, const PackPalette& palette, bool front,
                             Argb main) const {
  out = CosmicArt::cardFill(palette, front, main);
  return true;
}

bool CosmicPackArt::cardPair(Argb& main, Argb& second, Argb a, Argb b) const {
  std::tie(main, second) = CosmicArt::pair({a, b});
  return true;
}

void CosmicPackArt::cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour,
                               double alpha, double v, double, double, int) const {
  CosmicArt::popBit(card, at, colour, alpha, v);
}

bool CosmicPackArt::burst(QPainter& canvas, const ArtWave& wave) const {
  // The wave's colours come from the cosmic style's own palette, as this call is given none.
  CosmicArt::burst(canvas, LgBurst::of(wave, PackPalette::of(LiquidStyle::cosmic)));
  return true;
}

PiecePose CosmicPackArt::jolt(double v, double k, double g) const {
  // v is the swing's time, k its decay and g its strength.
  return CosmicArt::jolt(v, k, g);
}

PiecePose CosmicPackArt::defeat(bool mine, double u) const {
  return CosmicArt::defeat(mine, u);
}

}  // namespace qv::stage

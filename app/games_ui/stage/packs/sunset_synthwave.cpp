/*
 * Draws an animated sunset behind a game stage and carries as much of it as possible from one
 * frame to the next. SunsetBackdrop turns its build context into SunsetInputs, gives them to its
 * kept picture as the key, and has a short-lived SunsetPainter draw when a new picture is needed.
 * The painter steps the ambient drive and then lays the scene strictly back to front.
 * SunsetSprites belongs to the backdrop and outlives the painters, so the glow, the shade, the
 * still picture and the coverage runs survive between frames. Mood takes its own path: setContext
 * retargets the tint, a ticker blends it, and each tick asks for a repaint.
 */
#include "games_ui/stage/packs/sunset_synthwave.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/ui/frame_ticker.h"
#include "base/ui/span_canvas.h"
#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/packs/hooks/sunset_art.h"
#include "games_ui/stage/packs/motion/sunset_motion.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/background_picture.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
// The most stars SunsetPainter::starCount gives.
constexpr int kMaxStars = 40;

// Floor, unlike truncation, keeps the result from going negative: fract(-0.25) is -0.25 - (-1) =
// 0.75.
double fract(double x) {
  return x - std::floor(x);
}

QLinearGradient down(double x, double top, double bottom) {
  return QLinearGradient(QPointF(x, top), QPointF(x, bottom));
}

// The glow at its breath's peak; a breath is the picture at a lower opacity.
constexpr double kGlowPeak = 0.4 * 1.05;

// The smaller limit wins, so the sun fits wide and tall stages alike: 480 × 320 gives min(129.6,
// 67.2) = 67.2. The glow sprite and the painted disc both start from this value and so stay in
// proportion.
double sunRadius(const QSizeF& size) {
  return std::min(0.27 * size.width(), 0.21 * size.height());
}

// The outer stop is the same pink at zero alpha; radialDisc depends on that fade when it leaves
// out anti-aliasing.
QRadialGradient glowGradient(const QPointF& c, double r, double alpha) {
  QRadialGradient g(c, r);
  g.setColorAt(0, qcolor(kSunsetPink, alpha));
  g.setColorAt(1, qcolor(kSunsetPink, 0));
  return g;
}

QRadialGradient shadeGradient(const QPointF& c, double r) {
  QRadialGradient g(c, r);
  g.setColorAt(0, qcolor(kSunsetNight, 0.34));
  g.setColorAt(0.6, qcolor(kSunsetNight, 0.12));
  g.setColorAt(1, qcolor(kSunsetNight, 0));
  return g;
}

// A disc filled with a gradient, without anti-aliasing: the gradients fade
// to nothing at the rim, so there is no edge to smooth.
void radialDisc(QPainter& canvas, const QPointF& c, double r, const QBrush& brush) {
  // Callers go on drawing smooth shapes, so the hint is read first and put back at the end. The
  // pen and brush stay changed.
  const bool aa = canvas.testRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush);
  canvas.drawEllipse(c, r, r);
  canvas.setRenderHint(QPainter::Antialiasing, aa);
}

// The glow sprite laid at `at` under `opacity`, as drawImage lays it. The
// opaque floor filled later covers every whole stage pixel from the
// horizon down, so when the horizon falls on a pixel edge and the glow
// stays within the floor's width, its rows there are not laid at all.
void layGlow(const ui::SpanCanvas& spans, const QImage& glow, QPoint at, const QSizeF& size,
             double horizon, double opacity) {
  const quint32 alpha = ui::SpanCanvas::imageAlpha(opacity);
  // Layer rows first..last - 1 are covered.
  int first = glow.height(), last = glow.height();
  // A horizon between two pixels leaves a row that the floor covers only in part and the glow
  // still shows through, so nothing is skipped then.
  if (horizon == std::floor(horizon) && at.x() >= 0 &&
      at.x() + glow.width() <= std::floor(size.width())) {
    // Stage rows become sprite rows by subtracting at.y(). On a 480 × 320 stage without tilt the
    // sprite has 323 rows and lies at y = -3, with the horizon at 192: first is 195 and last 323,
    // so 128 rows are left out.
    first = std::clamp(static_cast<int>(horizon) - at.y(), 0, glow.height());
    last = std::clamp(static_cast<int>(std::floor(size.height())) - at.y(), first, glow.height());
  }
  for (int y = 0; y < glow.height(); ++y) {
    // The covered band is passed in one jump. The bound is tested again below because last may be
    // the sprite's height.
    if (y == first) y = last;
    if (y >= glow.height()) break;
    spans.compositeRow(reinterpret_cast<const quint32*>(glow.constScanLine(y)), y, 0,
                       glow.width() - 1, at, alpha);
  }
}

// The image under a painter whose shapes can be blended along kept
// coverage: the raster engine on a premultiplied image of its own, nothing
// clipped, full opacity, source-over.
QImage* keptCoverageTarget(const QPainter& canvas, bool keeping) {
  // Blending along kept coverage writes to the image's memory past the painter, so painter state
  // that would alter the result, such as a clip or another composition mode, rules it out.
  if (!keeping || !ui::SpanCanvas::of(canvas) || canvas.hasClipping() ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !canvas.paintEngine()->systemClip().isEmpty())
    return nullptr;
  auto* image = static_cast<QImage*>(canvas.device());
  // Runs store positions and lengths in 16 bits, hence the limit of 65535 a side. A shared image
  // is refused because bits() would give it new memory while the painter went on drawing into the
  // old.
  if (image->format() != QImage::Format_ARGB32_Premultiplied || !image->isDetached() ||
      image->width() > 65535 || image->height() > 65535)
    return nullptr;
  return image;
}

// A colour as the raster engine premultiplies it for a solid fill.
quint32 engineColour(const QColor& colour) {
  // The engine does its own rounding here: the colour is filled onto one transparent pixel and the
  // stored value read back, so blends along runs start from the value a direct fill would use.
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(Qt::transparent);
  {
    QPainter p(&pixel);
    p.fillRect(QRect(0, 0, 1, 1), colour);
  }
  return reinterpret_cast<const quint32*>(pixel.constScanLine(0))[0];
}

// The part of the canvas's device its painter can reach.
QRectF shownOf(const QPainter& canvas) {
  // clipBoundingRect is in logical coordinates, so meeting it with device pixels is right only
  // under an identity transform, which paint tests before it calls this.
  const QRectF device(0, 0, canvas.device()->width(), canvas.device()->height());
  return canvas.hasClipping() ? device & canvas.clipBoundingRect() : device;
}

}  // namespace

// The parent widget owns the result; with a null parent the caller has to delete it.
QWidget* SunsetSynthwavePack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new SunsetBackdrop(ctx, parent);
}

QWidget* SunsetSynthwavePack::turnTransition(QWidget* parent, const StageTurnSpec& spec,
                                             double t) const {
  return sunsetTurnTransition(parent, spec, t);
}

std::optional<FxRecipe> SunsetSynthwavePack::fxRecipe(std::string_view name,
                                                      const StageFxCtx& ctx) const {
  return sunsetFx(name, ctx);
}

const StageTextStyle* SunsetSynthwavePack::bannerStyle() const {
  return &SunsetText::instance();
}

// Empties the store for a new set of shapes. starts_ gets one entry more than there are shapes, so
// shape k's runs are starts_[k] up to starts_[k + 1], the last shape included. The mask must start
// transparent because take reads its alpha as coverage.
void KeptCoverage::begin(const Key& key, int count) {
  key_ = key;
  ++takes_;
  mask_ = QImage(std::get<0>(key), QImage::Format_ARGB32_Premultiplied);
  mask_.fill(0);
  starts_.assign(std::size_t(count) + 1, 0);
  colours_.assign(std::size_t(count), 0);
  runs_.clear();
  cover_.clear();
}

// Turns the alpha that one white shape left in mask_ into runs, row by row from the left. Shapes
// have to be taken in the order 0, 1, 2, since each one's runs are appended where the previous
// one's end.
void KeptCoverage::take(int shape, const QColor& colour, const QRectF& bounds) {
  starts_[std::size_t(shape)] = std::uint32_t(runs_.size());
  colours_[std::size_t(shape)] = engineColour(colour);
  // Anti-aliasing reaches at most a pixel beyond the shape.
  const QRect box = bounds.toAlignedRect().adjusted(-2, -2, 2, 2) & mask_.rect();
  for (int y = box.top(); y <= box.bottom(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(mask_.scanLine(y));
    int x = box.left();
    const int right = box.right() + 1;
    while (x < right) {
      // Four empty pixels are passed in one test, as the OR is zero only when all four are.
      if (x + 4 <= right && (row[x] | row[x + 1] | row[x + 2] | row[x + 3]) == 0) {
        x += 4;
        continue;
      }
      const std::uint32_t a = row[x] >> 24;
      if (a == 0) {
        ++x;
        continue;
      }
      int end = x + 1;
      // A run is either wholly covered, and then needs no bytes, or wholly partial, with one byte
      // a pixel. Alphas 0, 90, 255, 255, 140 give three runs: one pixel with byte 90, two marked
      // kFull, one with byte 140.
      if (a == 255) {
        while (end < right && row[end] >> 24 == 255) ++end;
        runs_.push_back({std::uint16_t(y), std::uint16_t(x), std::uint16_t(end - x), kFull});
      } else {
        while (end < right && row[end] >> 24 != 0 && row[end] >> 24 != 255) ++end;
        // Recorded before its bytes are pushed, so that cover_.size() is the index of the first of
        // them.
        runs_.push_back({std::uint16_t(y), std::uint16_t(x), std::uint16_t(end - x),
                         std::uint32_t(cover_.size())});
        for (int i = x; i < end; ++i) cover_.push_back(std::uint8_t(row[i] >> 24));
      }
      x = end;
    }
    // Wipes the box so the next shape finds the mask empty. Whatever a shape draws outside its
    // bounds would stay behind and could be counted into a later one.
    std::fill(row + box.left(), row + right, 0u);
  }
  starts_[std::size_t(shape) + 1] = std::uint32_t(runs_.size());
}

void KeptCoverage::blend(QImage& image, int shape) const {
  const quint32 colour = colours_[std::size_t(shape)];
  // A premultiplied zero is fully transparent, so laying it would change nothing.
  if (colour == 0) return;
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (std::uint32_t r = starts_[std::size_t(shape)]; r < starts_[std::size_t(shape) + 1]; ++r) {
    const Run& run = runs_[r];
    auto* line = reinterpret_cast<quint32*>(bits + run.y * stride) + run.x;
    // Full coverage does not mean an opaque colour: the far ridge, for one, has an alpha of 0.95,
    // so the run is still blended.
    if (run.at == kFull) {
      ui::pixel::overRow(line, run.length, colour);
      continue;
    }
    ui::pixel::coverRow(line, &cover_[run.at], run.length, colour);
  }
}

// Both sprites are made together and shade_ last, so a shade that is not null at the same size
// means the glow is there too.
void SunsetSprites::ensure(const QSizeF& size) {
  if (size == size_ && !shade_.isNull()) return;
  size_ = size;
  ++builds_;
  const double r = 2.4 * sunRadius(size);
  // At least one pixel a side, because a QImage of size zero is null and cannot be painted on.
  const int side = std::max(1, static_cast<int>(std::ceil(2 * r)));
  glow_ = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
  glow_.fill(Qt::transparent);
  {
    QPainter p(&glow_);
    radialDisc(p, QPointF(side / 2.0, side / 2.0), r,
               glowGradient(QPointF(side / 2.0, side / 2.0), r, kGlowPeak));
  }
  const QSize pixels = size.toSize().expandedTo(QSize(1, 1));
  shade_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  shade_.fill(Qt::transparent);
  {
    QPainter p(&shade_);
    const QPointF c(size.width() / 2, size.height() / 2);
    // The same centre and radius as paintScene uses without sprites. For 480 × 320 the radius is
    // 264: past the side edges at 240, but short of the corners at about 288, which stay undimmed.
    const double rs = 0.55 * std::max(size.width(), size.height());
    radialDisc(p, c, rs, shadeGradient(c, rs));
  }
}

// The reference is to the member itself, so a later call with another size changes the picture
// behind it.
const QImage& SunsetSprites::glow(const QSizeF& size) {
  ensure(size);
  return glow_;
}

const QImage& SunsetSprites::shade(const QSizeF& size) {
  ensure(size);
  return shade_;
}

// A density of 1 gives 31 stars, 0 still gives 4, and 2 would give 61 but is cut to 40, the size
// of paintScene's arrays.
int SunsetPainter::starCount(double density) noexcept {
  return std::clamp(static_cast<int>(std::lround(density * 30.6)), 4, kMaxStars);
}

Argb SunsetPainter::tintOf(const StageState& state) noexcept {
  switch (state.mood) {
    case StageMood::calm:
      return 0x00000000;
    case StageMood::tense:
      // Deepens with progress, from 0.05 at 0 through 0.075 at 0.5 to 0.1 at 1; the clamp holds it
      // there for values outside that range.
      return withAlpha(kSunsetOrange, 0.05 + 0.05 * std::clamp(state.progress, 0.0, 1.0));
    case StageMood::victory:
      return withAlpha(kSunsetTeal, 0.08);
    case StageMood::defeat:
      return withAlpha(kSunsetViolet, 0.28);
  }
  // Reached only by a mood value without a case above, which then gets no tint.
  return 0;
}

void SunsetPainter::paint(QPainter& canvas, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  // Written as a negation so that NaN sizes are turned away as well.
  if (!(w > 0 && h > 0)) return;
  // Stepped before the choice below, since the frame's strength is part of the still picture's
  // key.
  const AmbientFrame frame = drive_.step(in_.clock, in_.quality);
  // At minimal quality nothing moves: the picture, opaque over the whole
  // stage when the stage is whole pixels, is drawn once and copied where
  // the canvas shows nothing beyond the stage (the grid runs past it).
  if (in_.quality == StageQuality::minimal && sprites_ != nullptr && w == std::floor(w) &&
      h == std::floor(h) && canvas.deviceTransform().isIdentity() && ui::SpanCanvas::of(canvas) &&
      QRectF(0, 0, w, h).contains(shownOf(canvas))) {
    // The key needs no time, tilt or seed: paintScene zeroes the first two at minimal quality, and
    // the seed feeds only the stars, which are drawn at full quality alone.
    canvas.drawImage(QPointF(0, 0),
                     sprites_->still(size, frame.strength, in_.tint,
                                     [&](QPainter& p) { paintScene(p, size, frame); }));
    return;
  }
  paintScene(canvas, size, frame);
}

void SunsetPainter::paintScene(QPainter& canvas, const QSizeF& size, const AmbientFrame& frame) {
  const double w = size.width(), h = size.height();
  // Lite drops the stars, clouds, palms and near ridge. Minimal drops the far ridge as well, has
  // fewer rays and stands still.
  const bool full = in_.quality == StageQuality::full;
  const bool minimal = in_.quality == StageQuality::minimal;
  const double horizon = 0.6 * h;
  const double t = minimal ? 0 : frame.time;
  const double g = frame.strength;
  const Offset tilt = minimal ? Offset{} : in_.tilt;

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient sky = down(w / 2, 0, horizon);
  sky.setColorAt(0, qcolor(kSunsetNight));
  sky.setColorAt(0.42, qcolor(kSunsetPlum));
  sky.setColorAt(0.8, qcolor(kSunsetMagenta));
  sky.setColorAt(1, qcolor(kSunsetCoral));
  // One unit past the horizon, so a horizon between pixels leaves no gap above the floor, which
  // later covers the excess.
  canvas.fillRect(QRectF(0, 0, w, horizon + 1), sky);

  canvas.setPen(Qt::NoPen);
  if (full) {
    // Restarted from the seed on each frame so that the stars keep their places. The seed is
    // widened before the multiplication, so a negative one wraps in unsigned arithmetic instead of
    // overflowing.
    StageRandom random(static_cast<std::uint64_t>(static_cast<std::int64_t>(in_.seed)) * 31 + 5);
    const int stars = std::min(starCount(frame.density), kMaxStars);
    std::array<KeptDiscs::Disc, kMaxStars> discs;
    std::array<double, kMaxStars> alphas;
    for (int i = 0; i < stars; ++i) {
      // Four draws a star in a fixed order; adding or skipping one would move all the stars after
      // it. Within this loop `size` is a star's draw, not the stage's size.
      const double ux = random.nextDouble(), uy = random.nextDouble();
      const double phase = random.nextDouble(), size = random.nextDouble();
      const QPointF at(ux * w + 2 * tilt.x, 0.55 * uy * horizon);
      const double s = std::sin(2 * kPi * t / 36 + 2 * kPi * phase);
      // Stars fade toward the horizon: with the horizon at 192, one at y = 96 keeps half its
      // strength, so 0.25 when s is 0 and g is 1.
      const double a = (0.5 + 0.12 * s) * g * std::clamp(1 - at.y() / horizon, 0.0, 1.0);
      discs[std::size_t(i)] = {at, 0.8 + 0.8 * size};
      alphas[std::size_t(i)] = std::clamp(a, 0.0, 1.0);
    }
    // The stars stand while the tilt does and only twinkle: their coverage
    // is kept and each frame's white laid through it.
    thread_local KeptDiscs kept;
    // The store is shared by the sunsets painted on this thread, so the key has to tell their
    // stars apart. tilt.y is absent because stars shift only sideways, and the twinkle travels
    // through the colours.
    const std::uint64_t key =
        PictureKey().add(w).add(horizon).add(tilt.x).add(std::uint64_t(in_.seed)).value();
    if (!kept.paint(
            canvas, key, stars, [&](int i) { return discs[std::size_t(i)]; },
            [&](int i) { return qcolor(kWhite, alphas[std::size_t(i)]); })) {
      for (int i = 0; i < stars; ++i) {
        const KeptDiscs::Disc& d = discs[std::size_t(i)];
        canvas.setBrush(qcolor(kWhite, alphas[std::size_t(i)]));
        canvas.drawEllipse(d.centre, d.radius, d.radius);
      }
    }
  }

  const double radius = sunRadius(size);
  const QPointF sun(w / 2 + 5 * tilt.x, horizon - 0.5 * radius + 2 * tilt.y);
  // Runs between 0.38 and 0.42, so the sprite, made at 0.42, is laid at an opacity from about
  // 0.905 to 1.
  const double breath = 0.4 * (1 + 0.05 * std::sin(2 * kPi * t / 40));
  // Where each device pixel is one stage pixel, the sprites are laid by the
  // span loops, with the raster engine's arithmetic and placement.
  std::optional<ui::SpanCanvas> spans;
  if (sprites_ != nullptr) spans = ui::SpanCanvas::of(canvas);
  if (spans && !spans->aligned(1)) spans.reset();
  if (sprites_ != nullptr) {
    const QImage& glow = sprites_->glow(size);
    const QPointF corner = sun - QPointF(glow.width() / 2.0, glow.height() / 2.0);
    if (spans) {
      layGlow(*spans, glow, QPoint(qRound(corner.x()), qRound(corner.y())), size, horizon,
              breath / kGlowPeak);
    } else {
      canvas.setOpacity(breath / kGlowPeak);
      canvas.drawImage(corner, glow);
      canvas.setOpacity(1);
    }
  } else {
    radialDisc(canvas, sun, 2.4 * radius, glowGradient(sun, 2.4 * radius, breath));
  }

  // The sun's centre is only half a radius above the horizon, and this clip cuts off what hangs
  // below. It gets its own save because keptCoverageTarget further down refuses a clipped painter.
  canvas.save();
  canvas.setClipRect(QRectF(0, 0, w, horizon), Qt::IntersectClip);
  paintSunDisc(canvas, sun, minimal ? 0 : 6, radius, 0.95);
  if (full) {
    for (int i = 0; i < 3; ++i) {
      const double f = fract(0.37 * i + t / 48);
      const double wi = (0.5 + 0.12 * i) * w;
      // Travels from just off the left edge to one band width past the right one, so the jump back
      // is out of sight: at w = 480 the first band's left runs from -240 to 720.
      const QRectF band(-wi + (2 * wi + w) * f,
                        horizon - (0.55 + 0.5 * i) * radius + (i + 2) * tilt.y, wi, 7 + 2 * i);
      QLinearGradient cloud(QPointF(band.left(), band.center().y()),
                            QPointF(band.right(), band.center().y()));
      cloud.setColorAt(0, qcolor(kSunsetPlum, 0));
      cloud.setColorAt(0.5, qcolor(kSunsetPlum, std::clamp(0.55 * g, 0.0, 1.0)));
      cloud.setColorAt(1, qcolor(kSunsetPlum, 0));
      canvas.setBrush(cloud);
      canvas.drawRoundedRect(band, band.height() / 2, band.height() / 2);
    }
  }
  canvas.restore();

  // The ridges, the grid's rays and the horizon lines move only with the
  // size and the tilt; where the view keeps them, their coverage is kept.
  const int ridges = minimal ? 0 : (full ? 2 : 1);
  const int rays = minimal ? 4 : 9;
  // The index order is the drawing order: ridges, then 2 × rays + 1 rays, then the wide and the
  // narrow horizon line. That makes 23 shapes at full quality, 22 at lite and 11 at minimal. The
  // three lambdas below decode k alike and must change together.
  const int fixedCount = ridges + 2 * rays + 1 + 2;
  const QPointF vanish(w / 2 + 0.02 * w * tilt.x, horizon);
  const auto fixedColour = [&](int k) {
    if (k < ridges) return k == 0 ? qcolor(kSunsetFarRidge, 0.95) : qcolor(kSunsetNearRidge);
    k -= ridges;
    // The middle ray is strongest at 0.22, and the outermost ones fall to 0.12.
    if (k <= 2 * rays) return qcolor(kSunsetGridAmber, 0.22 - 0.1 * std::abs(k - rays) / rays);
    return k == 2 * rays + 1 ? qcolor(kSunsetCoral, 0.18) : qcolor(kSunsetYellow, 0.8);
  };
  // The colour is a parameter because KeptCoverage draws each shape in white to measure it, while
  // fixedLayers passes the real colour. The pen and brush are set per shape, as each measured
  // shape gets a new painter.
  const auto drawFixed = [&](QPainter& p, int k, const QColor& colour) {
    if (k < ridges) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPath(k == 0 ? sunsetRidge(size, horizon, 0.075 * h, 0.6, 0.6 * tilt.x)
                        : sunsetRidge(size, horizon, 0.045 * h, 2.4, 1.2 * tilt.x));
      return;
    }
    k -= ridges;
    if (k <= 2 * rays) {
      p.setPen(QPen(colour, 1.2));
      p.drawLine(vanish, QPointF(vanish.x() + 0.15 * w * (k - rays), h));
      return;
    }
    p.setPen(QPen(colour, k == 2 * rays + 1 ? 5 : 1.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(0, horizon), QPointF(w, horizon));
  };
  // Has to enclose all that drawFixed lays for the same k, since take reads and wipes only inside
  // these bounds.
  const auto fixedBounds = [&](int k) {
    if (k < ridges) {
      return (k == 0 ? sunsetRidge(size, horizon, 0.075 * h, 0.6, 0.6 * tilt.x)
                     : sunsetRidge(size, horizon, 0.045 * h, 2.4, 1.2 * tilt.x))
          .controlPointRect();
    }
    k -= ridges;
    // Pens at most 5 wide; a square cap goes half its width past the end.
    const QRectF line = k <= 2 * rays
                            ? QRectF(vanish, QPointF(vanish.x() + 0.15 * w * (k - rays), h))
                            : QRectF(QPointF(0, horizon), QPointF(w, horizon));
    // Normalised because rays to the left of the vanishing point give a negative width.
    return line.normalized().adjusted(-3, -3, 3, 3);
  };
  QImage* image = keptCoverageTarget(canvas, sprites_ != nullptr);
  const KeptCoverage* kept = nullptr;
  // Neither the clock nor tilt.y moves these shapes, so the key holds tilt.x alone. On the first
  // frame with a new key this is false and the shapes are drawn directly.
  if (image != nullptr &&
      sprites_->fixed().ready({image->size(), canvas.deviceTransform(), size, tilt.x, in_.quality},
                              fixedCount, drawFixed, fixedColour, fixedBounds)) {
    kept = &sprites_->fixed();
  }
  const auto fixedLayers = [&](int from, int to) {
    for (int k = from; k < to; ++k) {
      if (kept != nullptr) {
        // Writes between painter calls keep their place in the stack because the raster engine
        // draws at once and queues nothing.
        kept->blend(*image, k);
      } else {
        drawFixed(canvas, k, fixedColour(k));
      }
    }
  };
  // Ridges go under the floor; the rays and horizon lines wait until after it, as the opaque floor
  // would hide them.
  fixedLayers(0, ridges);

  QLinearGradient floor = down(w / 2, horizon, h);
  floor.setColorAt(0, qcolor(kSunsetFloorTop));
  floor.setColorAt(1, qcolor(kSunsetFloorBottom));
  canvas.fillRect(QRectF(0, horizon, w, h - horizon), floor);

  // The grid: lines crowding toward the horizon, sliding toward the viewer.
  canvas.setBrush(Qt::NoBrush);
  // As q wraps from almost 1 to 0, each line takes over the place of the one below, so no jump
  // shows. With the horizon at 192, h = 320 and q = 0, the lines lie at about 192, 199, 222 and
  // 262.
  const double q = fract(t / 60);
  for (int i = 0; i < 4; ++i) {
    const double m = (i + q) / 4;
    const double y = horizon + std::pow(m, 2.1) * (h - horizon);
    canvas.setPen(QPen(qcolor(kSunsetGridPink, std::clamp((0.1 + 0.3 * m) * g, 0.0, 1.0)), 1.2));
    canvas.drawLine(QPointF(0, y), QPointF(w, y));
  }
  fixedLayers(ridges, fixedCount);

  if (full) {
    // One value used with both signs, so the first palm leans against the other two.
    const double sway = 0.02 * std::sin(2 * kPi * t / 56);
    const double d = 0.3 * h;
    paintSunsetPalm(canvas, {0.06 * w + 4 * tilt.x, horizon + 0.17 * h}, d, 0.6, sway);
    paintSunsetPalm(canvas, {0.13 * w + 5 * tilt.x, horizon + 0.2 * h}, 0.72 * d, 0.35, -sway);
    paintSunsetPalm(canvas, {0.94 * w + 4 * tilt.x, horizon + 0.18 * h}, 0.86 * d, -0.55, -sway);
  }

  if (spans) {
    const QImage& shade = sprites_->shade(size);
    for (int y = 0; y < shade.height(); ++y) {
      spans->compositeRow(reinterpret_cast<const quint32*>(shade.constScanLine(y)), y, 0,
                          shade.width() - 1);
    }
  } else if (sprites_ != nullptr) {
    canvas.drawImage(QPointF(0, 0), sprites_->shade(size));
  } else {
    const QPointF c(w / 2, h / 2);
    const double r = 0.55 * std::max(w, h);
    radialDisc(canvas, c, r, shadeGradient(c, r));
  }
  // Last of all, so the mood colours the shade and palms too.
  if (alphaOf(in_.tint) > 0) canvas.fillRect(QRectF(0, 0, w, h), qcolor(in_.tint));
  canvas.restore();
}

SunsetBackdrop::SunsetBackdrop(const StageBuildCtx& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // prepared() dereferences one drive or the other, so one must exist whenever the context brings
  // none; setContext keeps the same rule.
  if (ctx_.ambient == nullptr) ownDrive_ = std::make_unique<AmbientDrive>();
  // The first build takes its tint at once.
  tint_ = from_ = target_ = SunsetPainter::tintOf(ctx_.state);
  listen();
}

SunsetBackdrop::~SunsetBackdrop() {
  // The ticker's callback captures this, so it is stopped before any member is destroyed.
  if (ticker_) ticker_->stop();
}

// The old subscriptions go first, so listening again never leaves one on a notifier the context no
// longer names.
void SunsetBackdrop::listen() {
  clockSub_ = {};
  tiltSub_ = {};
  if (ctx_.reducedMotion) return;
  // Listening does not change the notifiers.
  if (ctx_.clock != nullptr) {
    clockSub_ = const_cast<base::ValueNotifier<double>*>(ctx_.clock)->listen([this] { update(); });
  }
  if (ctx_.parallax != nullptr) {
    tiltSub_ =
        const_cast<base::ValueNotifier<Offset>*>(ctx_.parallax)->listen([this] { update(); });
  }
}

void SunsetBackdrop::setContext(const StageBuildCtx& ctx) {
  // Compared before ctx_ is overwritten; listen() then reads the new context.
  const bool relisten = ctx.reducedMotion != ctx_.reducedMotion || ctx.clock != ctx_.clock ||
                        ctx.parallax != ctx_.parallax;
  ctx_ = ctx;
  if (ctx_.ambient == nullptr && !ownDrive_) ownDrive_ = std::make_unique<AmbientDrive>();
  if (relisten) listen();
  retarget(SunsetPainter::tintOf(ctx_.state));
  update();
}

void SunsetBackdrop::retarget(Argb target) {
  if (ctx_.reducedMotion) {
    if (ticker_) ticker_->stop();
    tint_ = from_ = target_ = target;
    return;
  }
  // A blend already heading for this tint goes on instead of starting over.
  if (target == target_) return;
  // Starts from the tint on show, so a change of mood in mid-blend makes no jump.
  from_ = tint_;
  target_ = target;
  if (!ticker_) {
    // The stage's loop and clock when there is a stage above, else the
    // process's.
    const StageScope* scope = StageScope::maybeOf(this);
    const auto onTick = [this](double ms) { tick(ms); };
    if (scope != nullptr && scope->values().scheduler != nullptr &&
        scope->values().time != nullptr) {
      ticker_ = std::make_unique<ui::FrameTicker>(this, *scope->values().scheduler,
                                                  *scope->values().time, onTick);
    } else {
      ticker_ = std::make_unique<ui::FrameTicker>(this, onTick);
    }
  }
  // Restarted so that the time tick receives counts from this change.
  ticker_->stop();
  ticker_->start();
}

void SunsetBackdrop::tick(double ms) {
  // After 300 ms k is 0.25; a late tick is held at 1, lands on the target and stops the ticker.
  const double k = std::clamp(ms / kTintMs, 0.0, 1.0);
  tint_ = lerpArgb(from_, target_, k);
  if (k >= 1) ticker_->stop();
  update();
}

SunsetInputs SunsetBackdrop::inputs() const {
  SunsetInputs in;
  in.quality = ctx_.quality;
  if (!ctx_.reducedMotion && ctx_.clock != nullptr) in.clock = ctx_.clock->value();
  // The tilt moves nothing at minimal quality: no repaint for it either.
  if (!ctx_.reducedMotion && ctx_.parallax != nullptr && ctx_.quality != StageQuality::minimal)
    in.tilt = ctx_.parallax->value();
  in.tint = tint_;
  in.seed = ctx_.styleSeed;
  return in;
}

// The key repeats the inputs the painter gets, so a field added to SunsetInputs belongs in the key
// too, or its changes would not lead to a new picture.
const QImage& SunsetBackdrop::prepared() {
  const SunsetInputs in = inputs();
  AmbientDrive& drive = ctx_.ambient != nullptr ? *ctx_.ambient : *ownDrive_;
  return picture_.prepared(
      *this, {in.clock, in.tilt.x, in.tilt.y, in.tint, in.quality, in.seed},
      [&](QPainter& p, QSizeF s) { SunsetPainter(in, drive, &sprites_).paint(p, s); });
}

void SunsetBackdrop::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter(this).drawImage(QPointF(0, 0), prepared());
}

const QImage* SunsetBackdrop::currentPicture(double ratio, std::uint64_t& serial) {
  if (!paintsAlone(*this, ratio)) return nullptr;
  // Comes before the serial is read, because it may render and so raise the count. When null is
  // returned above, serial is left untouched.
  const QImage& image = prepared();
  serial = static_cast<std::uint64_t>(picture_.renders());
  return &image;
}

}  // namespace qv::stage

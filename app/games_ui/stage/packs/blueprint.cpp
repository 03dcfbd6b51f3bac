/*
 * Paints the animated drawing-sheet background and hands out the pack's motion hooks. The view
 * turns its context into a small painter value, asks it once per paint for a Frame of rounded
 * moving values, and redraws its picture only when that frame, the painter's inputs or the size
 * changed. Clock ticks, tint ticks and context changes merely request an update; the comparison in
 * paintEvent decides whether anything is drawn. Below that, the layers that stand still are kept
 * as thread-local pictures for the raster engine, while other engines receive them as drawing
 * calls.
 */
#include "games_ui/stage/packs/blueprint.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "base/ui/frame_ticker.h"
#include "base/ui/span_rows.h"
#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/hooks/blueprint_art.h"
#include "games_ui/stage/packs/motion/blueprint_motion.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

namespace {

constexpr double kMajor = 96;
constexpr double kMinor = 24;
constexpr double kPi = std::numbers::pi;

// The callers' ratios step by 0.2 or 0.25, so a tolerance of 0.01 absorbs rounding error without
// taking a neighbour for a whole number.
bool nearWhole(double v) {
  return std::abs(v - std::round(v)) <= 0.01;
}

// The tint composited source-over on an opaque colour.
Argb over(Argb base, Argb tint) {
  // The tint's alpha becomes the mixing factor, and the tint itself is made opaque so that its
  // alpha does not count twice. For 0x26FFD166 the factor is 38 / 255, about 0.15.
  const double a = alphaOf(tint) / 255.0;
  return lerpArgb(base, tint | 0xFF000000u, a) | 0xFF000000u;
}

void stroke(QPainter& canvas, const QPainterPath& path, const QPen& pen) {
  // The grid is about 85,000 steps of Qt's smooth one-pixel line drawing
  // when the sheet repaints; the row loops take the same steps for the
  // same pixels at a fraction of the cost.
  if (canvas.testRenderHint(QPainter::Antialiasing)) {
    // Both steps may decline, of() by returning nothing and hairlinePath() by returning false; the
    // ordinary Qt drawing below then takes over.
    if (const std::optional<ui::SpanCanvas> rows = ui::SpanCanvas::of(canvas);
        rows && ui::SpanRows::hairlinePath(*rows, path, pen)) {
      return;
    }
  }
  canvas.setPen(pen);
  // drawPath fills with the current brush, so a brush left on the canvas would fill closed
  // outlines such as the title block.
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

// Sets the alpha as a byte instead of an opacity, so the pen carries exactly the value that Frame
// holds and compares.
QPen hairByte(Argb colour, double width, int alpha) {
  QPen pen = blueprint::hair(colour, width);
  QColor c = pen.color();
  c.setAlpha(alpha);
  pen.setColor(c);
  return pen;
}

// The tint is mixed into both stops beforehand, which keeps the gradient opaque; the RGB32
// pictures and the widget's opaque painting depend on that.
QLinearGradient sheetGradient(double h, Argb tint) {
  QLinearGradient sheet(0, 0, 0, h);
  sheet.setColorAt(0, qcolor(over(blueprint::kSheetTop, tint)));
  sheet.setColorAt(1, qcolor(over(blueprint::kSheetBottom, tint)));
  return sheet;
}

QRadialGradient vignetteGradient(QSizeF size) {
  // On a 1000 by 600 sheet the radius is 620 and a corner lies about 583 from the centre, so the
  // fade just reaches the corners. On a square sheet the corners lie outside it and stay
  // untouched.
  const double r = 0.62 * std::max(size.width(), size.height());
  QRadialGradient vignette(QPointF(size.width() / 2, size.height() / 2), r);
  vignette.setColorAt(0, qcolor(blueprint::kSheetTop, 0.62));
  vignette.setColorAt(1, qcolor(blueprint::kSheetTop, 0));
  return vignette;
}

// The ruler ticks along the four edges and the title block, at full
// quality.
void drawRulers(QPainter& canvas, QSizeF size) {
  using blueprint::hair;
  using blueprint::kLine;
  const double w = size.width(), h = size.height();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  QPainterPath ticks;
  for (int k = 0;; ++k) {
    const double x = 12.0 * k;
    if (x > w) break;
    // Each fifth tick is long: x = 60 gives 1 and 9 pixels, x = 72 gives 1.2 and 5 pixels.
    const double len = nearWhole(x / 60) ? 9 : 5;
    ticks.moveTo(x, 0);
    ticks.lineTo(x, len);
    ticks.moveTo(x, h);
    ticks.lineTo(x, h - len);
  }
  for (int k = 0;; ++k) {
    const double y = 12.0 * k;
    if (y > h) break;
    const double len = nearWhole(y / 60) ? 9 : 5;
    ticks.moveTo(0, y);
    ticks.lineTo(len, y);
    ticks.moveTo(w, y);
    ticks.lineTo(w - len, y);
  }
  stroke(canvas, ticks, hair(kLine, 1, 0.2));

  // At w = 1000 the 22 percent would be 220, so the cap of 190 applies and left is 792. The height
  // of 38 within the 56 from the bottom leaves the same margin of 18 below as on the right.
  const double m = std::min(0.22 * w, 190.0);
  const double left = w - m - 18, top = h - 56, height = 38;
  // A sheet too narrow or too low for the block goes without it, rather than having it cross the
  // left or top edge.
  if (left > 0 && top > 0) {
    const QRectF block(left, top, m, height);
    stroke(canvas, blueprint::outline(block), hair(kLine, 1, 0.26));
    QPainterPath rules;
    const double mid = top + height / 2;
    rules.moveTo(left, mid);
    rules.lineTo(left + m, mid);
    rules.moveTo(left + 0.38 * m, mid);
    rules.lineTo(left + 0.38 * m, top + height);
    stroke(canvas, rules, hair(kLine, 1, 0.2));
  }
  canvas.restore();
}

// The pictures of the two layers that do not move, kept per painting
// thread for the last size (and tint).
struct Pictures {
  // Size and pixel ratio are read back from the images themselves; only the inputs an image cannot
  // tell are stored beside it. There is one slot per layer, so a request with other inputs
  // replaces the picture.
  QImage sheet, vignette;
  Argb sheetTint = 0;
  bool vignetteRulers = false;
  // At minimal quality nothing moves: the whole sheet, for its inputs.
  QImage still;
  Argb stillTint = 0;
  // The starting values lie outside what a frame can hold: drift runs from 0 to 96 and alpha from
  // 0 to 255.
  double stillDrift = -1;
  int stillAlpha = -1;
};

Pictures& pictures() {
  thread_local Pictures kept;
  return kept;
}

// The pixel size must be rounded exactly as in blank(); if the two differed at a fractional ratio,
// the picture would never fit and would be redrawn at each call.
bool fits(const QImage& image, QSizeF size, qreal ratio) {
  return !image.isNull() && image.size() == (size * ratio).toSize() &&
         image.devicePixelRatio() == ratio;
}

// The pixels start uninitialised, so each caller has to cover or clear the whole image. Setting
// the ratio lets painters on it work in logical units.
QImage blank(QSizeF size, qreal ratio, QImage::Format format) {
  QImage image((size * ratio).toSize(), format);
  image.setDevicePixelRatio(ratio);
  return image;
}

// The reference points into the thread's slot, and a later call on the same thread with other
// inputs replaces the image behind it.
const QImage& sheetPicture(QSizeF size, qreal ratio, Argb tint) {
  Pictures& kept = pictures();
  if (!fits(kept.sheet, size, ratio) || kept.sheetTint != tint) {
    kept.sheet = blank(size, ratio, QImage::Format_RGB32);
    QPainter p(&kept.sheet);
    p.fillRect(QRectF(QPointF(0, 0), size), sheetGradient(size.height(), tint));
    kept.sheetTint = tint;
  }
  return kept.sheet;
}

// The vignette, and at full quality the rulers over it: source-over is
// associative, so the one picture over the grid draws the same.
const QImage& vignettePicture(QSizeF size, qreal ratio, bool rulers) {
  Pictures& kept = pictures();
  if (!fits(kept.vignette, size, ratio) || kept.vignetteRulers != rulers) {
    kept.vignette = blank(size, ratio, QImage::Format_ARGB32_Premultiplied);
    // The gradient is blended onto what is already there, so the uninitialised pixels must be
    // cleared first.
    kept.vignette.fill(Qt::transparent);
    QPainter p(&kept.vignette);
    p.fillRect(QRectF(QPointF(0, 0), size), vignetteGradient(size));
    if (rulers) drawRulers(p, size);
    kept.vignetteRulers = rulers;
  }
  return kept.vignette;
}

}  // namespace

namespace blueprint {

Argb moodTint(StageMood mood) noexcept {
  switch (mood) {
    case StageMood::calm:
      return 0;
    case StageMood::tense:
      return 0x26FFD166;
    case StageMood::victory:
      return 0x336EF3A5;
    case StageMood::defeat:
      return 0x2EFFA088;
  }
  // Reached only by a value outside the cases above, which then counts as calm.
  return 0;
}

// One major cell per 72 units of T: T = 90 gives 1.25, whose fraction 0.25 makes 24 pixels. Using
// floor keeps the result from going negative when T does.
double BackgroundPainter::drift(double T) {
  const double f = T / 72;
  return (f - std::floor(f)) * kMajor;
}

// Swings between 0.94 and 1.06 over 30 units, with the peak at T = 7.5.
double BackgroundPainter::breath(double T) {
  return 1 + 0.06 * std::sin(2 * kPi * T / 30);
}

// The clock counts only by its presence and the drive not at all, because their values reach the
// sheet through Frame. A caller keeping a picture must therefore compare frames as well.
bool BackgroundPainter::shouldRepaint(const BackgroundPainter& old) const noexcept {
  return quality != old.quality || tint != old.tint || myTurn != old.myTurn ||
         playing != old.playing || turnChangedAt != old.turnChangedAt ||
         (clock == nullptr) != (old.clock == nullptr);
}

BackgroundPainter::Frame BackgroundPainter::frame() const {
  const std::optional<double> now =
      clock != nullptr ? std::optional<double>(clock->value()) : std::nullopt;
  AmbientFrame still;
  const AmbientFrame& ambient = drive != nullptr ? drive->step(now, quality) : still;
  const double T = ambient.time;
  const double B = breath(T) * ambient.strength;
  Frame f;
  f.drift = std::round(drift(T) * 4) / 4;
  // Bytes make neighbouring frames compare equal: at strength 1 the minor lines only move between
  // about 16.8 and 18.9 of 255.
  f.minor = alphaOf(withAlpha(kLine, 0.07 * B));
  f.major = alphaOf(withAlpha(kLine, 0.15 * B));
  f.crosses = alphaOf(withAlpha(kCross, 0.22 * B));
  // The line grows for 0.5 clock units after a change of turn. Without a clock it is drawn full
  // length, and the initial turnChangedAt of -100 gives the same for a clock that starts at zero.
  f.turn =
      now ? ease(Easing::easeOutQuart, std::clamp((*now - turnChangedAt) / 0.5, 0.0, 1.0)) : 1.0;
  return f;
}

void BackgroundPainter::paint(QPainter& canvas, QSizeF size) const {
  paint(canvas, size, frame());
}

void BackgroundPainter::paint(QPainter& canvas, QSizeF size, const Frame& f) const {
  // Written as a negated test so that a NaN size is turned away along with empty and negative
  // ones.
  if (!(size.width() > 0 && size.height() > 0)) return;
  // On the raster engine the sheet and the vignette, which do not move, are
  // laid down from pictures, and at minimal quality the whole sheet; other
  // engines (print, the test recorder) get the layers as calls.
  const bool raster =
      canvas.paintEngine() != nullptr && canvas.paintEngine()->type() == QPaintEngine::Raster;
  const qreal ratio = canvas.device() != nullptr ? canvas.device()->devicePixelRatioF() : 1.0;
  if (raster && quality == StageQuality::minimal) {
    Pictures& kept = pictures();
    // Only the major alpha is compared, since minor lines, crosses and the turn line are not drawn
    // at minimal quality. Anything newly drawn at that quality must join this key.
    if (!fits(kept.still, size, ratio) || kept.stillTint != tint || kept.stillDrift != f.drift ||
        kept.stillAlpha != f.major) {
      QImage still = blank(size, ratio, QImage::Format_RGB32);
      QPainter p(&still);
      drawSheet(p, size, f, ratio);
      // The painter has to let go of the image before it is moved into the slot.
      p.end();
      kept.still = std::move(still);
      kept.stillTint = tint;
      kept.stillDrift = f.drift;
      kept.stillAlpha = f.major;
    }
    canvas.drawImage(QPointF(0, 0), kept.still);
    return;
  }
  drawSheet(canvas, size, f, ratio);
}

void BackgroundPainter::drawSheet(QPainter& canvas, QSizeF size, const Frame& f,
                                  qreal ratio) const {
  const double w = size.width(), h = size.height();
  const bool minimal = quality == StageQuality::minimal;
  const bool full = quality == StageQuality::full;
  const bool raster =
      canvas.paintEngine() != nullptr && canvas.paintEngine()->type() == QPaintEngine::Raster;
  canvas.save();
  if (raster) {
    canvas.drawImage(QPointF(0, 0), sheetPicture(size, ratio, tint));
  } else {
    canvas.fillRect(QRectF(0, 0, w, h), sheetGradient(h, tint));
  }
  canvas.setRenderHint(QPainter::Antialiasing);

  // The grid: minor and major lines each one path.
  const double D = f.drift;
  QPainterPath minor, major;
  for (int k = 0;; ++k) {
    // Starts a whole major cell left of the drift, so no gap opens at the left edge as the grid
    // moves. With D = 24 the lines run from -72, and k = 4 gives the major line at 24.
    const double x = D - kMajor + kMinor * k;
    if (!(x < w + kMajor)) break;
    QPainterPath& into = nearWhole((x - D) / kMajor) ? major : minor;
    into.moveTo(x, 0);
    into.lineTo(x, h);
  }
  for (int k = 0;; ++k) {
    // Horizontal lines do not use the drift, so the grid only slides sideways.
    const double y = -kMajor + kMinor * k;
    if (!(y < h + kMajor)) break;
    QPainterPath& into = nearWhole(y / kMajor) ? major : minor;
    into.moveTo(0, y);
    into.lineTo(w, y);
  }
  if (!minimal) stroke(canvas, minor, hairByte(kLine, 1, f.minor));
  stroke(canvas, major, hairByte(kLine, 1, f.major));

  if (!minimal) {
    QPainterPath crosses;
    for (int i = 0;; ++i) {
      const double x = D + kMajor * i;
      if (!(x < w + kMajor)) break;
      for (int j = 0;; ++j) {
        const double y = kMajor * j;
        if (!(y < h + kMajor)) break;
        crosses.moveTo(x - 5, y);
        crosses.lineTo(x + 5, y);
        crosses.moveTo(x, y - 5);
        crosses.lineTo(x, y + 5);
      }
    }
    stroke(canvas, crosses, hairByte(kCross, 1, f.crosses));
  }

  // The vignette darkens the middle of the sheet, lines included.
  if (raster) {
    canvas.drawImage(QPointF(0, 0), vignettePicture(size, ratio, full));
  } else {
    canvas.fillRect(QRectF(0, 0, w, h), vignetteGradient(size));
  }

  // Over the vignette (on the raster engine in its picture): the ruler
  // ticks and the title block.
  if (full && !raster) drawRulers(canvas, size);

  if (playing && !minimal) {
    const double y = h - 14;
    if (myTurn) {
      // The turn shows by side as well as colour: at w = 1000 the line spans 18 to 482 here and
      // 518 to 982 in the other branch.
      dimensionLine(canvas, {18, y}, {w / 2 - 18, y}, kLine, 1.5, 0.55, 6, f.turn);
    } else {
      dimensionLine(canvas, {w / 2 + 18, y}, {w - 18, y}, kTheirTurn, 1.5, 0.55, 6, f.turn);
    }
  }
  canvas.restore();
}

}  // namespace blueprint

// ---- The view.

BlueprintBackground::BlueprintBackground(const StageBuildCtx& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  // Promises Qt that each paint covers the whole widget; the opaque sheet under all other layers
  // keeps that promise.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("blueprint-background"));
  // The first build shows its mood at once.
  shown_ = from_ = to_ = blueprint::moodTint(ctx.state.mood);
  listenToClock();
}

BlueprintBackground::~BlueprintBackground() {
  // The tick callback captures this, so it must not run once the view is being torn down.
  if (ticker_) ticker_->stop();
}

void BlueprintBackground::listenToClock() {
  const base::ValueNotifier<double>* clock = ctx_.reducedMotion ? nullptr : ctx_.clock;
  if (clock == listened_) return;
  listened_ = clock;
  // Dropped before the null check, so that switching to reduced motion or losing the clock also
  // ends the old updates.
  clockSub_ = {};
  if (clock == nullptr) return;
  // Listening does not change the clock.
  clockSub_ = const_cast<base::ValueNotifier<double>*>(clock)->listen([this] { update(); });
}

void BlueprintBackground::setContext(const StageBuildCtx& ctx) {
  // Taken before ctx_ changes, as the comparison at the end needs the painter of the old context.
  // The turn test below likewise reads the old state, while tintTo() needs the new one.
  const blueprint::BackgroundPainter before = painter();
  if (ctx.state.myTurn != ctx_.state.myTurn && ctx.state.phase == StagePhase::playing &&
      ctx.clock != nullptr) {
    turnChangedAt_ = ctx.clock->value();
  }
  ctx_ = ctx;
  listenToClock();
  tintTo(blueprint::moodTint(ctx.state.mood));
  if (painter().shouldRepaint(before)) update();
}

void BlueprintBackground::tintTo(Argb target) {
  // A repeated target leaves a running tween alone instead of restarting it with each context.
  if (target == to_) return;
  to_ = target;
  if (ctx_.reducedMotion) {
    if (ticker_) ticker_->stop();
    shown_ = from_ = to_;
    update();
    return;
  }
  // Starting from the colour on screen keeps a mood change in the middle of a tween from jumping.
  from_ = shown_;
  if (!ticker_) {
    // On the stage's loop and clock where there is one.
    const StageScope* scope = StageScope::maybeOf(this);
    if (scope != nullptr && scope->values().scheduler != nullptr &&
        scope->values().time != nullptr) {
      ticker_ = std::make_unique<ui::FrameTicker>(
          this, *scope->values().scheduler, *scope->values().time, [this](double ms) { tick(ms); });
    } else {
      ticker_ = std::make_unique<ui::FrameTicker>(this, [this](double ms) { tick(ms); });
    }
  }
  ticker_->stop();
  ticker_->start();
}

void BlueprintBackground::tick(double ms) {
  // At 350 of the 700 ms t is 0.5; the clamp makes a late last tick land exactly on the target.
  const double t = std::clamp(ms / kTintMs, 0.0, 1.0);
  shown_ = lerpArgb(from_, to_, t);
  if (t >= 1) {
    ticker_->stop();
    from_ = to_;
  }
  update();
}

blueprint::BackgroundPainter BlueprintBackground::painter() const {
  // Withholding the clock under reduced motion is what makes frame() return a finished turn line.
  return {.clock = ctx_.reducedMotion ? nullptr : ctx_.clock,
          .quality = ctx_.quality,
          .tint = shown_,
          .playing = ctx_.state.phase == StagePhase::playing,
          .myTurn = ctx_.state.myTurn,
          .turnChangedAt = turnChangedAt_,
          .drive = ctx_.ambient};
}

void BlueprintBackground::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  const blueprint::BackgroundPainter now = painter();
  const blueprint::BackgroundPainter::Frame frame = now.frame();
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // Layers above repaint through this one many times a frame, and the grid
  // moves a quarter pixel about every eleventh frame: the same frame of
  // the same inputs is the last picture laid down again.
  if (!pictured_ || picture_.size() != pixels || picture_.devicePixelRatio() != ratio ||
      picturedFrame_ != frame || now.shouldRepaint(*pictured_)) {
    // A picture of the right size is reused without clearing, since the sheet paints over all of
    // it.
    if (picture_.size() != pixels) picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(ratio);
    QPainter p(&picture_);
    // Passes on the frame already taken; the overload without one would call frame() again and
    // step the drive a second time.
    now.paint(p, QSizeF(size()), frame);
    p.end();
    pictured_ = now;
    picturedFrame_ = frame;
    ++renders_;
  }
  QPainter canvas(this);
  canvas.drawImage(QPointF(0, 0), picture_);
}

// ---- The pack.

QWidget* BlueprintPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  // With a parent, Qt's object tree owns the view; without one, the caller does.
  return new BlueprintBackground(ctx, parent);
}

std::optional<FxRecipe> BlueprintPack::fxRecipe(std::string_view name,
                                                const StageFxCtx& ctx) const {
  return blueprintFx(name, ctx);
}

QWidget* BlueprintPack::turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const {
  return blueprintTurnTransition(parent, spec, t);
}

const StageTextStyle* BlueprintPack::bannerStyle() const {
  return &BlueprintText::instance();
}

}  // namespace qv::stage

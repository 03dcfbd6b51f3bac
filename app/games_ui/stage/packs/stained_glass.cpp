/*
 * Paints a row of arched windows over a dark gradient and avoids repainting while the visible
 * colours stay the same. StainedNave steps the ambient drive once per clock value, mood, quality,
 * size and pixel ratio, and turns the frame into a list of glass colours. That list is part of the
 * key of the kept picture, so a tick that changes no colour costs no drawing. When a drawing is
 * due, NavePainter lays the glass between two cached layers that hold the parts independent of the
 * light. The colour helpers serve both the list and the drawing, which keeps the two in agreement.
 */
#include "games_ui/stage/packs/stained_glass.h"

#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ui/paint_pool.h"
#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/hooks/stained_glass_art.h"
#include "games_ui/stage/packs/motion/stained_motion.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/background_picture.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr Argb kNaveTop = 0xFF090614;
constexpr Argb kNaveBottom = 0xFF150C2B;
constexpr Argb kHaze = 0xFF74A9FF;

QPen leadPen(double width, double alpha = 1, Qt::PenJoinStyle join = Qt::MiterJoin) {
  return QPen(qcolor(kStainedLead, alpha), width, Qt::SolidLine, Qt::FlatCap, join);
}

}  // namespace

QWidget* StainedGlassPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new StainedNave(ctx, parent);
}

std::optional<FxRecipe> StainedGlassPack::fxRecipe(std::string_view name,
                                                   const StageFxCtx& ctx) const {
  return stainedFx(name, ctx);
}

const StageTextStyle* StainedGlassPack::bannerStyle() const {
  return &StainedText::instance();
}

// Rounds to one window per 170 px within 3 to 7, then n | 1 lifts an even count to the next odd
// one, so a window stands in the middle. A width of 700 gives 4 and so 5; 1020 gives 6 and so 7.
int NavePainter::windowCount(double width) noexcept {
  const int n = std::clamp(static_cast<int>(std::lround(width / 170)), 3, 7);
  return n | 1;
}

// A window takes 72% of its bay up to the cap: width 700 has 5 bays and gives 100.8, while 1600
// has 7 and would give 164.6, cut to 150.
double NavePainter::windowWidth(double width) noexcept {
  return std::min(0.72 * width / windowCount(width), 150.0);
}

// Brightness rises with distance from the middle, then sways by up to 6% and is scaled by gain. In
// a nave of five the middle window has distance 0 and the outer ones 0.8. The width is a divisor
// and must be above zero, which paint and glassLook check first.
double NavePainter::windowGlow(double width, int i, double time, double gain) noexcept {
  const int n = windowCount(width);
  const double bay = width / n;
  const double half = width / 2;
  // The outer windows are the brighter.
  const double e =
      ease(Easing::easeInOut, std::clamp(std::abs(bay * (i + 0.5) - half) / half, 0.0, 1.0));
  // Period and phase depend on the window index and not on time, so windows breathe out of step
  // while each keeps its own rhythm.
  const double period = 28 + 24 * stainedHash(i, 1);
  const double phase = stainedHash(i, 2);
  const double s = std::sin(2 * kPi * (time / period + phase));
  return (0.6 * e + 0.4) * (1 + 0.06 * s) * gain;
}

std::optional<Argb> NavePainter::moodLight(StageMood mood) noexcept {
  switch (mood) {
    case StageMood::calm:
      return std::nullopt;
    case StageMood::tense:
      return 0xFFF2B33D;
    case StageMood::victory:
      return 0xFF8CF5DE;
    case StageMood::defeat:
      return 0xFFFF7A50;
  }
  // Reached only by a value that matches none of the cases; it is treated like calm.
  return std::nullopt;
}

namespace {

// Where the windows of a nave stand.
struct Nave {
  int count;
  double bay, width;
  QRectF window(int i, double h) const {
    // Centres the window in its bay: at width 700 the bay is 140 and the window 100.8 wide, so
    // window 0 is centred on 70 and starts at 19.6.
    return {bay * (i + 0.5) - width / 2, 0.07 * h, width, 0.86 * h};
  }
};

Nave naveOf(const QSizeF& size) {
  const int n = NavePainter::windowCount(size.width());
  return {n, size.width() / n, NavePainter::windowWidth(size.width())};
}

void naveGradient(QPainter& canvas, const QSizeF& size, StageMood mood) {
  const double w = size.width(), h = size.height();
  const auto light = NavePainter::moodLight(mood);
  // The mood colour is mixed in at 6% at the top and 12% at the bottom, so it shows more strongly
  // toward the floor.
  const Argb top = light ? lerpArgb(kNaveTop, *light, 0.06) : kNaveTop;
  const Argb bottom = light ? lerpArgb(kNaveBottom, *light, 0.12) : kNaveBottom;
  QLinearGradient nave(QPointF(w / 2, 0), QPointF(w / 2, h));
  nave.setColorAt(0, qcolor(top));
  nave.setColorAt(1, qcolor(bottom));
  canvas.fillRect(QRectF(0, 0, w, h), nave);
}

// The 6 px stroke is centred on the path. Its inner half lies under the glass, which is painted
// afterwards.
void windowFrame(QPainter& canvas, const QPainterPath& path) {
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(qcolor(kStainedFrame), 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  canvas.drawPath(path);
}

int columnsOf(double width) {
  // The panes, the centre lead and the colour list all take their column count from here, so the
  // lead falls on the joint between panes.
  return width > 70 ? 2 : 1;
}

// The colours of a window's glass at light g: its panes, the top of its
// sheen, and the one fill at minimal quality.
Argb paneColour(int i, int r, int c, double g) {
  // The clamp matters because g carries the drive's gain and has no upper bound of its own here.
  const double a = (0.1 + 0.08 * stainedHash(7 * i + r, c + 5)) * g;
  return withAlpha(stainedJewel(i, 3 * r + c + 1), std::clamp(a, 0.0, 1.0));
}

Argb sheenColour(double g) {
  return withAlpha(kWhite, std::clamp(0.03 * g, 0.0, 1.0));
}

Argb plainGlassColour(int i, double g) {
  return withAlpha(stainedJewel(i, 0), std::clamp(0.16 * g, 0.0, 1.0));
}

// What lies inside a window's glass and changes with its light.
void windowGlass(QPainter& canvas, const QRectF& rect, const QPainterPath& path, int i, double g,
                 StageQuality quality) {
  canvas.save();
  // An aliased clip: the came drawn over the edge afterwards covers it.
  canvas.setClipPath(path, Qt::IntersectClip);
  canvas.setPen(Qt::NoPen);
  if (quality != StageQuality::minimal) {
    const int cols = columnsOf(rect.width());
    const double pw = rect.width() / cols, ph = rect.height() / 5;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < cols; ++c) {
        // The extra half pixel makes neighbouring panes overlap, so no seam shows between them;
        // what spills past the window is cut by the clip.
        canvas.fillRect(QRectF(rect.left() + c * pw, rect.top() + r * ph, pw + 0.5, ph + 0.5),
                        qcolor(paneColour(i, r, c, g)));
      }
    }
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    sheen.setColorAt(0, qcolor(sheenColour(g)));
    sheen.setColorAt(1, qcolor(kWhite, 0));
    canvas.fillRect(rect, sheen);
  } else {
    canvas.fillRect(rect, qcolor(plainGlassColour(i, g)));
  }
  canvas.restore();
}

// The lead over the glass: the leading and the rose inside, the came
// around it.
void windowLead(QPainter& canvas, const QRectF& rect, const QPainterPath& path,
                StageQuality quality) {
  const double left = rect.left(), top = rect.top(), ww = rect.width(), wh = rect.height();
  const double cx = rect.center().x();
  if (quality != StageQuality::minimal) {
    canvas.save();
    canvas.setClipPath(path, Qt::IntersectClip);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(leadPen(2, 0.9));
    // Four bars at fifths of the height, matching the five rows of panes in windowGlass. Changing
    // the row count means changing both, and glassLook too.
    for (int r = 1; r <= 4; ++r) {
      const double y = top + r * wh / 5;
      canvas.drawLine(QPointF(left, y), QPointF(left + ww, y));
    }
    if (columnsOf(ww) == 2) canvas.drawLine(QPointF(cx, top), QPointF(cx, top + wh));
    if (quality == StageQuality::full) {
      // For a window 100 px wide the rose has radius 26 and its centre 50 px below the top. The
      // four inner circles sit 13 px out on the diagonals with radius 11.7.
      const double rose = 0.26 * ww;
      const QPointF centre(cx, top + 0.5 * ww);
      canvas.drawEllipse(centre, rose, rose);
      canvas.setPen(leadPen(1.6, 0.9));
      for (int k = 0; k < 4; ++k) {
        const double a = k * kPi / 2 + kPi / 4;
        const QPointF at = centre + 0.5 * rose * QPointF(std::cos(a), std::sin(a));
        canvas.drawEllipse(at, 0.45 * rose, 0.45 * rose);
      }
    }
    canvas.restore();
  }
  canvas.setBrush(Qt::NoBrush);
  // Drawn after the clip is restored, so the outer half of the stroke is kept and the came covers
  // the edge of the glass.
  canvas.setPen(leadPen(2.4, 1, Qt::RoundJoin));
  canvas.drawPath(path);
}

void floorHaze(QPainter& canvas, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  // Rising from the lower third, the same across the nave.
  QLinearGradient haze(QPointF(w / 2, 0.7 * h), QPointF(w / 2, h));
  // A gradient pads beyond its ends by default, so filling the whole nave leaves everything above
  // 0.7 of the height untouched.
  haze.setColorAt(0, qcolor(kHaze, 0));
  haze.setColorAt(1, qcolor(kHaze, 0.05));
  canvas.fillRect(QRectF(0, 0, w, h), haze);
}

}  // namespace

void NaveLayers::ensure(const QSizeF& size, StageMood mood, StageQuality quality) {
  // The null test forces the first build even when the arguments equal the members' initial
  // values.
  if (size == size_ && mood == mood_ && quality == quality_ && !under_.isNull()) return;
  size_ = size;
  mood_ = mood;
  quality_ = quality;
  ++builds_;
  // A size below half a pixel rounds to zero, which would give a null image that cannot be painted
  // on and would be rebuilt on each call.
  const QSize pixels = size.toSize().expandedTo(QSize(1, 1));
  const Nave nave = naveOf(size);
  under_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  under_.fill(Qt::transparent);
  over_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  over_.fill(Qt::transparent);
  // Both painters stay open through the loop, so one pass over the windows fills the two layers
  // from the same rectangles and paths.
  QPainter under(&under_);
  QPainter over(&over_);
  under.setRenderHint(QPainter::Antialiasing);
  over.setRenderHint(QPainter::Antialiasing);
  naveGradient(under, size, mood);
  for (int i = 0; i < nave.count; ++i) {
    const QRectF rect = nave.window(i, size.height());
    const QPainterPath path = stainedWindowPath(rect);
    windowFrame(under, path);
    windowLead(over, rect, path, quality);
  }
  floorHaze(over, size);
}

void NavePainter::glassLook(const QSizeF& size, const AmbientFrame& frame, StageQuality quality,
                            std::vector<Argb>& look) {
  // Cleared before the size check, so an empty nave yields an empty list and not the previous
  // colours.
  look.clear();
  const double w = size.width(), h = size.height();
  if (!(w > 0 && h > 0)) return;
  const Nave nave = naveOf(size);
  for (int i = 0; i < nave.count; ++i) {
    // The glow inputs and the pane layout must match those of the drawing. A colour that varies
    // with the light but is not listed here would not cause a redraw. At width 700 each of the 5
    // windows gives 10 panes and a sheen, 55 colours in all; at minimal quality it is 5.
    const double g = windowGlow(w, i, frame.time, frame.strength);
    if (quality == StageQuality::minimal) {
      look.push_back(plainGlassColour(i, g));
      continue;
    }
    const int cols = columnsOf(nave.window(i, h).width());
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < cols; ++c) look.push_back(paneColour(i, r, c, g));
    }
    look.push_back(sheenColour(g));
  }
}

void NavePainter::paint(QPainter& canvas, const QSizeF& size) {
  // Checked before the drive is stepped, so a paint of an empty size does not advance it.
  if (!(size.width() > 0 && size.height() > 0)) return;
  paint(canvas, size, drive_.step(clock_, quality_));
}

void NavePainter::paint(QPainter& canvas, const QSizeF& size, const AmbientFrame& frame) {
  const double w = size.width(), h = size.height();
  if (!(w > 0 && h > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const Nave nave = naveOf(size);
  if (layers_ != nullptr) {
    // What does not change with the light comes from the kept layers; the
    // order of the strokes and fills is the same.
    layers_->ensure(size, mood_, quality_);
    // The kept layers and the panes between them (fills under a window's
    // clip, many of them tall) from a pool thread: the raster engine keeps
    // each on the thread that paints rather than handing it to the pool and
    // waiting. The same pixels.
    ui::drawUnsplit(canvas, [&](QPainter& p) {
      p.drawImage(QPointF(0, 0), layers_->under());
      for (int i = 0; i < nave.count; ++i) {
        const QRectF rect = nave.window(i, h);
        windowGlass(p, rect, stainedWindowPath(rect), i,
                    windowGlow(w, i, frame.time, frame.strength), quality_);
      }
      p.drawImage(QPointF(0, 0), layers_->over());
    });
    canvas.restore();
    return;
  }
  naveGradient(canvas, size, mood_);
  for (int i = 0; i < nave.count; ++i) {
    const QRectF rect = nave.window(i, h);
    const QPainterPath path = stainedWindowPath(rect);
    windowFrame(canvas, path);
    windowGlass(canvas, rect, path, i, windowGlow(w, i, frame.time, frame.strength), quality_);
    windowLead(canvas, rect, path, quality_);
  }
  floorHaze(canvas, size);
  canvas.restore();
}

StainedNave::StainedNave(const StageBuildCtx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // prepared() dereferences the own drive when the context has none, so one must exist before the
  // first paint.
  if (ctx_.ambient == nullptr) ownDrive_ = std::make_unique<AmbientDrive>();
  listenToClock();
}

StainedNave::~StainedNave() = default;

void StainedNave::listenToClock() {
  // Dropped before the early return, so a switch to reduced motion also ends the repaints driven
  // by the old clock.
  clockSub_ = {};
  if (ctx_.reducedMotion || ctx_.clock == nullptr) return;
  // Listening does not change the clock.
  clockSub_ = const_cast<base::ValueNotifier<double>*>(ctx_.clock)->listen([this] { update(); });
}

std::optional<double> StainedNave::clockValue() const {
  // The same condition as in listenToClock: without a subscription the drive is stepped with no
  // clock value.
  if (ctx_.reducedMotion || ctx_.clock == nullptr) return std::nullopt;
  return ctx_.clock->value();
}

void StainedNave::setContext(const StageBuildCtx& ctx) {
  // Both flags compare with the old context and so must be worked out before ctx_ is replaced.
  const bool restyle = ctx.state.mood != ctx_.state.mood || ctx.quality != ctx_.quality ||
                       ctx.reducedMotion != ctx_.reducedMotion || ctx.clock != ctx_.clock;
  const bool relisten = ctx.reducedMotion != ctx_.reducedMotion || ctx.clock != ctx_.clock;
  ctx_ = ctx;
  // Made only when first needed and then kept, so returning to a context without an ambient drive
  // resumes the same one.
  if (ctx_.ambient == nullptr && !ownDrive_) ownDrive_ = std::make_unique<AmbientDrive>();
  if (relisten) listenToClock();
  if (restyle) {
    ++restyles_;
    update();
  }
}

const QImage& StainedNave::prepared() {
  const std::optional<double> clock = clockValue();
  AmbientDrive& drive = ctx_.ambient != nullptr ? *ctx_.ambient : *ownDrive_;
  // The light moves the glass's colours by a level now and then: the
  // picture is drawn again when they change, not for every clock value.
  // The drive is stepped whenever a drawing for every clock value would
  // have stepped it, and only then.
  const auto at =
      std::tuple{clock, ctx_.state.mood, ctx_.quality, QSizeF(size()), devicePixelRatioF()};
  // paintEvent and currentPicture both come through here; the second to ask at an unchanged key
  // reuses the frame and does not step the drive again.
  if (frameAt_ != at) {
    frameAt_ = at;
    frame_ = drive.step(clock, ctx_.quality);
    NavePainter::glassLook(QSizeF(size()), frame_, ctx_.quality, look_);
  }
  // The painter gets the stored frame_ because its overload without a frame would step the drive a
  // second time, and the picture would no longer match look_.
  return picture_.prepared(
      *this, {look_, ctx_.state.mood, ctx_.quality}, [&](QPainter& p, QSizeF s) {
        NavePainter(ctx_.state.mood, clock, ctx_.quality, drive, &layers_).paint(p, s, frame_);
      });
}

void StainedNave::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter(this).drawImage(QPointF(0, 0), prepared());
}

const QImage* StainedNave::currentPicture(double ratio, std::uint64_t& serial) {
  // On null the serial is left as the caller passed it, so it means something only together with a
  // returned picture.
  if (!paintsAlone(*this, ratio)) return nullptr;
  const QImage& image = prepared();
  // The render count serves as the serial, so a caller can tell from an equal number that the
  // picture has not been drawn again.
  serial = static_cast<std::uint64_t>(picture_.renders());
  return &image;
}

}  // namespace qv::stage

#include "games_ui/stage/ambient/ui/ambient_layer.h"

#include <QPainter>

#include <utility>

#include "base/ui/paint_pool.h"
#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ui/ambient_scenes.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/radial_glow.h"
#include "games_ui/stage/style/background_picture.h"

namespace qv::stage {

namespace {

void makeBackground(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setFocusPolicy(Qt::NoFocus);
}

// The clock the painters read: none under reduced motion.
const StageClock* paintClock(const StageBuildCtx& ctx) {
  return ctx.reducedMotion ? nullptr : ctx.clock;
}

// The clock that repaints the layer: none where the ambient time stands
// still anyway.
const StageClock* repaintClock(const StageBuildCtx& ctx) {
  return ctx.quality == StageQuality::minimal ? nullptr : paintClock(ctx);
}

bool sameInputs(const StageBuildCtx& a, const StageBuildCtx& b) {
  return a.state.mood == b.state.mood && a.styleSeed == b.styleSeed &&
         a.reducedMotion == b.reducedMotion && a.quality == b.quality && a.clock == b.clock &&
         a.ambient == b.ambient;
}

base::Subscription listenTo(const StageClock* clock, QWidget* w) {
  if (clock == nullptr) return {};
  // Listening does not change the clock.
  return const_cast<StageClock*>(clock)->listen([w] { w->update(); });
}

// A scene's tall anti-aliased fills (gummies, hills, discs) drawn from a
// pool thread, where the raster engine keeps each on the thread that paints
// instead of handing it to the pool and waiting: one hand-off for the scene.
// The same pixels. A style without a scene draws nothing worth a hand-off.
template <class Draw>
void paintScene(QPainter& p, LiquidStyle style, Draw&& draw) {
  if (!hasScene(style)) {
    draw(p);
    return;
  }
  ui::drawUnsplit(p, std::forward<Draw>(draw));
}

std::optional<double> clockValue(const StageClock* clock) {
  return clock != nullptr ? std::optional<double>(clock->value()) : std::nullopt;
}

}  // namespace

AmbientScene& AmbientSceneSlot::sceneFor(LiquidStyle style, std::int64_t seed) {
  if (!scene_ || style != style_ || seed != seed_) {
    scene_ = qv::stage::sceneFor(style, seed);
    style_ = style;
    seed_ = seed;
    ++builds_;
  }
  return *scene_;
}

template <class Draw>
void LayerPicture::paint(QPainter& canvas, const QWidget& widget, std::optional<double> clock,
                         std::uint64_t generation, Draw&& draw) {
  canvas.drawImage(QPointF(0, 0), prepare(widget, clock, generation, std::forward<Draw>(draw)));
}

namespace {

// `widget`'s picture drawn through `draw` into `image`, made its size at
// its pixel ratio; up to date within `reads` (device pixels, empty: all),
// which `draw` gets as its third argument (the image's rect: all).
template <class Draw>
void drawPicture(QImage& image, const QWidget& widget, Draw&& draw, bool covered,
                 const QRect& reads = {}) {
  const qreal ratio = widget.devicePixelRatioF();
  const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
  bool fresh = false;
  if (image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    fresh = true;
  }
  image.setDevicePixelRatio(ratio);
  // A drawing that covers the picture needs no clearing (a stage-sized
  // pass over memory), unless its size falls between device pixels; a new
  // picture is cleared once, so what is left outside `reads` is defined.
  if (!covered || fresh || QSizeF(widget.size()) * ratio != QSizeF(pixels))
    image.fill(Qt::transparent);
  QPainter p(&image);
  // Taken once the painter holds the image: its bits no longer move.
  const QRect area = readArea(pixels, reads);
  const WalkOnlyWithin within(image, area == image.rect() ? QRect() : area);
  draw(p, QSizeF(widget.size()), area);
}

}  // namespace

template <class Draw>
const QImage& LayerPicture::prepare(const QWidget& widget, std::optional<double> clock,
                                    std::uint64_t generation, Draw&& draw, bool covered,
                                    const QRect& reads) {
  const qreal ratio = widget.devicePixelRatioF();
  const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
  const QRect area = readArea(pixels, reads);
  if (!valid_ || image_.size() != pixels || image_.devicePixelRatio() != ratio || clock_ != clock ||
      generation_ != generation || !within_.contains(area)) {
    drawPicture(image_, widget, std::forward<Draw>(draw), covered, area);
    within_ = area;
    clock_ = clock;
    generation_ = generation;
    valid_ = true;
    ++renders_;
  }
  return image_;
}

AmbientLayer::AmbientLayer(LiquidStyle style, const StageBuildCtx& ctx, AmbientDrive& drive,
                           QWidget* parent)
    : QWidget(parent), drive_(drive), style_(style), ctx_(ctx) {
  makeBackground(*this);
  apply(style, ctx);
}

bool AmbientLayer::empty() const noexcept {
  return !hasScene(style_);
}

void AmbientLayer::setContext(LiquidStyle style, const StageBuildCtx& ctx) {
  if (style == style_ && sameInputs(ctx, ctx_)) {
    ctx_ = ctx;
    return;
  }
  apply(style, ctx);
  update();
}

void AmbientLayer::apply(LiquidStyle style, const StageBuildCtx& ctx) {
  style_ = style;
  ctx_ = ctx;
  ++generation_;
  if (empty()) {
    clockSub_ = {};
    return;
  }
  (void)scenes_.sceneFor(style_, ctx_.styleSeed);
  clockSub_ = listenTo(repaintClock(ctx_), this);
}

void AmbientLayer::paintEvent(QPaintEvent*) {
  if (empty() || width() <= 0 || height() <= 0) return;
  const StageClock* clock = paintClock(ctx_);
  QPainter canvas(this);
  picture_.paint(
      canvas, *this, clockValue(clock), generation_, [&](QPainter& p, QSizeF size, const QRect&) {
        p.setRenderHint(QPainter::Antialiasing);
        paintScene(p, style_, [&](QPainter& q) {
          AmbientPainter(*scenes_.scene(), drive_, PackPalette::of(style_), clock, ctx_.quality)
              .paint(q, size);
        });
      });
}

CalmBackdrop::CalmBackdrop(const StageBuildCtx& ctx, LiquidStyle style, QWidget* parent)
    : QWidget(parent), style_(style), ctx_(ctx) {
  makeBackground(*this);
  if (ctx.ambient == nullptr) ownDrive_ = std::make_unique<AmbientDrive>();
  drive_ = ctx.ambient != nullptr ? ctx.ambient : ownDrive_.get();
  apply(ctx);
}

CalmBackdrop::~CalmBackdrop() = default;

void CalmBackdrop::setContext(const StageBuildCtx& ctx) {
  if (sameInputs(ctx, ctx_)) {
    ctx_ = ctx;
    return;
  }
  apply(ctx);
  update();
}

void CalmBackdrop::apply(const StageBuildCtx& ctx) {
  ctx_ = ctx;
  if (ctx.ambient != nullptr) {
    drive_ = ctx.ambient;
  } else if (drive_ == nullptr || drive_ != ownDrive_.get()) {
    if (!ownDrive_) ownDrive_ = std::make_unique<AmbientDrive>();
    drive_ = ownDrive_.get();
  }
  ++generation_;
  (void)scenes_.sceneFor(style_, ctx_.styleSeed);
  clockSub_ = listenTo(repaintClock(ctx_), this);
}

// The backdrop's drawing, and whether it covers every pixel, to `use`.
template <class Use>
decltype(auto) CalmBackdrop::withDrawing(Use&& use) {
  const StageClock* clock = paintClock(ctx_);
  const PackPalette& palette = PackPalette::of(style_);
  BackdropPainter backdrop(palette, style_, ctx_.state.mood, clock, ctx_.quality, *drive_);
  return use(
      [&](QPainter& p, QSizeF size, const QRect& reads) {
        p.setRenderHint(QPainter::Antialiasing);
        AmbientPainter ambient(*scenes_.scene(), *drive_, palette, clock, ctx_.quality);
        // What the scene lays straight on the backdrop is laid as the
        // backdrop's rows are written, where they are walked.
        SceneUnderlay underlay;
        if (ambient.underlay(size, underlay)) {
          ambient.setUnderlayLaid(backdrop.paint(p, size, underlay));
        } else {
          backdrop.paint(p, size);
        }
        // The scene clipped to what is read: Qt's pixels within a clip
        // rectangle are its pixels there without one.
        const bool clipped =
            reads != QRect(QPoint(0, 0), (size * p.device()->devicePixelRatioF()).toSize()) &&
            p.device()->devicePixelRatioF() == 1;
        paintScene(p, style_, [&](QPainter& q) {
          if (clipped) {
            q.save();
            q.setClipRect(reads, Qt::IntersectClip);
          }
          ambient.paint(q, size);
          if (clipped) q.restore();
        });
      },
      backdrop.opaque());
}

const QImage& CalmBackdrop::prepared(const QRect& reads) {
  return withDrawing([&](auto&& draw, bool covered) -> const QImage& {
    return picture_.prepare(*this, clockValue(paintClock(ctx_)), generation_, draw, covered, reads);
  });
}

std::pair<std::optional<double>, std::uint64_t> CalmBackdrop::pictureInputs() const {
  return {clockValue(paintClock(ctx_)), generation_};
}

void CalmBackdrop::drawPictureInto(QImage& into, const QRect& reads) {
  withDrawing([&](auto&& draw, bool covered) { drawPicture(into, *this, draw, covered, reads); });
}

void CalmBackdrop::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter(this).drawImage(QPointF(0, 0), prepared());
}

const QImage* CalmBackdrop::currentPicture(double ratio, std::uint64_t& serial) {
  return currentPictureFor(ratio, serial, {});
}

const QImage* CalmBackdrop::currentPictureFor(double ratio, std::uint64_t& serial,
                                              const QRect& reads) {
  if (!paintsAlone(*this, ratio)) return nullptr;
  const QImage& image = prepared(reads);
  serial = static_cast<std::uint64_t>(picture_.renders());
  return &image;
}

}  // namespace qv::stage

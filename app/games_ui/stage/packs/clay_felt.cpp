#include "games_ui/stage/packs/clay_felt.h"

#include <QPainter>
#include <QResizeEvent>

#include "base/ui/paint_pool.h"
#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/packs/hooks/clay_felt_art.h"
#include "games_ui/stage/packs/motion/clay_felt_motion.h"
#include "games_ui/stage/style/background_picture.h"

namespace qv::stage {

GameTheme ClayFeltPack::themeFor(const GameTheme& base) const {
  GameColorScheme s = GameTheme::fromSeed(0xFF9C3A6B, Brightness::light).scheme;
  s.surface = 0xFFFFF8EC;
  GameTheme t = base.withScheme(s);
  t.text.weights = {.headlineLarge = 700,
                    .headlineMedium = 700,
                    .titleLarge = 700,
                    .titleMedium = 600,
                    .labelLarge = 600};
  return t;
}

QWidget* ClayFeltPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new ClayFeltBackdrop(ctx, parent);
}

std::optional<FxRecipe> ClayFeltPack::fxRecipe(std::string_view name, const StageFxCtx& ctx) const {
  return clayFx(name, ctx);
}

QWidget* ClayFeltPack::turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const {
  return clayTurnTransition(parent, spec, t);
}

const StageTextStyle* ClayFeltPack::bannerStyle() const {
  return &ClayText::instance();
}

// --- ClayAmbient ---

ClayAmbient::ClayAmbient(const StageBuildCtx& ctx, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  apply(ctx);
}

ClayAmbient::~ClayAmbient() = default;

void ClayAmbient::setContext(const StageBuildCtx& ctx) {
  const bool same = ctx.clock == ctx_.clock && ctx.reducedMotion == ctx_.reducedMotion &&
                    ctx.quality == ctx_.quality && ctx.ambient == ctx_.ambient;
  ctx_ = ctx;
  if (same) return;
  apply(ctx);
  update();
}

void ClayAmbient::apply(const StageBuildCtx& ctx) {
  ctx_ = ctx;
  ++generation_;
  if (ctx.ambient == nullptr && !ownDrive_) ownDrive_ = std::make_unique<AmbientDrive>();
  clockSub_ = {};
  // At minimal quality the ambient time stands still: nothing to repaint.
  if (ctx.clock != nullptr && !ctx.reducedMotion && ctx.quality != StageQuality::minimal) {
    clockSub_ = const_cast<ClayAmbientPainter::Clock*>(ctx.clock)->listen([this] { update(); });
  }
}

void ClayAmbient::paintOn(QPainter& canvas) {
  ++paints_;
  AmbientDrive& drive = ctx_.ambient != nullptr ? *ctx_.ambient : *ownDrive_;
  ClayAmbientPainter(ctx_.reducedMotion ? nullptr : ctx_.clock, ctx_.quality, drive, &layers_)
      .paint(canvas, QSizeF(size()));
}

std::tuple<std::optional<double>, std::uint64_t> ClayAmbient::inputs() const {
  // At minimal quality the ambient time stands still.
  const bool moving =
      ctx_.clock != nullptr && !ctx_.reducedMotion && ctx_.quality != StageQuality::minimal;
  return {moving ? std::optional<double>(ctx_.clock->value()) : std::nullopt, generation_};
}

void ClayAmbient::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter canvas(this);
  paintOn(canvas);
}

// --- ClayFeltBackdrop ---

ClayFeltBackdrop::ClayFeltBackdrop(const StageBuildCtx& ctx, QWidget* parent)
    : QWidget(parent),
      calm_(new CalmBackdrop(ctx, LiquidStyle::clay, this)),
      felt_(new ClayAmbient(ctx, this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void ClayFeltBackdrop::setContext(const StageBuildCtx& ctx) {
  calm_->setContext(ctx);
  felt_->setContext(ctx);
}

const QImage* ClayFeltBackdrop::currentPicture(double ratio, std::uint64_t& serial) {
  return currentPictureFor(ratio, serial, {});
}

const QImage* ClayFeltBackdrop::currentPictureFor(double ratio, std::uint64_t& serial,
                                                  const QRect& reads) {
  if (!paintsLayersAlone(*this, ratio, {calm_, felt_}) || !paintsAlone(*felt_, ratio) ||
      !paintsAlone(*calm_, ratio)) {
    return nullptr;
  }
  const auto [calmAt, calmGeneration] = calm_->pictureInputs();
  const auto [at, generation] = felt_->inputs();
  const auto of = std::tuple{calmAt, calmGeneration, at, generation};
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  const QRect whole(QPoint(0, 0), pixels);
  const QRect area = readArea(pixels, reads);
  if (!pictureOf_ || *pictureOf_ != of || picture_.size() != pixels ||
      picture_.devicePixelRatio() != ratio || !within_.contains(area)) {
    // What Qt's drawing of the two makes over nothing: the backdrop's
    // pixels (laid over clear), the felt drawn over them. The backdrop is
    // drawn straight into this picture, not copied from its own, and only
    // where the reader reads it.
    calm_->drawPictureInto(picture_, area);
    QPainter p(&picture_);
    if (area == whole || ratio != 1) {
      felt_->paintOn(p);
    } else {
      // The felt clipped to what is read (Qt's pixels within a clip
      // rectangle are its pixels there without one), from a pool thread as
      // its own drawing would be: a clipped painter is drawn on this one.
      ui::drawUnsplit(p, [&](QPainter& q) {
        q.setClipRect(area);
        felt_->paintOn(q);
      });
    }
    p.end();
    pictureOf_ = of;
    within_ = area;
    ++pictures_;
  }
  serial = pictures_;
  return &picture_;
}

void ClayFeltBackdrop::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  calm_->setGeometry(rect());
  felt_->setGeometry(rect());
}

}  // namespace qv::stage

/*
 * Supplies the retro pack's theme, motion and backdrop widget. In the backdrop each context goes
 * through apply, which settles the drive, the tint tween and the clock subscription in that order.
 * Clock ticks then move the tint in steps and ask for a repaint, and paintEvent hands the current
 * tint to the painter before drawing.
 */
#include "games_ui/stage/packs/retro_handheld.h"

#include <QPainter>

#include <cmath>

#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/packs/motion/retro_handheld_motion.h"

namespace qv::stage {

GameTheme RetroHandheldPack::themeFor(const GameTheme& base) const {
  // The scheme is seeded as light whatever the base's brightness, and its surface is then replaced
  // by a fixed colour.
  GameColorScheme s = GameTheme::fromSeed(0xFF9E2B57, Brightness::light).scheme;
  s.surface = 0xFFF4EBCF;
  return base.withScheme(s);
}

QWidget* RetroHandheldPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  // A parent owns the widget by Qt's rules; with a null parent the caller has to delete it.
  return new RetroBackdrop(ctx, parent);
}

std::optional<FxRecipe> RetroHandheldPack::fxRecipe(std::string_view name,
                                                    const StageFxCtx& ctx) const {
  return retroFx(name, ctx);
}

QWidget* RetroHandheldPack::turnTransition(QWidget* parent, const StageTurnSpec& spec,
                                           double t) const {
  return retroTurnTransition(parent, spec, t);
}

const StageTextStyle* RetroHandheldPack::bannerStyle() const {
  return &RetroText::instance();
}

// --- RetroBackdrop ---

RetroBackdrop::RetroBackdrop(const StageBuildCtx& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      ownDrive_(ctx.ambient == nullptr ? std::make_unique<AmbientDrive>() : nullptr),
      drive_(ctx.ambient != nullptr ? ctx.ambient : ownDrive_.get()),
      painter_(*drive_, kTransparent, nullptr, ctx.quality, ctx.styleSeed) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  // ctx_ already equals ctx here, so only the first flag makes apply subscribe to the clock and
  // set the tint without a tween.
  apply(ctx, true);
}

RetroBackdrop::~RetroBackdrop() = default;

const RetroBackdropPainter::Clock* RetroBackdrop::paintClock() const noexcept {
  return ctx_.reducedMotion ? nullptr : ctx_.clock;
}

void RetroBackdrop::setContext(const StageBuildCtx& ctx) {
  apply(ctx, false);
}

void RetroBackdrop::apply(const StageBuildCtx& ctx, bool first) {
  // Compared before ctx_ is overwritten, since the old clock and motion setting are gone
  // afterwards.
  const bool newClock = first || ctx.clock != ctx_.clock || ctx.reducedMotion != ctx_.reducedMotion;
  ctx_ = ctx;
  AmbientDrive* drive = ctx.ambient;
  if (drive == nullptr) {
    // The own drive is kept once made, even while the context supplies one, so falling back to it
    // later continues the same drive.
    if (!ownDrive_) ownDrive_ = std::make_unique<AmbientDrive>();
    drive = ownDrive_.get();
  }
  if (drive != drive_) {
    drive_ = drive;
    // The painter was built on the previous drive, so a change of drive needs a new painter.
    painter_ = RetroBackdropPainter(*drive_, tint_, nullptr, ctx.quality, ctx.styleSeed);
  }
  const Argb target = retroMoodTint(ctx.state.mood);
  const RetroBackdropPainter::Clock* clock = paintClock();
  if (first || target != target_) {
    target_ = target;
    // At once on the first build, under reduced motion and where the stage
    // clock stands still; otherwise four steps over 400 ms of stage time.
    if (first || clock == nullptr || ctx.quality == StageQuality::minimal) {
      tint_ = from_ = target_;
      tweenStart_.reset();
    } else {
      // Starting from the tint on screen, not the old target, keeps a mood change in mid-tween
      // from jumping.
      from_ = tint_;
      tweenStart_ = clock->value();
    }
  }
  if (newClock) {
    // The old subscription goes first, so nothing stays subscribed when there is no clock to
    // follow.
    clockSub_ = {};
    if (clock != nullptr) {
      // Listening does not change the clock.
      clockSub_ = const_cast<RetroBackdropPainter::Clock*>(clock)->listen([this] { onClock(); });
    }
  }
  (void)painter_.configure(tint_, clock, ctx.quality, ctx.styleSeed);
  update();
}

void RetroBackdrop::onClock() {
  if (tweenStart_ && ctx_.clock != nullptr) {
    const double p = std::clamp((ctx_.clock->value() - *tweenStart_) / kTintSeconds, 0.0, 1.0);
    // At 0.25 s p is 0.625, which times 4 gives 2.5, floored to 2, so the tint stands half way.
    // The small addend keeps a product just under a whole number through rounding from losing a
    // step.
    const double stepped = std::floor(p * kTintSteps + 0.000001) / kTintSteps;
    tint_ = lerpArgb(from_, target_, stepped);
    if (p >= 1) {
      tint_ = target_;
      tweenStart_.reset();
    }
  }
  update();
}

void RetroBackdrop::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  (void)painter_.configure(tint_, paintClock(), ctx_.quality, ctx_.styleSeed);
  QPainter canvas(this);
  painter_.paint(canvas, QSizeF(size()));
}

}  // namespace qv::stage

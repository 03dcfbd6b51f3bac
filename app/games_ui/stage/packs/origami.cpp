/*
 * Supplies the origami pack's motion and its backdrop widget, which shows a cached picture. A
 * clock tick or a changed context calls update(); paintEvent() then goes through prepared(), which
 * hands the current inputs to the painter and to the picture cache. currentPicture() offers that
 * same image to a caller that draws it itself.
 */
#include "games_ui/stage/packs/origami.h"

#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/packs/motion/origami_motion.h"
#include "games_ui/stage/style/background_picture.h"

namespace qv::stage {

QWidget* OrigamiPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new OrigamiBackdrop(ctx, parent);
}

QWidget* OrigamiPack::turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const {
  return origamiTurnTransition(parent, spec, t);
}

std::optional<FxRecipe> OrigamiPack::fxRecipe(std::string_view name, const StageFxCtx& ctx) const {
  return origamiFx(name, ctx);
}

const StageTextStyle* OrigamiPack::bannerStyle() const {
  return &OrigamiText::instance();
}

// The initializer of painter_ calls drive(), which reads ctx_ and ownDrive_, so the class must
// declare both before painter_.
OrigamiBackdrop::OrigamiBackdrop(const StageBuildCtx& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      ownDrive_(ctx.ambient == nullptr ? std::make_unique<AmbientDrive>() : nullptr),
      painter_(ctx.state.mood, std::nullopt, ctx.quality, ctx.styleSeed, drive()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  listenToClock();
}

OrigamiBackdrop::~OrigamiBackdrop() = default;

AmbientDrive& OrigamiBackdrop::drive() {
  if (ctx_.ambient != nullptr) return *ctx_.ambient;
  if (!ownDrive_) ownDrive_ = std::make_unique<AmbientDrive>();
  return *ownDrive_;
}

// Dropping the old subscription first means that reduced motion or a missing clock leaves none
// behind.
void OrigamiBackdrop::listenToClock() {
  clockSub_ = {};
  if (ctx_.reducedMotion || ctx_.clock == nullptr) return;
  // Listening does not change the clock.
  clockSub_ = const_cast<base::ValueNotifier<double>*>(ctx_.clock)->listen([this] { update(); });
}

std::optional<double> OrigamiBackdrop::clockValue() const {
  if (ctx_.reducedMotion || ctx_.clock == nullptr) return std::nullopt;
  return ctx_.clock->value();
}

// Both comparisons need the old state, so they come before ctx_ is overwritten; listenToClock()
// needs the new one and comes after.
void OrigamiBackdrop::setContext(const StageBuildCtx& ctx) {
  const bool restyle = painter_.shouldRepaint(ctx.state.mood, ctx.quality, ctx.styleSeed);
  const bool relisten = ctx.reducedMotion != ctx_.reducedMotion || ctx.clock != ctx_.clock;
  ctx_ = ctx;
  if (relisten) listenToClock();
  if (restyle || relisten) {
    ++restyles_;
    update();
  }
}

const QImage& OrigamiBackdrop::prepared() {
  const std::optional<double> clock = clockValue();
  painter_.setInputs(ctx_.state.mood, clock, ctx_.quality, ctx_.styleSeed, drive());
  return picture_.prepared(*this, {clock, ctx_.state.mood, ctx_.quality, ctx_.styleSeed},
                           [&](QPainter& p, QSizeF s) { painter_.paint(p, s); });
}

void OrigamiBackdrop::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter(this).drawImage(QPointF(0, 0), prepared());
}

// Returns null, with serial untouched, unless the widget paints alone. prepared() may render, so
// the serial is read after it.
const QImage* OrigamiBackdrop::currentPicture(double ratio, std::uint64_t& serial) {
  if (!paintsAlone(*this, ratio)) return nullptr;
  const QImage& image = prepared();
  serial = static_cast<std::uint64_t>(picture_.renders());
  return &image;
}

}  // namespace qv::stage

/*
 * Draws a short line of banner text and animates its entrance. The widget turns elapsed
 * milliseconds into a progress t_ from 0 to 1, using the duration its current style gives, and
 * each paint hands that progress to the style. The base style converts progress into a scale and
 * opacity, then draws the words with them. Turn labels can also be painted straight onto a
 * caller's canvas, without the widget or its ticker.
 */
#include "games_ui/stage/ui/text/stage_banner.h"

#include <QPainter>

#include <algorithm>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

bool isFinish(StageBannerKind k) {
  return k == StageBannerKind::win || k == StageBannerKind::lose || k == StageBannerKind::draw;
}

bool isTurn(StageBannerKind k) {
  return k == StageBannerKind::yourTurn || k == StageBannerKind::theirTurn;
}

}  // namespace

const StageTextStyle& StageTextStyle::plain() {
  static const StageTextStyle style;
  return style;
}

// Reduced is tested first, so a reduced win banner takes 150 ms, not 500.
base::Millis StageTextStyle::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (isFinish(spec.kind)) return base::Millis(500);
  if (isTurn(spec.kind)) return base::Millis(600);
  return base::Millis(350);
}

BannerPose StageTextStyle::pose(const StageBannerSpec& spec, double t) {
  // Reduced banners only fade; their scale stays at 1.
  if (spec.reduced) return {1, std::clamp(t, 0.0, 1.0)};
  // A turn banner's motion belongs to whoever shows it.
  if (isTurn(spec.kind)) return {1, 1};
  if (isFinish(spec.kind)) {
    // Finish text shrinks into place while fading in: at e = 0.5 the scale is 1.25 and the opacity
    // 0.5.
    const double e = ease(Easing::easeOutCubic, t);
    return {1.5 - 0.5 * e, e};
  }
  // easeOutBack overshoots 1 before settling, which makes the text swell briefly past full size.
  // Opacity follows plain t instead, so it stays within 0 to 1.
  return {0.6 + 0.4 * ease(Easing::easeOutBack, t), std::clamp(t, 0.0, 1.0)};
}

void StageTextStyle::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                           double t) const {
  paintWords(canvas, box, spec, pose(spec, t));
}

void StageTextStyle::paintWords(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                                BannerPose pose) {
  if (pose.opacity <= 0 || pose.scale <= 0 || spec.text.empty()) return;
  canvas.save();
  // Multiplies into the canvas's existing opacity, so a caller's own fade still applies.
  canvas.setOpacity(canvas.opacity() * std::clamp(pose.opacity, 0.0, 1.0));
  const QPointF c = box.center();
  // Moving the origin to the box centre and back makes the text scale about its middle, not the
  // canvas corner.
  canvas.translate(c);
  canvas.scale(pose.scale, pose.scale);
  canvas.translate(-c);
  canvas.setFont(spec.style.font());
  canvas.setPen(qcolor(spec.style.colour));
  canvas.drawText(box, Qt::AlignCenter | Qt::TextDontClip, QString::fromStdString(spec.text));
  canvas.restore();
}

StageBannerSpec StageTurnSpec::labelSpec(std::optional<Argb> color) const {
  StageBannerSpec spec;
  spec.kind = myTurn ? StageBannerKind::yourTurn : StageBannerKind::theirTurn;
  spec.text = text;
  spec.style.colour = color.value_or(scheme.onSurface);
  spec.style.size = 28;
  spec.style.weight = 900;
  spec.scheme = scheme;
  // Keeps pose() on its turn branch, so the plain style draws the label at full size and opacity
  // for any t.
  spec.reduced = false;
  spec.fullEffects = fullEffects;
  spec.quality = quality;
  return spec;
}

void StageTurnSpec::label(QPainter& canvas, const QRectF& box, const StageTextStyle& style,
                          double t, std::optional<Argb> color) const {
  style.build(canvas, box, labelSpec(color), std::clamp(t, 0.0, 1.0));
}

StageBannerText::StageBannerText(StageBannerSpec spec, const StageTextStyle* style,
                                 base::Scheduler& scheduler, const base::Clock& clock,
                                 QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)), style_(style) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  ticker_ =
      std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) { tick(ms); });
  restart();
}

StageBannerText::~StageBannerText() {
  ticker_->stop();
}

// style_ is a borrowed pointer, so a non-null style must outlive its use here.
const StageTextStyle& StageBannerText::style() const noexcept {
  if (spec_.reduced || style_ == nullptr) return StageTextStyle::plain();
  return *style_;
}

void StageBannerText::setBanner(StageBannerSpec spec, const StageTextStyle* style) {
  // Only a new kind or text replays the entrance; other changes repaint at the current progress.
  const bool again = spec.kind != spec_.kind || spec.text != spec_.text;
  spec_ = std::move(spec);
  style_ = style;
  if (again) {
    restart();
  } else {
    update();
  }
}

void StageBannerText::restart() {
  ++entrances_;
  t_ = 0;
  ticker_->stop();
  ticker_->start();
  update();
}

void StageBannerText::tick(double ms) {
  // Read on every tick, so a style swapped in mid-entrance changes the remaining pace: 175 ms is
  // halfway through 350.
  const double duration = static_cast<double>(style().entry(spec_).count());
  t_ = duration <= 0 ? 1.0 : std::clamp(ms / duration, 0.0, 1.0);
  if (t_ >= 1) ticker_->stop();
  update();
}

void StageBannerText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  style().build(p, QRectF(rect()), spec_, t_);
}

}  // namespace qv::stage

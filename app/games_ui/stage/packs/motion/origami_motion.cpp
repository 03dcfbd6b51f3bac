/*
 * Paints a turn as a row of slanted strips and a banner as words on a paper sheet, both driven by
 * one fold curve and a progress t passed in. The turn view turns t into a strip progress, from
 * which each strip works out how far it is open, and then has the spec draw its label with the
 * banner style. For a banner the sheet is measured first, then the canvas is fitted, folded and
 * faded, so sheet and words move as one.
 */
#include "games_ui/stage/packs/motion/origami_motion.h"

#include <QFontMetricsF>
#include <QMatrix4x4>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/hooks/origami_art.h"
#include "games_ui/stage/packs/hooks/origami_hooks.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

namespace {

constexpr double kFlapPerspective = 0.0016;

const EaseCurve kFold(kOrigamiFold);

class OrigamiTurnView final : public QWidget {
 public:
  // Holds the spec by value and one fixed t: another moment needs another view. The parent, when
  // there is one, owns it.
  OrigamiTurnView(const StageTurnSpec& spec, double t, QWidget* parent)
      : QWidget(parent), spec_(spec), t_(t) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const OrigamiStripPainter strips(spec_.myTurn ? 1.0 : -1.0, origamiStripProgress(t_),
                                     OrigamiStripPainter::countOf(spec_.quality),
                                     spec_.myTurn ? kOrigamiVermilion : kOrigamiIndigo);
    strips.paint(p, QSizeF(size()));
    spec_.label(p, QRectF(rect()), OrigamiText::instance(), StageGlyphs::span(t_, 0.2, 0.6));
  }

 private:
  StageTurnSpec spec_;
  double t_;
};

}  // namespace

std::optional<FxRecipe> origamiFx(std::string_view name, const StageFxCtx& ctx) {
  if (name == "confetti" || name == "fireworks") {
    return ctx.tune(
        name, {.gravity = 150, .life = 1.15, .shape = FxShape::spark, .size = 1.3, .speed = 0.9});
  }
  if (name == "petals" || name == "drift") {
    return ctx.tune(name, {.shape = FxShape::spark, .size = 1.2, .speed = 0.85});
  }
  return ctx.tune(name, {.size = 1.1, .speed = 0.9});
}

int OrigamiStripPainter::countOf(StageQuality quality) noexcept {
  switch (quality) {
    case StageQuality::full:
      return 7;
    case StageQuality::lite:
      return 5;
    case StageQuality::minimal:
      return 3;
  }
  return 7;
}

// With seven strips and direction -1, strip 0 stands in slot 6.
int OrigamiStripPainter::slotOf(int i) const noexcept {
  return direction_ > 0 ? i : count_ - 1 - i;
}

// Strip i opens while progress runs from i to i + 1 parts of count + 1. With 7 strips at progress
// 0.3 the product is 2.4: strips 0 and 1 are open, strip 2 is 0.4 open and the rest are shut. The
// last is done at 7/8.
double OrigamiStripPainter::openness(int i) const noexcept {
  // By the strip's own place in the order, so the strips open from the side
  // the direction names.
  return std::clamp(progress_ * (count_ + 1) - i, 0.0, 1.0);
}

bool OrigamiStripPainter::shouldRepaint(const OrigamiStripPainter& old) const noexcept {
  return progress_ != old.progress_ || direction_ != old.direction_ || count_ != old.count_ ||
         colour_ != old.colour_;
}

void OrigamiStripPainter::paint(QPainter& canvas, const QSizeF& size) const {
  if (!(progress_ > 0) || count_ <= 0) return;
  const double w = size.width(), h = size.height();
  const double q = w / count_;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  for (int i = 0; i < count_; ++i) {
    const double f = openness(i);
    if (!(f > 0)) continue;
    const int c = slotOf(i);
    // Half the sideways lean. Fully open on a stage 100 high, the top edge sits 32 right and the
    // bottom 32 left across a height of 64, which is 45 degrees; just opening, the strip is an
    // upright line at its slot's centre.
    const double k = 0.32 * h * f;
    const double cx = (c + 0.5) * q;
    const double m = 0.5 * q * f;
    const QPointF corners[4] = {{cx - m + k, 0.18 * h},
                                {cx + m + k, 0.18 * h},
                                {cx + m - k, 0.82 * h},
                                {cx - m - k, 0.82 * h}};
    // Alternates by opening order, so neighbours differ in tint and the folds stay visible.
    canvas.setBrush(qcolor(lerpArgb(kWhite, colour_, i % 2 != 0 ? 0.22 : 0.1), 0.96));
    canvas.setPen(QPen(qcolor(colour_, 0.55), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    canvas.drawPolygon(corners, 4);
  }
  canvas.restore();
}

// Because the way out only lowers the progress, the strips close in reverse, the last one opened
// first.
double origamiStripProgress(double t) noexcept {
  const double fold = kFold.transform(StageGlyphs::span(t, 0, 0.3));
  const double out = StageGlyphs::span(t, 0.75, 1, EaseCurve::named(Easing::easeIn));
  return std::clamp(fold * (1 - out), 0.0, 1.1);
}

QWidget* origamiTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new OrigamiTurnView(spec, t, parent);
}

const OrigamiText& OrigamiText::instance() {
  static const OrigamiText style;
  return style;
}

base::Millis OrigamiText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  switch (spec.kind) {
    case StageBannerKind::win:
    case StageBannerKind::lose:
    case StageBannerKind::draw:
      return base::Millis(760);
    case StageBannerKind::yourTurn:
    case StageBannerKind::theirTurn:
      return base::Millis(560);
    case StageBannerKind::round:
    case StageBannerKind::ready:
    case StageBannerKind::count:
    case StageBannerKind::go:
      break;
  }
  return base::Millis(420);
}

// The turn kinds take the same colours as the strips in the turn view.
Argb OrigamiText::rim(StageBannerKind kind) noexcept {
  switch (kind) {
    case StageBannerKind::win:
      return kOrigamiTeal;
    case StageBannerKind::lose:
      return kOrigamiRed;
    case StageBannerKind::theirTurn:
    case StageBannerKind::draw:
      return kOrigamiIndigo;
    case StageBannerKind::yourTurn:
    case StageBannerKind::round:
    case StageBannerKind::ready:
    case StageBannerKind::count:
    case StageBannerKind::go:
      break;
  }
  return kOrigamiVermilion;
}

StageTypeStyle OrigamiText::styleOf(const StageBannerSpec& spec) {
  StageTypeStyle style = spec.style;
  // The sheet's padding is measured from this size, so it must be positive; the negated test
  // catches NaN too.
  if (!(style.size > 0)) style.size = 32;
  style.colour = kOrigamiInk;
  return style;
}

OrigamiText::Sheet OrigamiText::sheetOf(const QRectF& box, const StageBannerSpec& spec) {
  const StageTypeStyle style = styleOf(spec);
  const double f = style.size;
  const QFontMetricsF metrics(style.font());
  const double tw = metrics.horizontalAdvance(QString::fromStdString(spec.text));
  // At size 32 the padding adds 40 to the width, and a single narrow letter still gets 88.
  const double w = std::max(1.5 * f, tw) + 2 * (0.5 * f + 4);
  const double h = metrics.height() + 2 * (0.22 * f + 4);
  const double k = std::min({1.0, box.width() / w, box.height() / h});
  const QPointF c = box.center();
  // The rectangle is unscaled and may be larger than the box; the caller has to apply the scale.
  return {QRectF(c.x() - w / 2, c.y() - h / 2, w, h), k};
}

void OrigamiText::paintSheet(QPainter& canvas, const QRectF& rect, Argb rim) {
  const QRectF r = rect.adjusted(3, 3, -3, -3);
  if (r.width() <= 0 || r.height() <= 0) return;
  const LiquidLang& lang = LiquidLang::of(LiquidStyle::origami);
  LiquidLook look;
  look.fill = kWhite;
  look.rimColor = rim;
  look.accent = rim;
  look.selected = true;
  look.detail = false;
  look.elevated = true;
  paintLiquid(canvas, liquidPath(r, lang), r, lang, look);
}

void OrigamiText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                        double t) const {
  if (spec.text.empty()) return;
  const Sheet sheet = sheetOf(box, spec);
  const QRectF& r = sheet.rect;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::TextAntialiasing);
  // Laid out at its own size, scaled down about the box's centre to fit.
  const QPointF c = r.center();
  canvas.translate(c);
  canvas.scale(sheet.scale, sheet.scale);
  canvas.translate(-c);
  double opacity = 1;
  if (spec.quality == StageQuality::minimal) {
    opacity = ease(Easing::easeOut, std::clamp(t, 0.0, 1.0));
  } else {
    const double fold = kFold.transform(StageGlyphs::span(t, 0, 0.8));
    const QPointF hinge(c.x(), r.top());
    // Puts the origin on the top edge, so rotation and squash leave that edge in place; the
    // matching translate below undoes it for the drawing.
    canvas.translate(hinge);
    if (spec.quality == StageQuality::full) {
      // A flap swinging down about its top edge.
      opacity = std::min(6 * t, 1.0);
      QMatrix4x4 flap;
      // Set before the rotation so that it acts on the depth the rotation gives. At 45 degrees a
      // point 100 below the hinge is divided by about 1.11, so the lower edge looks narrower.
      flap(3, 2) = static_cast<float>(kFlapPerspective);
      flap.rotate(static_cast<float>((1 - fold) * 90), 1, 0, 0);
      canvas.setTransform(flap.toTransform(0), true);
    } else {
      opacity = std::min(5 * t, 1.0);
      // The lower bound keeps the matrix invertible when the fold starts at 0; the upper one
      // leaves room for a curve that passes 1.
      canvas.scale(1, std::clamp(fold, 0.05, 1.1));
    }
    canvas.translate(-hinge);
  }
  // Multiplied in, so a fade set by the caller still counts; the clamp covers t below 0.
  canvas.setOpacity(canvas.opacity() * std::clamp(opacity, 0.0, 1.0));
  paintSheet(canvas, r, rim(spec.kind));
  const StageTypeStyle style = styleOf(spec);
  canvas.setFont(style.font());
  canvas.setPen(qcolor(style.colour));
  canvas.drawText(r, Qt::AlignCenter | Qt::TextDontClip, QString::fromStdString(spec.text));
  canvas.restore();
}

}  // namespace qv::stage

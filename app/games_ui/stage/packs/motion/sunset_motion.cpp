/*
 * Draws a glowing band that crosses the stage and chrome lettering that rises into place, both
 * computed afresh from t. sunsetTurnTransition makes a widget for one moment; its paint event sets
 * an opacity that covers band and label alike, has SunsetBand draw the sweep and then passes
 * SunsetText to the spec's label. SunsetText::build eases t, lets tracking set the letter spacing,
 * and measures the text only after that, because the fit and the chrome gradient both depend on
 * the measured box.
 */
#include "games_ui/stage/packs/motion/sunset_motion.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/hooks/sunset_art.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr Argb kDropCopy = 0x8812041F;
constexpr double kEdge = 1e-4;

bool isFinish(StageBannerKind k) {
  return k == StageBannerKind::win || k == StageBannerKind::lose || k == StageBannerKind::draw;
}

double inOutCubic(double x) {
  return ease(Easing::easeInOutCubic, x);
}

// A linear gradient across a rectangle from its left to its right edge.
QLinearGradient across(const QRectF& r) {
  // Reads only the left, the right and the centre height, so a rectangle of zero height works, as
  // the line in SunsetBand::paint needs.
  return QLinearGradient(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

class SunsetTurnView final : public QWidget {
 public:
  SunsetTurnView(const StageTurnSpec& spec, double t, QWidget* parent)
      : QWidget(parent), spec_(spec), t_(t) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The band saves and restores the painter, so this opacity still holds when the label is
    // drawn.
    p.setOpacity(StageGlyphs::envelope(t_, 0.25, 0.3));
    SunsetBand(t_, spec_.myTurn ? 1.0 : -1.0, spec_.quality == StageQuality::minimal,
               spec_.fullEffects)
        .paint(p, QSizeF(size()));
    spec_.label(p, QRectF(rect()), SunsetText::instance(), StageGlyphs::span(t_, 0.1, 0.7), kWhite);
  }

 private:
  StageTurnSpec spec_;
  double t_;
};

}  // namespace

std::optional<FxRecipe> sunsetFx(std::string_view name, const StageFxCtx& ctx) {
  return ctx.tune(name, {.drag = 1.25, .life = 1.45, .size = 1.15, .speed = 0.7});
}

QRectF SunsetBand::bandRect(const QSizeF& size) const {
  const double w = size.width(), h = size.height();
  const double e = inOutCubic(StageGlyphs::span(t_, 0, 0.85));
  const double l = (wide_ ? 0.95 : 0.75) * w;
  const double height = 0.56 * h;
  // The centre travels w + l, from just outside one edge to just outside the other. On a 400 by
  // 100 stage, wide and with direction 1, l is 380: at e = 0 the band spans -380 to 0, at e = 1 it
  // spans 400 to 780.
  const double cx = direction_ > 0 ? -l / 2 + (w + l) * e : w + l / 2 - (w + l) * e;
  return {cx - l / 2, h / 2 - height / 2, l, height};
}

void SunsetBand::paint(QPainter& canvas, const QSizeF& size) const {
  const QRectF band = bandRect(size);
  // Here e is the band's height, not an eased progress as in bandRect.
  const double l = band.width(), e = band.height();
  const double h = size.height();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(Qt::NoPen);
  QLinearGradient glow = across(band);
  glow.setColorAt(0, qcolor(kSunsetMagenta, 0));
  glow.setColorAt(0.3, qcolor(kSunsetMagenta, 0.55));
  glow.setColorAt(0.7, qcolor(kSunsetCoral, 0.55));
  glow.setColorAt(1, qcolor(kSunsetCoral, 0));
  canvas.setBrush(glow);
  canvas.drawRoundedRect(band, e / 2, e / 2);
  if (!plain_) {
    // The highlight trails the middle, against the direction of travel: with l = 380 and direction
    // 1 its centre is 22.8 left of the band's.
    const QRectF hi(band.center().x() - 0.06 * l * direction_ - 0.4 * l, h / 2 - 0.15 * e, 0.8 * l,
                    0.3 * e);
    QLinearGradient shine = across(hi);
    shine.setColorAt(0, qcolor(kSunsetYellow, 0));
    shine.setColorAt(0.5, qcolor(kSunsetYellow, 0.35));
    shine.setColorAt(1, qcolor(kSunsetYellow, 0));
    canvas.setBrush(shine);
    canvas.drawRoundedRect(hi, 0.15 * e, 0.15 * e);
  }
  const double y = h / 2 + 0.16 * e;
  const QRectF span(band.left() + 0.1 * l, y, 0.8 * l, 0);
  QLinearGradient line = across(span);
  line.setColorAt(0, qcolor(kWhite, 0));
  line.setColorAt(0.5, qcolor(kWhite, 0.7));
  line.setColorAt(1, qcolor(kWhite, 0));
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(QBrush(line), 1.5, Qt::SolidLine, Qt::FlatCap));
  canvas.drawLine(QPointF(span.left(), y), QPointF(span.right(), y));
  canvas.restore();
}

QWidget* sunsetTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new SunsetTurnView(spec, t, parent);
}

const SunsetText& SunsetText::instance() {
  static const SunsetText style;
  return style;
}

base::Millis SunsetText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  switch (spec.kind) {
    case StageBannerKind::win:
    case StageBannerKind::lose:
    case StageBannerKind::draw:
      return base::Millis(1100);
    case StageBannerKind::yourTurn:
    case StageBannerKind::theirTurn:
      return base::Millis(850);
    case StageBannerKind::round:
    case StageBannerKind::ready:
    case StageBannerKind::count:
    case StageBannerKind::go:
      break;
  }
  return base::Millis(700);
}

double SunsetText::tracking(double e, double f, bool lite) noexcept {
  // At size 32 the spacing goes from 5.44 at full quality, or 3.2 below it, to 1.6.
  return ((lite ? 0.05 : 0.12) * (1 - e) + 0.05) * f;
}

QLinearGradient SunsetText::chrome(const QRectF& b) {
  QLinearGradient g(QPointF(b.center().x(), b.top()), QPointF(b.center().x(), b.bottom()));
  g.setColorAt(0, qcolor(kWhite));
  g.setColorAt(0.28, qcolor(0xFFE9D8FF));
  // Qt keeps one stop per position: the edge's second stop sits a hair
  // below the first.
  g.setColorAt(0.52, qcolor(0xFFFF9AD5));
  g.setColorAt(0.52 + kEdge, qcolor(0xFFFFB04D));
  g.setColorAt(1, qcolor(0xFFFF5FB0));
  return g;
}

void SunsetText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                       double t) const {
  if (spec.text.empty()) return;
  const double e = inOutCubic(std::clamp(t, 0.0, 1.0));
  // The fade-in ends at t = 0.4, while e goes on moving and tightening the text until 1.
  const double opacity = StageGlyphs::span(t, 0, 0.4, EaseCurve::named(Easing::easeInOut));
  if (spec.quality == StageQuality::minimal) {
    paintWords(canvas, box, spec, {1, opacity});
    return;
  }
  if (opacity <= 0) return;
  const double f = spec.style.size > 0 ? spec.style.size : 32;
  const bool lite = spec.quality != StageQuality::full;
  StageTypeStyle style = spec.style;
  style.size = f;
  style.colour = kWhite;
  // Has to be set before the font is made: tw, and with it the fit and the box, includes the
  // current spacing.
  style.letterSpacing = tracking(e, f, lite);
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  const QString text = QString::fromStdString(spec.text);
  const double tw = metrics.horizontalAdvance(text), th = metrics.height();
  const QPointF c = box.center();
  const QRectF bounds(c.x() - tw / 2, c.y() - th / 2, tw, th);
  const double fit = std::min({1.0, tw > 0 ? box.width() / tw : 1.0, box.height() / th});
  // Finishes get a small extra hop: at size 32 it peaks 0.64 upwards at t = 0.5 and is back to 0
  // at the end.
  const double lift = isFinish(spec.kind) ? 0.02 * std::sin(kPi * t) : 0;

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::TextAntialiasing);
  canvas.setOpacity(canvas.opacity() * std::clamp(opacity, 0.0, 1.0));
  const double k = fit * (0.94 + 0.06 * e);
  // The words start 0.45 f low, 14.4 at size 32, and at 0.94 of their fitted size; the scaling is
  // about the box's centre.
  canvas.translate(c + QPointF(0, f * (0.45 * (1 - e) - lift)));
  canvas.scale(k, k);
  canvas.translate(-c);
  canvas.setFont(font);
  if (!lite) {
    canvas.setPen(qcolor(kDropCopy));
    canvas.drawText(bounds.translated(0, 0.05 * f), Qt::AlignCenter | Qt::TextDontClip, text);
  }
  // Drawn with the gradient as its ink: the text keeps its shape (source-in).
  canvas.setPen(QPen(QBrush(chrome(bounds)), 0));
  // The pen's gradient was built from these same bounds, so both must stay in the same coordinates
  // or the hard edge would cross the letters at another height.
  canvas.drawText(bounds, Qt::AlignCenter | Qt::TextDontClip, text);
  canvas.restore();
}

}  // namespace qv::stage

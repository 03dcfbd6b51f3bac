/*
 * Draws the blueprint turn strip and banner lettering from a progress t, and picks particle
 * tunings by effect name. For a turn, a see-through widget paints the rails first and then the
 * label, lettered by the shared BlueprintText, over them. For a banner, build places the text box,
 * clips the words to the revealed part, then moves the origin to that box's corner and lets
 * BannerPainter add cursor, underline and frame. Nothing is kept between frames, so a given t
 * gives the same picture in whatever order frames are drawn.
 */
#include "games_ui/stage/packs/motion/blueprint_motion.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/hooks/blueprint_art.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

namespace {

// Turns a time window into a 0 to 1 progress: for a window that starts at 0.72 and lasts 0.28, t =
// 0.44 gives -1, held at 0, so the phase has not begun.
double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

bool isFinish(StageBannerKind k) {
  return k == StageBannerKind::win || k == StageBannerKind::lose || k == StageBannerKind::draw;
}

bool isTurn(StageBannerKind k) {
  return k == StageBannerKind::yourTurn || k == StageBannerKind::theirTurn;
}

// Lettering and ornaments both take their size from here, so a style with size 0 or less gets
// matching 32 px distances throughout.
double fontSizeOf(const StageBannerSpec& spec) {
  return spec.style.size > 0 ? spec.style.size : 32;
}

// The band the overlay lays into its turn strip; made again for every
// frame of the transition.
class TurnBand final : public QWidget {
 public:
  // Keeps its own copy of the spec, since painting happens after the caller has returned; t stays
  // fixed for the widget's life.
  TurnBand(const StageTurnSpec& spec, double t, QWidget* parent)
      : QWidget(parent), spec_(spec), t_(t) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("blueprint-turn-transition"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Set before the rails; their painter saves and restores the canvas, so the same fade still
    // holds when the label is drawn.
    p.setOpacity(blueprintTurnEnvelope(t_));
    const blueprint::TurnPainter rails{.t = t_,
                                       .direction = spec_.myTurn ? 1 : -1,
                                       .color = spec_.scheme.primary,
                                       .minimal = spec_.quality == StageQuality::minimal};
    rails.paint(p, size());
    // The label runs from t = 0.15 to 0.55, starting after the rails; at t = 0.35 it is at 0.5.
    spec_.label(p, QRectF(rect()), BlueprintText::instance(), clamp01((t_ - 0.15) / 0.4),
                spec_.scheme.onSurface);
  }

 private:
  StageTurnSpec spec_;
  double t_;
};

}  // namespace

namespace blueprint {

// The head crosses the strip by t = 0.45 and the tail follows from 0.72 to 1, so the rails grow,
// stand at full width, then shrink towards the head's side. With W = 400 and direction 1 the head
// goes from 0 to 400; with -1 both ends run from 400 to 0.
void TurnPainter::paint(QPainter& canvas, QSizeF size) const {
  const double W = size.width(), H = size.height(), y0 = H / 2;
  const double a = ease(Easing::easeOutQuart, clamp01(t / 0.45));
  const double b = ease(Easing::easeInQuart, clamp01((t - 0.72) / 0.28));
  const double head = direction > 0 ? a * W : (1 - a) * W;
  const double tail = direction > 0 ? b * W : (1 - b) * W;
  QPainterPath path;
  for (const double y : {y0 + 0.3 * H, y0 - 0.3 * H}) {
    path.moveTo(tail, y);
    path.lineTo(head, y);
  }
  if (!minimal) {
    path.moveTo(head, y0 + 0.38 * H);
    path.lineTo(head, y0 - 0.38 * H);
    // A tenth of the strip or so: s follows the height up to about 71 px, then stays at 10 so the
    // chevrons don't crowd a tall strip.
    const double s = std::min(0.14 * H, 10.0);
    for (int i = 1; i <= 3; ++i) {
      // Multiplying by direction keeps the chevrons behind the head and pointing at it either way.
      // With s = 10, head = 200 and direction 1 the tips lie at 184, 168 and 152, each with its
      // arms starting 6 further back.
      const double tip = head - 1.6 * s * i * direction;
      const double back = tip - 0.6 * s * direction;
      path.moveTo(back, y0 - s);
      path.lineTo(tip, y0);
      path.moveTo(back, y0 + s);
      path.lineTo(tip, y0);
    }
  }
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setPen(hair(color, 1.5, 0.9));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
  canvas.restore();
}

// Works with the text box's top-left as origin and draws beyond that box on purpose, so the caller
// must have moved the origin and dropped the wipe's clip.
void BannerPainter::paint(QPainter& canvas, QSizeF size) const {
  const double W = size.width(), H = size.height(), F = fontSize;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setBrush(Qt::NoBrush);
  // Stands at reveal × W, which is also the right edge of the clip in build, so the cursor rides
  // on the edge of the wipe.
  if (cursor) {
    canvas.setPen(hair(accent, 1.5, 0.9));
    canvas.drawLine(QPointF(reveal * W, -0.06 * F), QPointF(reveal * W, H + 0.06 * F));
  }
  if (underline && t > 0.45) {
    const double p = ease(Easing::easeOutQuart, clamp01((t - 0.45) / 0.35));
    dimensionLine(canvas, {0, H + 0.16 * F}, {W, H + 0.16 * F}, accent, 1, 0.8, 0.12 * F, p);
  }
  // The floor makes the frame jump instead of glide. At t = 0.78, k is 1: the margin is 0.313 F
  // and the opacity 0.3. From about t = 0.85, k is 3: margin 0.22 F, opacity 0.9. While k is 0 the
  // frame is fully transparent.
  if (frame && t > 0.7) {
    const double k = std::floor(clamp01((t - 0.7) / 0.15) * 3);
    const double grow = F * (0.22 + 0.14 * (1 - k / 3));
    canvas.setPen(hair(ink, 2, clamp01(k / 3) * 0.9));
    canvas.drawPath(outline(QRectF(-grow, -grow, W + 2 * grow, H + 2 * grow)));
  }
  canvas.restore();
}

}  // namespace blueprint

const BlueprintText& BlueprintText::instance() {
  static const BlueprintText style;
  return style;
}

// Reduced is tested first, so it shortens results and turns as well.
base::Millis BlueprintText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (isFinish(spec.kind)) return base::Millis(900);
  if (isTurn(spec.kind)) return base::Millis(650);
  return base::Millis(500);
}

// Both the measuring in textBox and the drawing in build use this style, so a change here keeps
// them in step. Colour is left as the spec has it.
StageTypeStyle BlueprintText::lettering(const StageBannerSpec& spec) {
  const double F = fontSizeOf(spec);
  StageTypeStyle style = spec.style;
  style.family = QStringLiteral("GameBlueprint");
  style.size = F;
  style.weight = 400;
  style.weightAxis.reset();
  style.italic = false;
  style.letterSpacing = 0.08 * F;
  style.height = 1.05;
  return style;
}

double BlueprintText::reveal(double t) {
  return ease(Easing::easeOutQuart, clamp01(t / 0.55));
}

blueprint::BannerPainter BlueprintText::painterFor(const StageBannerSpec& spec, double t) {
  const double R = reveal(t);
  return {.t = t,
          .reveal = R,
          .fontSize = fontSizeOf(spec),
          .ink = spec.style.colour != 0 ? spec.style.colour : spec.scheme.onSurface,
          .accent = spec.scheme.primary,
          .cursor = spec.quality == StageQuality::full && R < 1,
          .underline = spec.quality != StageQuality::minimal,
          .frame = spec.quality == StageQuality::full && isFinish(spec.kind)};
}

// The size of `box` plays no part, only its centre: long text is neither shrunk nor wrapped and
// may stick out.
QRectF BlueprintText::textBox(const QRectF& box, const StageBannerSpec& spec) {
  const StageTypeStyle style = lettering(spec);
  const double F = style.size;
  const QFontMetricsF metrics(style.font());
  const double w = metrics.horizontalAdvance(QString::fromStdString(spec.text));
  const double h = style.lineHeight();
  // Padded by 0.3 F left, top and right and 0.5 F below; the whole centred.
  const double left = box.center().x() - (w + 0.6 * F) / 2 + 0.3 * F;
  // The deeper padding below lifts the words: with F = 32 and h = 40 the top lies 23.2 above the
  // centre, so the text sits 3.2 px high.
  const double top = box.center().y() - (h + 0.8 * F) / 2 + 0.3 * F;
  return {left, top, w, h};
}

void BlueprintText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                          double t) const {
  if (spec.text.empty()) return;
  const StageTypeStyle style = lettering(spec);
  const QRectF text = textBox(box, spec);
  const double R = reveal(t);
  canvas.save();
  canvas.setRenderHint(QPainter::TextAntialiasing);
  if (R < 1) {
    // The wipe: only the left fraction R of the text, with a hard edge.
    canvas.save();
    // Half a size of slack on the left and a text height above and below spare overhanging
    // strokes; only the right edge wipes. With a width of 200 and R = 0.25 it lies 50 px into the
    // text. Intersecting keeps any clip the caller set.
    canvas.setClipRect(
        QRectF(text.left() - 0.5 * style.size, box.top() - text.height(),
               0.5 * style.size + R * text.width(), box.height() + 2 * text.height()),
        Qt::IntersectClip);
  }
  if (R > 0) {
    canvas.setFont(style.font());
    canvas.setPen(qcolor(style.colour));
    canvas.drawText(text, Qt::AlignCenter | Qt::TextDontClip, QString::fromStdString(spec.text));
  }
  // Pairs with the save above under the same test, so R must not change in between; the ornaments
  // then draw unclipped.
  if (R < 1) canvas.restore();
  canvas.translate(text.topLeft());
  painterFor(spec, t).paint(canvas, text.size());
  canvas.restore();
}

double blueprintTurnEnvelope(double t) {
  return StageGlyphs::envelope(t, 0.12, 0.2);
}

// A parent owns the widget in the Qt way; without one the caller must delete it.
QWidget* blueprintTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new TurnBand(spec, t, parent);
}

// Names outside the three groups still go to ctx.tune with mild defaults, so whether an unknown
// name yields a recipe is decided there.
std::optional<FxRecipe> blueprintFx(std::string_view name, const StageFxCtx& ctx) {
  if (name == "ripple" || name == "ringburst") {
    return ctx.tune(name, {.count = 1, .life = 0.85, .size = 0.8, .speed = 1.0});
  }
  if (name == "needle" || name == "lineburst") {
    return ctx.tune(
        name, {.count = 0.8, .life = 0.6, .shape = FxShape::spark, .size = 0.8, .speed = 1.05});
  }
  if (name == "fireworks" || name == "confetti") {
    return ctx.tune(name, {.count = 0.6,
                           .gravity = 60,
                           .life = 0.85,
                           .shape = FxShape::spark,
                           .size = 0.8,
                           .speed = 0.9});
  }
  return ctx.tune(name, {.count = 1, .life = 0.85, .size = 0.9, .speed = 0.9});
}

}  // namespace qv::stage

/*
 * Paints the clay turn pill and the clay banner lettering for a given progress, and tunes particle
 * effects by name. In the turn widget the pose gives a sideways shift and a squash; the pill and
 * its label are then drawn in the same squashed coordinates. Banner words go through a ClayLump,
 * which holds lift, scales and opacity: one per letter at full quality, one for the whole line at
 * lite, while minimal only fades and scales. Progress comes in from the caller and nothing is
 * remembered between frames.
 */
#include "games_ui/stage/packs/motion/clay_felt_motion.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/hooks/clay_felt_art.h"
#include "games_ui/stage/packs/motion/letter_row.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

namespace {

constexpr double kClayPi = std::numbers::pi;
// Used both to size the pill around its label and to inset the label again, so the two stay
// matched.
constexpr double kPillPadX = 34, kPillPadY = 16;

bool turnKind(StageBannerKind k) {
  return k == StageBannerKind::yourTurn || k == StageBannerKind::theirTurn;
}

bool finishKind(StageBannerKind k) {
  return k == StageBannerKind::win || k == StageBannerKind::lose || k == StageBannerKind::draw;
}

// Half the shorter side gives fully round ends: 25 for a 200 × 50 box. The lower bound of 0 covers
// a box inset past its own size.
QPainterPath pill(const QRectF& r) {
  QPainterPath p = windingPath();
  const double radius = std::max(0.0, std::min(r.width(), r.height()) / 2);
  p.addRoundedRect(r, radius, radius);
  return p;
}

// Text with its dark clay shadow, its baseline at `baseline`.
void paintLumpText(QPainter& canvas, const QPointF& baseline, const QString& text, Argb colour,
                   double size) {
  // Shadow first, then the words on top. At size 32 it falls 0.64 px right and 1.6 px down. The
  // text uses the font already set on the canvas.
  canvas.setPen(
      QColor::fromRgba(argbOf(60, redOf(kClayDark), greenOf(kClayDark), blueOf(kClayDark))));
  canvas.drawText(baseline + QPointF(0.02 * size, 0.05 * size), text);
  canvas.setPen(qcolor(colour));
  canvas.drawText(baseline, text);
}

// Draws `text` in `cell` (its advance by the line height) under a lump.
void paintLump(QPainter& canvas, const QRectF& cell, const QString& text, Argb colour, double size,
               const ClayLump& lump) {
  if (lump.opacity <= 0) return;
  // Measures with the canvas's font, so the caller has to set it before calling.
  const QFontMetricsF fm(canvas.font());
  canvas.save();
  canvas.setOpacity(canvas.opacity() * lump.opacity);
  const QPointF foot(cell.center().x(), cell.bottom());
  // Screen y grows downwards, so subtracting the rise lifts the lump. The lift is applied before
  // the scale and is not squashed; the foot of the cell is the fixed point.
  canvas.translate(foot.x(), foot.y() - lump.rise);
  canvas.scale(lump.sx, lump.sy);
  canvas.translate(-foot.x(), -foot.y());
  paintLumpText(canvas, QPointF(cell.left(), cell.top() + fm.ascent()), text, colour, size);
  canvas.restore();
}

class ClayTurnBand final : public QWidget {
 public:
  ClayTurnBand(QWidget* parent, StageTurnSpec spec, double t)
      : QWidget(parent), spec_(std::move(spec)), t_(t) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const StageBannerSpec label = spec_.labelSpec(kWhite);
    const QFont font = label.style.font();
    const QFontMetricsF fm(font);
    const double labelW = fm.horizontalAdvance(QString::fromStdString(label.text));
    // Limited to the strip, so a long label gets a pill as wide as the widget rather than one
    // running past its edges.
    const double w = std::min<double>(width(), labelW + 2 * kPillPadX);
    const double h = std::min<double>(height(), fm.height() + 2 * kPillPadY);
    const ClayTurnPose pose = clayTurnPose(spec_.myTurn, spec_.fullEffects, t_, width());
    const QRectF box((width() - w) / 2 + pose.dx, (height() - h) / 2, w, h);
    const QPointF foot(box.center().x(), box.bottom());
    // Squashes about the pill's bottom centre. The slide is already in `box`, so the pivot travels
    // with the pill and the shift itself is not scaled.
    p.translate(foot);
    p.scale(1 + pose.squash, 1 - pose.squash);
    p.translate(-foot);
    // From here the pill's corner is the origin, which ClayPillPainter and the label's rectangle
    // both count from.
    p.translate(box.topLeft());
    ClayPillPainter(spec_.myTurn ? kClayBorder : kClayBlue).paint(p, box.size());
    spec_.label(
        p, QRectF(QPointF(0, 0), box.size()).adjusted(kPillPadX, kPillPadY, -kPillPadX, -kPillPadY),
        ClayText::instance(), std::clamp((t_ - 0.1) / 0.5, 0.0, 1.0), kWhite);
  }

 private:
  StageTurnSpec spec_;
  double t_;
};

}  // namespace

std::optional<FxRecipe> clayFx(std::string_view name, const StageFxCtx& ctx) {
  if (name == "confetti" || name == "sprinkles" || name == "fireworks") {
    return ctx.tune(name, {.drag = 1.4, .gravity = 160, .life = 1.3, .size = 1.5, .speed = 0.85});
  }
  if (name == "bubbles") return ctx.tune(name, {.life = 1.3, .size = 1.6, .speed = 1});
  return ctx.tune(name, {.drag = 1.2, .life = 1.25, .size = 1.3, .speed = 1});
}

// The 3 px inset leaves room for the shadow, whose lower edge, shifted by 3, just meets the bottom
// of `size`. A side of 6 px or less leaves no body and nothing is drawn. Order matters: shadow,
// body, then the dashed seam 6 px inside the body.
void ClayPillPainter::paint(QPainter& canvas, const QSizeF& size) const {
  const QRectF body = QRectF(QPointF(0, 0), size).adjusted(3, 3, -3, -3);
  if (body.isEmpty()) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const QPainterPath shape = pill(body);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(qcolor(kBlack, 0.12));
  canvas.drawPath(shape.translated(1.5, 3));
  canvas.setBrush(qcolor(colour_));
  canvas.drawPath(shape);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(qcolor(kWhite, 0.7), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  canvas.drawPath(clayDashed(pill(body.adjusted(6, 6, -6, -6)), 5, 3.5));
  canvas.restore();
}

// Slides in until t = 0.45, rests at 0, and goes out the far side from 0.78. On the player's own
// turn with a width of 400, dx runs from -280 through 0 to 280; otherwise it is mirrored. The
// squash swings one and a half times between t = 0.1 and 0.7: at t = 0.2, k is 1/6 and the squash
// about 0.083 with full effects.
ClayTurnPose clayTurnPose(bool mine, bool fullEffects, double t, double width) noexcept {
  const double in = ease(Easing::easeOutCubic, std::clamp(t / 0.45, 0.0, 1.0));
  const double out = ease(Easing::easeInCubic, std::clamp((t - 0.78) / 0.22, 0.0, 1.0));
  const double k = std::clamp((t - 0.1) / 0.6, 0.0, 1.0);
  const double d = mine ? 1 : -1;
  return {.dx = d * (-(1 - in) * 0.7 * width + out * 0.7 * width),
          .squash = std::sin(3 * kClayPi * k) * (1 - k) * (fullEffects ? 0.1 : 0.07)};
}

// The widget is created for this one t; its Qt parent, if given, deletes it.
QWidget* clayTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new ClayTurnBand(parent, spec, t);
}

// --- ClayText ---

const ClayText& ClayText::instance() {
  static const ClayText style;
  return style;
}

// The reduced case comes before the kinds, so it also cuts results and turns to 150 ms.
base::Millis ClayText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (finishKind(spec.kind)) return base::Millis(1000);
  if (turnKind(spec.kind)) return base::Millis(780);
  return base::Millis(680);
}

// A turn banner gets 0.6 of the usual squash: 0.18 with full effects, 0.132 without.
double ClayText::squashOf(const StageBannerSpec& spec) noexcept {
  return (spec.fullEffects ? 0.3 : 0.22) * (turnKind(spec.kind) ? 0.6 : 1);
}

// Rises from 0.9 size below... no bounce in the fall itself; the life is in the squash. At a = 1/7
// and amount 0.3, w is about 0.242, so the lump is 1.12 wide and 0.76 high. The max keeps the base
// of pow from going negative, which with the exponent 1.4 would give NaN. Full opacity is reached
// at a = 0.2.
ClayLump ClayText::lump(double a, double size, double amount) noexcept {
  const double d = ease(Easing::easeOutCubic, a);
  const double w = std::sin(3.5 * kClayPi * a) * std::pow(std::max(0.0, 1 - a), 1.4) * amount;
  return {.rise = (1 - d) * 0.9 * size,
          .sx = 1 + 0.5 * w,
          .sy = 1 - w,
          .opacity = std::clamp(a / 0.2, 0.0, 1.0)};
}

void ClayText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                     double t) const {
  if (spec.text.empty()) return;
  const double size = spec.style.size > 0 ? spec.style.size : 32;
  StageTypeStyle style = spec.style;
  // Written back into the style so that the font and the size-based offsets agree when the spec's
  // size is 0 or less.
  style.size = size;
  const QFont font = style.font();
  const QString text = QString::fromStdString(spec.text);
  const double amount = squashOf(spec);
  canvas.save();
  canvas.setRenderHint(QPainter::TextAntialiasing, true);
  canvas.setFont(font);
  const QFontMetricsF fm(font);
  const double textW = fm.horizontalAdvance(text);
  // Shrinks to fit but does not enlarge: text 400 wide in a box 200 wide and high enough gives
  // 0.5. The tiny lower bounds avoid dividing by zero for text without width.
  const double scale = std::min(
      {1.0, box.width() / std::max(textW, 1e-6), box.height() / std::max(fm.height(), 1e-6)});
  // Laid out at natural size about the box's centre; the minimal and lite cases scale the canvas
  // about that same centre, so the line stays centred.
  const QRectF whole(box.center().x() - textW / 2, box.center().y() - fm.height() / 2, textW,
                     fm.height());
  switch (spec.quality) {
    case StageQuality::minimal: {
      // The back easing passes 1 before it settles, so the words can briefly exceed the fitted
      // size.
      const double s = (0.8 + 0.2 * ease(Easing::easeOutBack, t)) * scale;
      canvas.setOpacity(canvas.opacity() * std::clamp(t, 0.0, 1.0));
      canvas.translate(box.center());
      canvas.scale(s, s);
      canvas.translate(-box.center());
      paintLumpText(canvas, QPointF(whole.left(), whole.top() + fm.ascent()), text, style.colour,
                    size);
      break;
    }
    case StageQuality::full: {
      // The stagger needs the total count to place each letter's start, so it is taken before the
      // row is painted.
      const int n = static_cast<int>(StageGlyphs::characters(text).size());
      // The row gets the unscaled box, font and size; the fit computed above is not applied in
      // this case.
      paintLetterRow(canvas, box, text, font, size, [&](QPainter& p, const LetterCell& cell) {
        paintLump(p, cell.box, cell.character, style.colour, size,
                  lump(StageGlyphs::stagger(cell.index, n, t, 0.55), size, amount));
      });
      break;
    }
    case StageQuality::lite:
      canvas.translate(box.center());
      canvas.scale(scale, scale);
      canvas.translate(-box.center());
      // The clamp keeps a within 0 to 1, the range the lump's curves are meant to run over.
      paintLump(canvas, whole, text, style.colour, size,
                lump(std::clamp(t, 0.0, 1.0), size, amount));
      break;
  }
  canvas.restore();
}

}  // namespace qv::stage

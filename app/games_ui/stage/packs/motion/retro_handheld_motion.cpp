/*
 * Draws the retro turn strip and banner lettering from a time t that the caller passes in.
 * retroTurnTransition builds a widget for one t; when painted, it shifts by retroTurnOffset, lets
 * RetroPlatePainter draw the plate and its arrow cells, then has the spec write its label through
 * RetroText. RetroText::build asks types whether the letters appear in steps; if so, shown gives
 * how many are visible, otherwise the word is painted whole and shrunk to fit. retroFx stands
 * apart and adjusts particle recipes.
 */
#include "games_ui/stage/packs/motion/retro_handheld_motion.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"
#include "games_ui/stage/packs/motion/letter_row.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

namespace {

bool isTurnKind(StageBannerKind k) {
  return k == StageBannerKind::yourTurn || k == StageBannerKind::theirTurn;
}

bool isFinishKind(StageBannerKind k) {
  return k == StageBannerKind::win || k == StageBannerKind::lose || k == StageBannerKind::draw;
}

// The words with their ghost (4 px left at 0.18, the newest typed
// character only), their ink shadow at (2, 2) and themselves.
void paintWord(QPainter& canvas, const QPointF& baseline, const QString& text, Argb colour,
               bool ghost) {
  if (ghost) {
    canvas.setPen(qcolor(colour, 0.18));
    canvas.drawText(baseline + QPointF(-4, 0), text);
  }
  canvas.setPen(qcolor(kRetroInk, 0.4));
  canvas.drawText(baseline + QPointF(2, 2), text);
  canvas.setPen(qcolor(colour));
  canvas.drawText(baseline, text);
}

class RetroTurnBand final : public QWidget {
 public:
  RetroTurnBand(QWidget* parent, StageTurnSpec spec, double t)
      : QWidget(parent), spec_(std::move(spec)), t_(t) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The shift comes before the plate and the label, so both move as one. The label runs from t =
    // 0.2, while the plate is still arriving, to 0.6, before the plate starts to leave at 0.75.
    p.translate(retroTurnOffset(spec_.myTurn, t_, width()), 0);
    RetroPlatePainter(spec_.myTurn).paint(p, QSizeF(size()));
    p.setRenderHint(QPainter::TextAntialiasing, true);
    spec_.label(p, QRectF(rect()), RetroText::instance(), StageGlyphs::span(t_, 0.2, 0.6),
                kRetroInk);
  }

 private:
  StageTurnSpec spec_;
  double t_;
};

}  // namespace

std::optional<FxRecipe> retroFx(std::string_view name, const StageFxCtx& ctx) {
  const FxRecipe* recipe = FxRecipes::byName(name);
  if (recipe == nullptr) return std::nullopt;
  // The recipe is looked up here only to read its shape: a ring must not be given the pixel shape
  // below.
  if (recipe->shape == FxShape::ring) return ctx.tune(name, {.life = 0.8, .speed = 1.0});
  return ctx.tune(name,
                  {.drag = 3.0, .life = 0.8, .shape = FxShape::pixel, .size = 1.5, .speed = 0.85});
}

std::vector<QRectF> RetroPlatePainter::arrowCells(bool mine, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  // For a 200 by 50 plate that is mine, cy is 25 and x0 is 16. Columns start at x = 16, 20, 24 and
  // 28; the upper cells step down through y = 13, 17, 21, 25 and the lower ones up through 33, 29,
  // 25.
  const double cy = std::round((0.2 * h + 0.8 * h) / 2);
  const double x0 = mine ? 16 : std::round(w - 16);
  std::vector<QRectF> cells;
  for (int i = 0; i < 4; ++i) {
    const double x = mine ? x0 + 4 * i : x0 - 4 * i - 4;
    cells.emplace_back(x, cy - 4 * (3 - i), 4, 4);
    if (i < 3) cells.emplace_back(x, cy + 4 * (3 - i) - 4, 4, 4);
  }
  return cells;
}

void RetroPlatePainter::paint(QPainter& canvas, const QSizeF& size) const {
  const double w = size.width(), h = size.height();
  const QRectF plate(QPointF(0, 0.2 * h), QPointF(w, 0.8 * h));
  const QPainterPath path = retroPath(plate, 4);
  const Argb colour = mine_ ? kRetroPlum : kRetroBlue;
  LiquidLook look;
  look.fill = kRetroCream;
  look.rimColor = colour;
  look.accent = colour;
  look.selected = true;
  look.alpha = 1;
  look.good = kRetroGreen;
  look.bad = kRetroRed;
  look.elevated = true;
  paintRetro(canvas, path, LiquidLang::of(LiquidStyle::retro), look, true);
  HardPaint(canvas).fill(arrowCells(mine_, size), colour);
}

double retroTurnOffset(bool mine, double t, double width) noexcept {
  const double in =
      retroStep(4, EaseCurve::named(Easing::easeOutCubic)).transform(StageGlyphs::span(t, 0, 0.3));
  const double out =
      retroStep(4, EaseCurve::named(Easing::easeIn)).transform(StageGlyphs::span(t, 0.75, 1));
  const double dir = mine ? 1 : -1;
  // Before snapping, in = 0 gives -dir * width, in = 1 with out = 0 gives 0, and out = 1 gives dir
  // * width. With width 400, mine and in at 0.5, the plate stands at -200.
  return snap2(dir * (out - (1 - in)) * width);
}

QWidget* retroTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  // The widget keeps the t it was made with, so another moment needs another widget. Qt deletes it
  // with its parent; without a parent the caller has to.
  return new RetroTurnBand(parent, spec, t);
}

// --- RetroText ---

const RetroText& RetroText::instance() {
  static const RetroText style;
  return style;
}

base::Millis RetroText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (isFinishKind(spec.kind)) return base::Millis(600);
  if (isTurnKind(spec.kind)) return base::Millis(480);
  return base::Millis(330);
}

bool RetroText::types(const StageBannerSpec& spec) noexcept {
  // Turn labels type only at full quality, other kinds at lite too: yourTurn at lite is painted
  // whole, win at lite is typed.
  return spec.quality != StageQuality::minimal &&
         (!isTurnKind(spec.kind) || spec.quality == StageQuality::full);
}

int RetroText::shown(int count, double t) noexcept {
  const double stepped =
      retroStep(8, EaseCurve::named(Easing::linear)).transform(std::clamp(t, 0.0, 1.0));
  // Rounding up means any step above zero shows a character: with 5 characters, a stepped value of
  // 0.125 gives 0.625 and so 1, and 0.25 gives 2.
  return static_cast<int>(std::ceil(stepped * count));
}

void RetroText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                      double t) const {
  if (spec.text.empty()) return;
  const double size = spec.style.size > 0 ? spec.style.size : 32;
  StageTypeStyle style = spec.style;
  style.size = size;
  const QFont font = style.font();
  const QString text = QString::fromStdString(spec.text);
  const Argb colour = style.colour;
  canvas.save();
  canvas.setRenderHint(QPainter::TextAntialiasing, true);
  if (!types(spec)) {
    canvas.setFont(font);
    const QFontMetricsF fm(font);
    const double width = fm.horizontalAdvance(text);
    // The 1.0 keeps short words from being enlarged, and 1e-6 avoids dividing by zero. A word 400
    // wide and 32 high in a 200 by 40 box gets 0.5.
    const double scale = std::min(
        {1.0, box.width() / std::max(width, 1e-6), box.height() / std::max(fm.height(), 1e-6)});
    canvas.translate(box.center());
    canvas.scale(scale, scale);
    paintWord(canvas, QPointF(-width / 2, -fm.height() / 2 + fm.ascent()), text, colour, false);
    canvas.restore();
    return;
  }
  const int n = static_cast<int>(StageGlyphs::characters(text).size());
  const int visible = shown(n, t);
  paintLetterRow(canvas, box, text, font, size, [&](QPainter& p, const LetterCell& cell) {
    if (cell.index >= visible) return;  // hidden characters keep their place
    // From t = 0.8 no letter has a ghost, so the finished word does not keep one on its last
    // character.
    const bool ghost = cell.index == visible - 1 && t < 0.8;
    const QFontMetricsF fm(p.font());
    paintWord(p, QPointF(cell.box.left(), cell.box.top() + fm.ascent()), cell.character, colour,
              ghost);
  });
  canvas.restore();
}

}  // namespace qv::stage

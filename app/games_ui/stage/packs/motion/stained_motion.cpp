/*
 * Paints banner lettering with a soft coloured shadow, worked out from a spec and a time t. build
 * chooses one of three routes: minimal or reduced banners go to paintWords, lite ones become a
 * single Piece holding the whole text, and full ones become a Piece per letter, each with its own
 * progress. The last two meet in paintPieces, which renders the shadows into one offscreen image,
 * blurs it once and then draws the letters on top.
 */
#include "games_ui/stage/packs/motion/stained_motion.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/ui/image_blur.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

namespace {

bool isFinish(StageBannerKind k) {
  return k == StageBannerKind::win || k == StageBannerKind::lose || k == StageBannerKind::draw;
}

bool isTurn(StageBannerKind k) {
  return k == StageBannerKind::yourTurn || k == StageBannerKind::theirTurn;
}

// One piece of lettering: its words, where they stand, how opaque they are
// and how strong their amber shadow is.
struct Piece {
  QString text;
  QRectF box;
  double opacity = 1;
  double glow = 0;
};

// The shadows first, blurred together in one layer (a blur is linear, so
// one pass serves every piece), then the letters.
void paintPieces(QPainter& canvas, const QFont& font, Argb colour, const std::vector<Piece>& pieces,
                 double blurRadius) {
  QRectF bounds;
  bool glowing = false;
  for (const Piece& p : pieces) {
    if (p.glow * p.opacity <= 0) continue;
    bounds = bounds.united(p.box);
    glowing = true;
  }
  if (glowing && blurRadius > 0) {
    // The blur radius as a deviation, the way text shadows are drawn.
    const double sigma = 0.57735 * blurRadius + 0.5;
    // Three deviations of margin leave room for the blur to fade out instead of ending at a hard
    // edge. A radius of 14 gives a sigma of about 8.58 and so about 25.7 on each side.
    const QRectF area = bounds.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    const QTransform& world = canvas.worldTransform();
    // The square root of the determinant is the mean linear scale, so the layer matches the
    // canvas's resolution: a canvas scaled by 2 has determinant 4 and gives 2. The lower limits
    // keep the image from having no pixels.
    const double scale = std::max(0.05, std::sqrt(std::abs(world.determinant())));
    const QSize pixels(std::max(1, int(std::ceil(area.width() * scale))),
                       std::max(1, int(std::ceil(area.height() * scale))));
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the blur changes the image's pixels.
      QPainter p(&shadow);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.scale(scale, scale);
      p.translate(-area.topLeft());
      p.setFont(font);
      for (const Piece& piece : pieces) {
        const double a = piece.glow * piece.opacity;
        if (a <= 0) continue;
        p.setPen(qcolor(StainedText::kGlow, std::clamp(a, 0.0, 1.0)));
        p.drawText(piece.box, Qt::AlignCenter | Qt::TextDontClip, piece.text);
      }
    }
    // sigma is in canvas units and the image in pixels, hence the factor.
    ui::blurImage(shadow, sigma * scale);
    canvas.drawImage(area, shadow);
  }
  canvas.setFont(font);
  // The caller may already have faded the canvas, so each piece multiplies that opacity, and it is
  // put back afterwards.
  const double base = canvas.opacity();
  for (const Piece& p : pieces) {
    if (p.opacity <= 0) continue;
    canvas.setOpacity(base * std::clamp(p.opacity, 0.0, 1.0));
    canvas.setPen(qcolor(colour));
    canvas.drawText(p.box, Qt::AlignCenter | Qt::TextDontClip, p.text);
  }
  canvas.setOpacity(base);
}

}  // namespace

std::optional<FxRecipe> stainedFx(std::string_view name, const StageFxCtx& ctx) {
  return ctx.tune(name, {.drag = 1.3, .life = 1.6, .size = 1.2, .speed = 0.7});
}

const StainedText& StainedText::instance() {
  static const StainedText style;
  return style;
}

base::Millis StainedText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (isFinish(spec.kind)) return base::Millis(1500);
  if (isTurn(spec.kind)) return base::Millis(1000);
  return base::Millis(800);
}

double StainedText::glowAlpha(double t) noexcept {
  // A parabola, negative outside 0 to 1, where paintPieces then skips the shadow; t = 0.25 gives
  // 0.3375.
  return (1 - t) * 0.45 * t * 4;
}

double StainedText::glowBlur(const StageTypeStyle& style) noexcept {
  return 0.5 * (style.size > 0 ? style.size : 28);
}

void StainedText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                        double t) const {
  if (spec.text.empty()) return;
  const double u = std::clamp(t, 0.0, 1.0);
  if (spec.quality == StageQuality::minimal || spec.reduced) {
    paintWords(canvas, box, spec, {1, ease(Easing::easeOut, u)});
    return;
  }
  StageTypeStyle style = spec.style;
  if (!(style.size > 0)) style.size = 32;
  const double size = style.size;
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  const QString text = QString::fromStdString(spec.text);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::TextAntialiasing);

  if (spec.quality == StageQuality::lite) {
    const double e = ease(Easing::easeOutCubic, u);
    const QPointF c = box.center();
    // Shrinks from 1.05 to 1 about the box's centre; the two translations keep that point still.
    const double k = 1.05 - 0.05 * e;
    canvas.translate(c);
    canvas.scale(k, k);
    canvas.translate(-c);
    paintPieces(canvas, font, spec.style.colour, {{text, box, e, glowAlpha(u)}},
                glowBlur(spec.style));
    canvas.restore();
    return;
  }

  // Full: the letters in a row that fits the box, each rising in its turn.
  const std::vector<QString> chars = StageGlyphs::characters(text);
  const int n = static_cast<int>(chars.size());
  std::vector<double> widths;
  widths.reserve(chars.size());
  double natural = 0;
  for (const QString& ch : chars) {
    // A space takes a fixed share of the size instead of the font's own advance: 9.6 at size 32.
    widths.push_back(ch == QStringLiteral(" ") ? 0.3 * size : metrics.horizontalAdvance(ch));
    natural += widths.back();
  }
  const double height = metrics.height();
  const double k = std::min(
      {1.0, natural > 0 ? box.width() / natural : 1.0, height > 0 ? box.height() / height : 1.0});
  const QPointF c = box.center();
  canvas.translate(c);
  canvas.scale(k, k);
  // Puts the origin at the row's top left corner, so the pieces below are placed in unscaled
  // units.
  canvas.translate(-natural / 2, -height / 2);
  std::vector<Piece> pieces;
  pieces.reserve(chars.size());
  double x = 0;
  for (int i = 0; i < n; ++i) {
    const QString& ch = chars[std::size_t(i)];
    const double w = widths[std::size_t(i)];
    // A space adds no piece but still moves x on. At size 32 a letter starts 3.84 below its place
    // and e brings it up as it fades in; the glow follows s, the progress before easing.
    if (ch != QStringLiteral(" ")) {
      const double s = StageGlyphs::stagger(i, n, u, 0.6);
      const double e = ease(Easing::easeOutCubic, s);
      pieces.push_back({ch, QRectF(x, 0.12 * size * (1 - e), w, height), e, glowAlpha(s)});
    }
    x += w;
  }
  paintPieces(canvas, font, spec.style.colour, pieces, glowBlur(spec.style));
  canvas.restore();
}

}  // namespace qv::stage

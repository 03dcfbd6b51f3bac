// What the packs' banner texts and turn transitions draw with: the words of
// a banner as one block, per-character rows laid out like the stage's glyph
// rows, offscreen layers for masks and blends, soft shadows, and the view a
// turn transition is shown in.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

#include "games_ui/stage/ui/text/stage_banner.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage::motion {

// A style without a size of its own is set at 32 px.
inline constexpr double kDefaultSize = 32;
double fontSizeOf(const StageTypeStyle& style) noexcept;
// The style at its banner size.
StageTypeStyle sized(const StageTypeStyle& style);
bool isTurn(StageBannerKind kind) noexcept;
bool isFinish(StageBannerKind kind) noexcept;

// Words in one line of a style: the font, the size they take, the baseline.
struct TextBlock {
  QString text;
  QFont font;
  QSizeF size;
  double ascent = 0;

  static TextBlock of(const QString& text, const StageTypeStyle& style);
  // The block centred in a box.
  QRectF centredIn(const QRectF& box) const;
  // Draws the words with their box's top-left at `at`.
  void draw(QPainter& canvas, QPointF at, Argb colour) const;
  // The outline of the words with their box's top-left at `at`.
  QPainterPath path(QPointF at) const;
};

// Scale about a point.
void scaleAbout(QPainter& canvas, QPointF at, double sx, double sy);

// An offscreen ARGB32 layer over a box of the canvas, at the canvas's pixel
// ratio times `detail` (for layers drawn enlarged).
class Layer {
 public:
  Layer(const QPainter& canvas, const QRectF& box, double detail = 1);
  // Draws in the canvas's logical coordinates.
  QPainter& painter() { return painter_; }
  QImage& image() { return image_; }
  const QRectF& box() const noexcept { return box_; }
  // Ends painting and lays the layer down at its box.
  void drawOn(QPainter& canvas);

 private:
  QRectF box_;
  QImage image_;
  QPainter painter_;
};

// Fills `path` shifted by `offset` in `colour`, blurred by a blur radius
// `radius` (σ = 0.57735 r + 0.5, the usual reading of a blur radius).
void softShadow(QPainter& canvas, const QPainterPath& path, Argb colour, QPointF offset,
                double radius);
double sigmaOf(double blurRadius) noexcept;

// One character of a row: its size and how it draws at the origin.
using RowGlyph = Glyph;
using RowBuilder = StageGlyphs::Builder;

// The characters of `text` as the stage's glyph rows lay them out (a space
// is a gap 0.3 × size wide and not built; n counts every character),
// scaled down to fit the box, never up, and centred in it.
struct GlyphLine {
  std::vector<QString> characters;
  std::vector<Glyph> glyphs;  // empty for gaps
  std::vector<double> widths;
  QSizeF natural;

  static GlyphLine of(const QString& text, double size, const RowBuilder& build);
  double scaleIn(const QRectF& box) const noexcept;
  // The rectangle the scaled row takes in the box.
  QRectF rectIn(const QRectF& box) const;
  void paint(QPainter& canvas, const QRectF& box) const;
};

// The view a pack's turn transition is shown in: its painter, drawing the
// turn at progress t.
class TransitionView final : public QWidget {
 public:
  using Paint = void (*)(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t);
  TransitionView(QWidget* parent, const StageTurnSpec& spec, double t, Paint paint);
  double progress() const noexcept { return t_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StageTurnSpec spec_;
  double t_;
  Paint paint_;
};

}  // namespace qv::stage::motion

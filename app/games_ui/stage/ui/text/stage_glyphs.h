// Per-character and time-window helpers of the stage's banners and turn
// transitions: the characters of a text as a row of glyphs that scales
// down to fit, and the stagger, envelope and span of an animation's time.
#pragma once

#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "games_ui/stage/fx/easing.h"

namespace qv::stage {

// One character drawn by a pack: its size and how it paints in a box of
// that size at the origin.
struct Glyph {
  QSizeF size;
  std::function<void(QPainter&)> paint;
};

// A piece of a row: a character's glyph, or the gap of a single space.
struct GlyphPiece {
  int index = 0;  // among the characters, gaps included
  QString character;
  bool gap = false;
  double width = 0;
};

class StageGlyphs {
 public:
  using Builder = std::function<Glyph(int index, int count, const QString& character)>;

  // User-perceived characters (grapheme clusters, not code units).
  static std::vector<QString> characters(const QString& text);
  // The row: every character through the builder, a single space as a gap
  // 0.3 × size wide; scaled down to fit the space it is given, never up.
  static QWidget* row(const QString& text, const Builder& builder, double size,
                      QWidget* parent = nullptr);

  // Character i of n starting spread × i ÷ max(n − 1, 1) late, over a
  // window of 1 − spread.
  static double stagger(int index, int count, double t, double spread) noexcept;
  // In over inT, held, out over outT.
  static double envelope(double t, double inT = 0.2, double outT = 0.25) noexcept;
  // The part of t between from and to onto 0..1 through the curve.
  static double span(double t, double from, double to,
                     const EaseCurve& curve = EaseCurve::named(Easing::linear)) noexcept;
};

// The view `row` gives: its pieces laid out left to right.
class GlyphRow final : public QWidget {
 public:
  GlyphRow(std::vector<GlyphPiece> pieces, std::vector<Glyph> glyphs, QWidget* parent = nullptr);
  const std::vector<GlyphPiece>& pieces() const noexcept { return pieces_; }
  // Width and height the row needs.
  QSizeF natural() const noexcept { return natural_; }
  // The scale it is drawn at in its current size (at most 1).
  double scale() const noexcept;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<GlyphPiece> pieces_;
  std::vector<Glyph> glyphs_;  // per piece; empty for gaps
  QSizeF natural_;
};

}  // namespace qv::stage

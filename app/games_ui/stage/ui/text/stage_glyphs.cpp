/*
 * Cuts a text into user-perceived characters, asks a builder for a glyph for each one that isn't a
 * space, and shows them in one line that shrinks to its box. row() makes two vectors of equal
 * length, pieces and glyphs, and hands both to a GlyphRow, whose constructor adds up the natural
 * size that scale(), sizeHint() and paintEvent() work from. The time helpers keep no state and
 * turn an animation's t into per-character or per-phase progress.
 */
#include "games_ui/stage/ui/text/stage_glyphs.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace qv::stage {

std::vector<QString> StageGlyphs::characters(const QString& text) {
  std::vector<QString> out;
  if (text.isEmpty()) return out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  // The finder starts at 0 and answers -1 past the end, so a piece runs from the last boundary to
  // the next.
  for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
    if (next > start) out.push_back(text.mid(start, next - start));
    start = next;
  }
  return out;
}

QWidget* StageGlyphs::row(const QString& text, const Builder& builder, double size,
                          QWidget* parent) {
  const std::vector<QString> chars = characters(text);
  const int n = static_cast<int>(chars.size());
  std::vector<GlyphPiece> pieces;
  std::vector<Glyph> glyphs;
  pieces.reserve(chars.size());
  glyphs.reserve(chars.size());
  for (int i = 0; i < n; ++i) {
    GlyphPiece piece{.index = i, .character = chars[std::size_t(i)]};
    if (piece.character == QStringLiteral(" ")) {
      piece.gap = true;
      piece.width = 0.3 * size;
      // An empty glyph keeps both vectors in step. Index i counts gaps: in "ab cd" the c has index
      // 3 of 5.
      glyphs.push_back({});
    } else {
      Glyph g = builder ? builder(i, n, piece.character) : Glyph{};
      piece.width = g.size.width();
      glyphs.push_back(std::move(g));
    }
    pieces.push_back(std::move(piece));
  }
  return new GlyphRow(std::move(pieces), std::move(glyphs), parent);
}

// max() keeps a single character from dividing by zero; spread must stay below 1. Index 2 of 5
// with spread 0.4 starts at 0.2, so t 0.5 gives 0.3 / 0.6 = 0.5.
double StageGlyphs::stagger(int index, int count, double t, double spread) noexcept {
  const double delay = index * spread / std::max(count - 1, 1);
  return std::clamp((t - delay) / (1 - spread), 0.0, 1.0);
}

// With the default windows, t 0.1 gives 0.5 and t 0.9 gives 0.1 / 0.25 = 0.4.
double StageGlyphs::envelope(double t, double inT, double outT) noexcept {
  if (t < inT) return t / inT;
  if (t <= 1 - outT) return 1;
  return std::clamp((1 - t) / outT, 0.0, 1.0);
}

double StageGlyphs::span(double t, double from, double to, const EaseCurve& curve) noexcept {
  return curve.transform(std::clamp((t - from) / (to - from), 0.0, 1.0));
}

GlyphRow::GlyphRow(std::vector<GlyphPiece> pieces, std::vector<Glyph> glyphs, QWidget* parent)
    : QWidget(parent), pieces_(std::move(pieces)), glyphs_(std::move(glyphs)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  double w = 0, h = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    w += pieces_[i].width;
    h = std::max(h, glyphs_[i].size.height());
  }
  natural_ = QSizeF(w, h);
}

// An empty row has no natural size to divide by and counts as scale 1.
double GlyphRow::scale() const noexcept {
  if (natural_.width() <= 0 || natural_.height() <= 0) return 1;
  return std::min({1.0, width() / natural_.width(), height() / natural_.height()});
}

// Rounded up, so a row given its hint isn't shrunk.
QSize GlyphRow::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(natural_.width())),
               static_cast<int>(std::ceil(natural_.height())));
}

void GlyphRow::paintEvent(QPaintEvent*) {
  const double k = scale();
  if (k <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred in the box, at the natural size or smaller.
  p.translate((width() - natural_.width() * k) / 2, (height() - natural_.height() * k) / 2);
  p.scale(k, k);
  double x = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Glyph& g = glyphs_[i];
    if (!pieces_[i].gap && g.paint) {
      p.save();
      p.translate(x, (natural_.height() - g.size.height()) / 2);
      g.paint(p);
      p.restore();
    }
    x += pieces_[i].width;
  }
}

}  // namespace qv::stage

/*
 * Measures every character first, so the row's full width is known before scaling and centring,
 * then walks the cells again with a running x and hands each letter to the callback.
 */
#include "games_ui/stage/packs/motion/letter_row.h"

#include <QFontMetricsF>

#include <algorithm>
#include <vector>

#include "games_ui/stage/ui/text/stage_glyphs.h"

namespace qv::stage {

void paintLetterRow(QPainter& canvas, const QRectF& box, const QString& text, const QFont& font,
                    double size, const std::function<void(QPainter&, const LetterCell&)>& draw) {
  const std::vector<QString> chars = StageGlyphs::characters(text);
  if (chars.empty()) return;
  const QFontMetricsF fm(font);
  const double height = fm.height();
  std::vector<double> widths;
  widths.reserve(chars.size());
  double total = 0;
  for (const QString& c : chars) {
    // Takes the gap from size, not from the font's own space: at size 40 it is 12.
    widths.push_back(c == QStringLiteral(" ") ? 0.3 * size : fm.horizontalAdvance(c));
    total += widths.back();
  }
  if (total <= 0 || height <= 0) return;
  const double scale = std::min({1.0, box.width() / total, box.height() / height});
  canvas.save();
  canvas.translate(box.center().x() - total * scale / 2, box.center().y() - height * scale / 2);
  canvas.scale(scale, scale);
  canvas.setFont(font);
  const int n = static_cast<int>(chars.size());
  double x = 0;
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // A skipped space still uses up its index and its width, so later letters keep their place.
    if (chars[k] != QStringLiteral(" "))
      draw(canvas, {i, n, chars[k], QRectF(x, 0, widths[k], height)});
    x += widths[k];
  }
  canvas.restore();
}

}  // namespace qv::stage

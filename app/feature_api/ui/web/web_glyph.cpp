/*
 * Draws a single-colour icon from path text. The setters change the stored path or colour and ask
 * for a repaint; paintEvent then hands that state to the static paintGlyph, which other painting
 * code can call with its own painter and box.
 */
#include "feature_api/ui/web/web_glyph.h"

#include <QPainter>

#include <cmath>

#include "feature_api/ui/web/svg_path.h"

namespace qv::web {

namespace glyphs {
const QString kSettingsGear = QStringLiteral(
    "M19.43 12.98c.04-.32.07-.65.07-.98s-.02-.66-.07-.98l2.11-1.65a.5.5 0 0 0 .12-.64l-2-3.46a.5.5 "
    "0 0 0-.61-.22l-2.49 1a7.2 7.2 0 0 0-1.7-.98L14.5 2.42A.49.49 0 0 0 14 2h-4a.49.49 0 0 "
    "0-.49.42L9.13 5.07c-.61.25-1.18.58-1.7.98l-2.49-1a.5.5 0 0 0-.61.22l-2 3.46a.5.5 0 0 0 "
    ".12.64l2.11 "
    "1.65c-.04.32-.08.65-.08.98s.03.66.08.98l-2.11 1.65a.5.5 0 0 0-.12.64l2 3.46a.5.5 0 0 0 "
    ".61.22l2.49-"
    "1c.52.4 1.09.73 1.7.98l.38 2.65c.04.24.25.42.49.42h4c.24 0 .45-.18.49-.42l.38-2.65c.61-.25 "
    "1.18-.58 1.7-.98l2.49 1a.5.5 0 0 0 .61-.22l2-3.46a.5.5 0 0 0-.12-.64l-2.11-1.65ZM12 15.5A3.5 "
    "3.5 0 "
    "1 1 12 8a3.5 3.5 0 0 1 0 7.5Z");
}  // namespace glyphs

WebGlyph::WebGlyph(QString path, double size, QColor color, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size), color_(std::move(color)) {
  // Rounded up so a fractional size is not cut off: 18.5 gives a widget of 19 pixels, while
  // painting still fills 18.5.
  const int px = static_cast<int>(std::ceil(size_));
  setFixedSize(px, px);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void WebGlyph::setColor(QColor color) {
  if (color == color_) return;
  color_ = std::move(color);
  update();
}

void WebGlyph::setPath(QString path) {
  if (path == path_) return;
  path_ = std::move(path);
  update();
}

QSize WebGlyph::sizeHint() const {
  const int px = static_cast<int>(std::ceil(size_));
  return {px, px};
}

void WebGlyph::paintGlyph(QPainter& painter, const QString& path, const QRectF& box,
                          const QColor& color) {
  // The caller's transform and render hints come back with restore, so a shared painter can go on
  // drawing in its own coordinates.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // A box 18 wide gives a factor of 0.75. The two axes scale separately, so a box that is not
  // square stretches the icon.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  painter.fillPath(cachedSvgPath(path), color);
  painter.restore();
}

void WebGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintGlyph(p, path_, QRectF(0, 0, size_, size_), color_);
}

}  // namespace qv::web

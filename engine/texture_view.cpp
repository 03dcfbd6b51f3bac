/*
 * Paints a texture's current frame into a widget. A listener on the registrar turns each
 * notification into update(), and the paint that follows pulls the pixels through copyFrame. That
 * paint also records whether the frame was opaque, which decides if Qt paints what lies below the
 * view next time. The registrar must outlive the view, whose destructor removes the listener.
 */
#include "engine/texture_view.h"

#include <QPainter>
#include <bit>

namespace qv::engine {

static_assert(std::endian::native == std::endian::little,
              "opaque frames are laid out as a little-endian 32-bit RGB");

QImage frameImage(const PixelBuffer& frame) {
  // The image borrows the frame's bytes and must not be kept past them; paintEvent uses it up
  // inside the copyFrame callback. Rows are width * 4 bytes without padding, so 2 pixels take 8.
  return QImage(
      frame.buffer, static_cast<int>(frame.width), static_cast<int>(frame.height),
      static_cast<qsizetype>(frame.width * 4),
      frame.layout == PixelLayout::opaqueBgrx8888 ? QImage::Format_RGB32 : QImage::Format_RGBA8888);
}

TextureView::TextureView(TextureRegistrar& registrar, int64_t textureId, QWidget* parent)
    : QWidget(parent), registrar_(registrar), textureId_(textureId) {
  listenerId_ = registrar_.addFrameListener(textureId_, [this] { update(); });
}

TextureView::~TextureView() {
  if (listenerId_) registrar_.removeFrameListener(listenerId_);
}

void TextureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  bool opaque = false;
  const bool shown =
      registrar_.copyFrame(textureId_, static_cast<size_t>(width()), static_cast<size_t>(height()),
                           [&](const PixelBuffer& frame) {
                             opaque = frame.layout == PixelLayout::opaqueBgrx8888;
                             const QImage image = frameImage(frame);
                             // At equal size the pixels go down one to one, with no smoothing to
                             // pay for.
                             if (image.size() == size()) {
                               painter.drawImage(QPoint(0, 0), image);
                             } else {
                               painter.setRenderHint(QPainter::SmoothPixmapTransform);
                               painter.drawImage(rect(), image);
                             }
                           });
  // Said for the next paint; a paint without a frame under the attribute
  // asks for another that paints what lies below.
  const bool was = testAttribute(Qt::WA_OpaquePaintEvent);
  if (opaque != was) setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  if (!shown && was) update();
}

}  // namespace qv::engine

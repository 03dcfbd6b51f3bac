#include "engine/texture_view.h"

#include <QImage>
#include <QPainter>

namespace qv::engine {

TextureView::TextureView(TextureRegistrar& registrar, int64_t textureId, QWidget* parent)
    : QWidget(parent), registrar_(registrar), textureId_(textureId) {
  listenerId_ = registrar_.addFrameListener(textureId_, [this] { update(); });
}

TextureView::~TextureView() {
  if (listenerId_) registrar_.removeFrameListener(listenerId_);
}

void TextureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  registrar_.copyFrame(textureId_, static_cast<size_t>(width()), static_cast<size_t>(height()),
                       [&](const PixelBuffer& frame) {
                         const QImage image(frame.buffer, static_cast<int>(frame.width),
                                            static_cast<int>(frame.height),
                                            static_cast<qsizetype>(frame.width * 4),
                                            QImage::Format_RGBA8888);
                         painter.setRenderHint(QPainter::SmoothPixmapTransform);
                         painter.drawImage(rect(), image);
                       });
}

}  // namespace qv::engine

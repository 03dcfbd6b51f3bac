// The last picture of a pack background and the inputs it was drawn for:
// layers above repainting within one frame, and every repaint while the
// inputs stand still, are a blit.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <utility>

namespace qv::stage {

template <class Key>
class BackdropPicture {
 public:
  // Draws through `draw(painter, size)` when the key or the widget's size
  // moved, then lays the picture down.
  template <class Draw>
  void paint(QPainter& canvas, const QWidget& widget, const Key& key, Draw&& draw) {
    canvas.drawImage(QPointF(0, 0), prepared(widget, key, std::forward<Draw>(draw)));
  }
  // The picture, drawn first as paint() would draw it.
  template <class Draw>
  const QImage& prepared(const QWidget& widget, const Key& key, Draw&& draw) {
    const qreal ratio = widget.devicePixelRatioF();
    const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
    if (!valid_ || image_.size() != pixels || image_.devicePixelRatio() != ratio ||
        !(key_ == key)) {
      if (image_.size() != pixels) image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      image_.setDevicePixelRatio(ratio);
      image_.fill(Qt::transparent);
      QPainter p(&image_);
      draw(p, QSizeF(widget.size()));
      p.end();
      key_ = key;
      valid_ = true;
      ++renders_;
    }
    return image_;
  }
  void invalidate() noexcept { valid_ = false; }
  int renders() const noexcept { return renders_; }

 private:
  QImage image_;
  Key key_{};
  bool valid_ = false;
  int renders_ = 0;
};

}  // namespace qv::stage

#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

#include "engine/texture_registrar.h"

namespace qv::engine {

// The frame's pixels as an image over the same bytes (no copy).
QV_ENGINE_EXPORT QImage frameImage(const PixelBuffer& frame);

// Shows a registered texture, scaled to the widget, repainting whenever a
// frame becomes available. Shows nothing for an unknown or unregistered id.
// Opaque frames cover the widget, so what lies below it is not painted
// under them.
class QV_ENGINE_EXPORT TextureView : public QWidget {
  Q_OBJECT
 public:
  TextureView(TextureRegistrar& registrar, int64_t textureId, QWidget* parent = nullptr);
  ~TextureView() override;
  int64_t textureId() const { return textureId_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextureRegistrar& registrar_;
  int64_t textureId_;
  int listenerId_ = 0;
};

}  // namespace qv::engine

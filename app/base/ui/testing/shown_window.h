// What a shown window puts on screen on the offscreen platform, for tests
// that a repaint of only what was damaged shows what a full paint draws.
#pragma once

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPalette>
#include <QWidget>
#include <QWindow>

namespace qv::ui::testing {

// A window filled with one opaque colour, for layers shown over it.
class OpaqueWindow : public QWidget {
 public:
  explicit OpaqueWindow(QSize size) {
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(20, 30, 60));
    setPalette(palette);
    resize(size);
  }
};

// Shows `window`; whether the platform exposed it within a bounded wait.
inline bool showExposed(QWidget& window) {
  window.show();
  for (int i = 0; i < 100 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents();
  }
  return window.windowHandle() != nullptr && window.windowHandle()->isExposed();
}

// Lets Qt repaint what was damaged in `window` since its last repaint.
inline void repaintDamage(QWidget& window) {
  QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
}

// The window's backing store (an image on the offscreen platform) as RGB32;
// null where it is not an image.
inline QImage shownPixels(const QWidget& window) {
  const QPaintDevice* screen = window.backingStore()->paintDevice();
  return screen->devType() == QInternal::Image
             ? static_cast<const QImage*>(screen)->convertToFormat(QImage::Format_RGB32)
             : QImage();
}

// Counts the pixels the paint events of the widgets it filters repaint,
// while `counting`.
struct RepaintedPixels : QObject {
  long pixels = 0;
  bool counting = true;
  bool eventFilter(QObject*, QEvent* e) override {
    if (counting && e->type() == QEvent::Paint) {
      for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) {
        pixels += static_cast<long>(r.width()) * r.height();
      }
    }
    return false;
  }
};

}  // namespace qv::ui::testing

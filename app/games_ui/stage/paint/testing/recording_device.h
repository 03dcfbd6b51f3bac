// A paint device that draws nothing and logs every drawing call with the
// state it was made in, so tests can check what a painter asked for.
#pragma once

#include <QBrush>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <memory>
#include <vector>

namespace qv::stage::testing {

struct PaintOp {
  enum class Kind { path, image, text };
  Kind kind = Kind::path;
  QPainterPath path;  // in the painter's coordinates at the call
  QPen pen;
  QBrush brush;
  QTransform transform;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  double opacity = 1;
  bool antialiased = false;
  bool clipped = false;
  QPainterPath clip;  // in device coordinates
  QRectF target;      // images and text
  QString text;       // text
  QFont font;         // text

  bool fills() const { return brush.style() != Qt::NoBrush; }
  bool strokes() const { return pen.style() != Qt::NoPen; }
  // The path as it lands on the device.
  QPainterPath devicePath() const { return transform.map(path); }
};

class RecordingDevice final : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size = {400, 300});
  ~RecordingDevice() override;

  const std::vector<PaintOp>& ops() const noexcept;
  void clear();
  // Shorthands: the ops that fill / stroke.
  std::vector<PaintOp> fills() const;
  std::vector<PaintOp> strokes() const;

  QPaintEngine* paintEngine() const override;

 protected:
  int metric(PaintDeviceMetric metric) const override;

 private:
  class Engine;
  QSize size_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace qv::stage::testing

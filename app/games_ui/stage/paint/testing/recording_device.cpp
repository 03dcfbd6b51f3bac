/*
 * Turns the calls a QPainter makes into a list of PaintOps. Qt reports state changes apart from
 * drawing, so updateState gathers them in state_, and record stamps a copy of it, with the shape,
 * onto the list. The device owns the engine, lends it to painters and filters its list for
 * callers.
 */
#include "games_ui/stage/paint/testing/recording_device.h"

#include <QPaintEngineState>
#include <QTextItem>

namespace qv::stage::testing {

class RecordingDevice::Engine final : public QPaintEngine {
 public:
  // Claiming all features keeps QPainter from emulating gradients, transforms or opacity with
  // other calls, so the log holds what was asked for.
  Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}

  bool begin(QPaintDevice*) override {
    // Each painter starts from default state, but the list is kept: ops of successive painters add
    // up until clear().
    state_ = {};
    return true;
  }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& s) override {
    // Only the flagged parts are read; the rest keep the values of earlier updates.
    const auto flags = s.state();
    if (flags & DirtyPen) state_.pen = s.pen();
    if (flags & DirtyBrush) state_.brush = s.brush();
    if (flags & DirtyTransform) state_.transform = s.transform();
    if (flags & DirtyCompositionMode) state_.mode = s.compositionMode();
    if (flags & DirtyOpacity) state_.opacity = s.opacity();
    if (flags & DirtyHints) state_.antialiased = s.renderHints().testFlag(QPainter::Antialiasing);
    if (flags & (DirtyClipPath | DirtyClipRegion | DirtyClipEnabled)) {
      state_.clipped = s.isClipEnabled() && s.clipOperation() != Qt::NoClip;
      if (state_.clipped) {
        // The painter hands over its whole clip in device coordinates.
        state_.clip = painter()->clipPath() * painter()->deviceTransform();
      } else {
        state_.clip = QPainterPath();
      }
    }
  }

  void drawPath(const QPainterPath& path) override { record(PaintOp::Kind::path, path, {}); }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    QPainterPath p;
    p.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    if (count > 0) p.moveTo(points[0]);
    for (int i = 1; i < count; ++i) p.lineTo(points[i]);
    if (mode != PolylineMode) p.closeSubpath();
    PaintOp& op = record(PaintOp::Kind::path, p, {});
    // An open polyline is stroked only, so the painter's brush is dropped lest fills() list it.
    if (mode == PolylineMode) op.brush = Qt::NoBrush;
  }
  void drawRects(const QRectF* rects, int count) override {
    // One op per rectangle: a call with three logs three.
    for (int i = 0; i < count; ++i) {
      QPainterPath p;
      p.addRect(rects[i]);
      record(PaintOp::Kind::path, p, {});
    }
  }
  void drawEllipse(const QRectF& r) override {
    QPainterPath p;
    p.addEllipse(r);
    record(PaintOp::Kind::path, p, {});
  }
  void drawLines(const QLineF* lines, int count) override {
    for (int i = 0; i < count; ++i) {
      QPainterPath p;
      p.moveTo(lines[i].p1());
      p.lineTo(lines[i].p2());
      record(PaintOp::Kind::path, p, {}).brush = Qt::NoBrush;
    }
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override {
    record(PaintOp::Kind::image, {}, r);
  }
  void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    record(PaintOp::Kind::image, {}, r);
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    PaintOp& op = record(PaintOp::Kind::text, {}, QRectF(p, QSizeF(item.width(), item.ascent())));
    op.text = item.text();
    op.font = item.font();
  }

  std::vector<PaintOp> ops;

 private:
  PaintOp& record(PaintOp::Kind kind, const QPainterPath& path, const QRectF& target) {
    // Callers may alter the returned op without touching state_, since it is a copy. The reference
    // holds only until the next record, which may reallocate the list.
    PaintOp op = state_;
    op.kind = kind;
    op.path = path;
    op.target = target;
    ops.push_back(std::move(op));
    return ops.back();
  }
  PaintOp state_;
};

RecordingDevice::RecordingDevice(QSize size) : size_(size), engine_(std::make_unique<Engine>()) {}
// Defined here, where Engine is complete, as the unique_ptr needs to delete it.
RecordingDevice::~RecordingDevice() = default;

const std::vector<PaintOp>& RecordingDevice::ops() const noexcept {
  return engine_->ops;
}
void RecordingDevice::clear() {
  engine_->ops.clear();
}

std::vector<PaintOp> RecordingDevice::fills() const {
  std::vector<PaintOp> out;
  // A path with both pen and brush is in fills() and strokes() alike; images and text are in
  // neither.
  for (const auto& op : engine_->ops)
    if (op.kind == PaintOp::Kind::path && op.fills()) out.push_back(op);
  return out;
}

std::vector<PaintOp> RecordingDevice::strokes() const {
  std::vector<PaintOp> out;
  for (const auto& op : engine_->ops)
    if (op.kind == PaintOp::Kind::path && op.strokes()) out.push_back(op);
  return out;
}

QPaintEngine* RecordingDevice::paintEngine() const {
  return engine_.get();
}

int RecordingDevice::metric(PaintDeviceMetric metric) const {
  switch (metric) {
    case PdmWidth:
      return size_.width();
    case PdmHeight:
      return size_.height();
    case PdmWidthMM:
      // Millimetres at 96 dpi, 25.4 / 96 kept in integers and truncated: 400 pixels give 101600 /
      // 960 = 105.
      return size_.width() * 254 / 960;
    case PdmHeightMM:
      return size_.height() * 254 / 960;
    case PdmNumColors:
      return 1 << 24;
    case PdmDepth:
      return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
      return 96;
    case PdmDevicePixelRatio:
      return 1;
    case PdmDevicePixelRatioScaled:
      // Qt reads this metric as fixed point, so the bare scale factor means a ratio of 1.
      return int(QPaintDevice::devicePixelRatioFScale());
  }
  return 0;
}

}  // namespace qv::stage::testing

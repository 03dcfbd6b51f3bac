#pragma once
// The drawings of the ball tracking page: the overlay over the preview
// (crop box, dimmed surround, a ring per tracked object) and the plot of
// the last six seconds of output.

#include <QColor>
#include <QSizeF>

#include <deque>
#include <optional>

#include "vision/ball_tracking_service.h"

class QPainter;

namespace qv::tracking {

// Hue in degrees, any value; saturation 1, lightness 0.5.
QColor slotColor(double hue);

struct TrackingOverlayPainter {
  const TrackerResult* result = nullptr;
  const BallParams* params = nullptr;
  int frameWidth = 0;
  int frameHeight = 0;
  // The picture shows only the crop window (the small image).
  bool cropped = false;

  void paint(QPainter& painter, QSizeF size) const;
  // Compared by identity: the page hands the service's own objects.
  bool shouldRepaint(const TrackingOverlayPainter& old) const {
    return old.result != result || old.params != params || old.cropped != cropped ||
           old.frameWidth != frameWidth;
  }
};

struct OutputPlotPainter {
  const std::deque<HistoryEntry>* history = nullptr;
  double now = 0;  // ms, as the entries' t

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const OutputPlotPainter&) const { return true; }
};

}  // namespace qv::tracking

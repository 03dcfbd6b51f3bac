#pragma once
// Pointer input on the camera preview turned into crop changes: the frame
// point under a pointer, zoom about a point, wheel and pinch zoom, and pan.
// Points are in the preview's own pixels.

#include "vision/model/tracking_settings.h"

namespace qv::tracking {

struct PreviewPoint {
  double x = 0;
  double y = 0;
};

struct PreviewGeometry {
  double width = 0;
  double height = 0;
  bool mirrored = false;
  // The picture is the tracker's small image: it shows only the crop window.
  bool smallImage = false;
};

// The normalised camera-frame point under a preview point.
PreviewPoint toFrame(const BallParams& params, const PreviewGeometry& view, PreviewPoint point);
// Zoom by `factor` keeping the frame point under `point` in place.
BallParams zoomAbout(const BallParams& params, const PreviewGeometry& view, PreviewPoint point,
                     double factor);
// Scrolling up (negative delta) zooms in.
double wheelFactor(double scrollDeltaY);
// The crop box follows the finger on the camera picture; on the small image
// the content does, so the box moves against it.
BallParams panBy(const BallParams& params, const PreviewGeometry& view, PreviewPoint delta);

// One scale gesture at a time: zooms while more than one pointer changes
// the scale, pans otherwise.
class PreviewGesture {
 public:
  void start() { lastScale_ = 1; }
  BallParams update(const BallParams& params, const PreviewGeometry& view, int pointers,
                    PreviewPoint focal, PreviewPoint focalDelta, double scale);
  double lastScale() const { return lastScale_; }

 private:
  double lastScale_ = 1;
};

}  // namespace qv::tracking

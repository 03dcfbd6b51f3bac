/*
 * Turns preview pixels into fractions of the camera frame and these into a new crop. Each function
 * returns changed parameters and leaves its input alone; withCrop at the end keeps the window
 * inside the frame. PreviewGesture holds only the last scale between events.
 */
#include "vision/model/preview_gestures.h"

#include <algorithm>
#include <cmath>

namespace qv::tracking {

PreviewPoint toFrame(const BallParams& params, const PreviewGeometry& view, PreviewPoint point) {
  double x = view.width > 0 ? point.x / view.width : 0;
  const double y0 = view.height > 0 ? point.y / view.height : 0;
  if (view.mirrored) x = 1 - x;
  if (!view.smallImage) return {x, y0};
  const CropWindow crop = params.crop();
  // With zoom 2 centred, the window starts at 0.25 and is 0.5 wide, so x 0.25 gives 0.375.
  return {crop.left + x * crop.size, crop.top + y0 * crop.size};
}

BallParams zoomAbout(const BallParams& params, const PreviewGeometry& view, PreviewPoint point,
                     double factor) {
  const PreviewPoint p = toFrame(params, view, point);
  const CropWindow crop = params.crop();
  const double zoom = params.crop().size > 0 ? 1 / crop.size : 1;
  const double next = std::clamp(zoom * factor, 1.0, 8.0);
  // The ratio uses the clamped zoom, so at a limit the centre stays put. Going from 1 to 2 about x
  // 0.25 moves the centre from 0.5 to 0.375.
  const double d = zoom / next;
  return params.withCrop(next, p.x - (p.x - crop.cx) * d, p.y - (p.y - crop.cy) * d);
}

double wheelFactor(double scrollDeltaY) { return std::exp(-0.002 * scrollDeltaY); }

BallParams panBy(const BallParams& params, const PreviewGeometry& view, PreviewPoint delta) {
  double dx = view.width > 0 ? delta.x / view.width : 0;
  const double dy = view.height > 0 ? delta.y / view.height : 0;
  if (view.mirrored) dx = -dx;
  const CropWindow crop = params.crop();
  const double k = view.smallImage ? -crop.size : 1;
  return params.withCrop(params.zoom, crop.cx + dx * k, crop.cy + dy * k);
}

BallParams PreviewGesture::update(const BallParams& params, const PreviewGeometry& view,
                                  int pointers, PreviewPoint focal, PreviewPoint focalDelta,
                                  double scale) {
  // An unchanged scale falls through to a pan; the zero test guards the division.
  if (pointers > 1 && scale != lastScale_ && lastScale_ != 0) {
    const BallParams next = zoomAbout(params, view, focal, scale / lastScale_);
    lastScale_ = scale;
    return next;
  }
  return panBy(params, view, focalDelta);
}

}  // namespace qv::tracking

// A Gaussian-like blur of an image's pixels, which QPainter does not offer:
// text shadows of the reader, blurred strokes and shadows of the effect
// painters.
#pragma once

class QImage;

namespace qv::ui {

// Blurs in place with three box passes each way, which approximate a
// Gaussian of `sigma` pixels. Pixels beyond the edges count as transparent.
// The image becomes premultiplied ARGB32 when it is not already.
void blurImage(QImage& image, double sigma);

}  // namespace qv::ui

// Wide anti-aliased strokes under any affine painter transform (rotated,
// squashed) through the span loops, which take only uniform scales
// themselves. The outline is Qt's own stroker's, flattened in the painter's
// coordinates as the raster engine flattens it and mapped to the device,
// so the pixels are the ones QPainter::drawPath gives, within 2 levels.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace qv::stage {

// Strokes `path` with `pen` as the painter would. False, drawing nothing,
// where the painter's drawing goes another way (no anti-aliasing, a
// perspective, thin or cosmetic pens, dashes, brushes other than a colour
// or a padded linear gradient, a single straight segment, a state the span
// loops refuse): the caller draws with the painter then.
bool strokeInSpans(QPainter& painter, const QPainterPath& path, const QPen& pen);

// The stroke, or the painter's own drawing where the spans refuse it.
void strokeFast(QPainter& painter, const QPainterPath& path, const QPen& pen);

}  // namespace qv::stage

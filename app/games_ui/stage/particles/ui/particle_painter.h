// Draws the stage's particles on a QPainter.
#pragma once

class QPainter;
class QSizeF;

namespace qv::stage {

class FxController;

// Writes the canvas size into the controller first; every live particle in
// list order.
void paintParticles(QPainter& painter, FxController& controller, const QSizeF& canvas);

}  // namespace qv::stage

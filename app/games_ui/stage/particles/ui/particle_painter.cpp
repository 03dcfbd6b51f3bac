/*
 * Paints the live particles in list order, later ones on top, fading them as they age. It also
 * stores the canvas size in the controller. The painter's state is saved first and restored at the
 * end, so the caller's pen, brush and hints survive.
 */
#include "games_ui/stage/particles/ui/particle_painter.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <algorithm>
#include <cmath>

#include "games_ui/stage/particles/particle_controller.h"

namespace qv::stage {

void paintParticles(QPainter& painter, FxController& controller, const QSizeF& canvas) {
  controller.size = {canvas.width(), canvas.height()};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const Particle& p : controller.particles()) {
    // Share of life used up, 0 to 1. A life of 0 counts as finished, which avoids the division and
    // gives alpha 0.
    const double t = std::clamp(p.life > 0 ? p.age / p.life : 1.0, 0.0, 1.0);
    QColor colour = QColor::fromRgba(p.colour);
    // Replaces the alpha of the burst colour: 230 at birth, 115 at half life.
    colour.setAlpha(static_cast<int>(std::lround((1 - t) * 230)));
    switch (p.shape) {
      case FxShape::dot: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double r = p.size * (1 - 0.5 * t);
        painter.drawEllipse(QPointF(p.x, p.y), r, r);
        break;
      }
      case FxShape::spark: {
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        // The tail points against the velocity and shortens as drag slows the particle: speed 260
        // and size 8 give 260 × 8 / 120, about 17 pixels.
        painter.drawLine(QPointF(p.x, p.y),
                         QPointF(p.x - p.vx * p.size / 120, p.y - p.vy * p.size / 120));
        break;
      }
      case FxShape::ring: {
        painter.setPen(QPen(colour, 2));
        // Without this the brush left by an earlier particle would fill the ring.
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(p.x, p.y), p.size, p.size);
        break;
      }
      case FxShape::petal: {
        painter.save();
        // Moving the origin to the particle makes the petal turn about its own centre. Rotation is
        // kept in radians, while QPainter takes degrees.
        painter.translate(p.x, p.y);
        painter.rotate(p.rotation * 180.0 / M_PI);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double w = 1.6 * p.size;
        painter.drawRoundedRect(QRectF(-w / 2, -p.size / 2, w, p.size), p.size / 2, p.size / 2);
        painter.restore();
        break;
      }
      case FxShape::star: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double r = p.size * (1 - 0.6 * t);
        painter.drawEllipse(QPointF(p.x, p.y), r, r);
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
        // The arms shrink from 1.8 to 0.9 times the size, more slowly than the core, which ends at
        // 0.4.
        const double arm = 1.8 * p.size * (1 - 0.5 * t);
        painter.drawLine(QPointF(p.x - arm, p.y), QPointF(p.x + arm, p.y));
        painter.drawLine(QPointF(p.x, p.y - arm), QPointF(p.x, p.y + arm));
        break;
      }
      case FxShape::pixel: {
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Fades in four steps, 228, 171, 114 and 57, instead of smoothly.
        colour.setAlpha(static_cast<int>(std::ceil((1 - t) * 4)) * 57);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double side = std::round(2 * p.size);
        // The corner snaps to a grid of 2 pixels: x = 7 becomes 8.
        painter.drawRect(QRectF(std::round(p.x / 2) * 2, std::round(p.y / 2) * 2, side, side));
        // Switched back on for the particles that follow in the loop.
        painter.setRenderHint(QPainter::Antialiasing, true);
        break;
      }
    }
  }
  painter.restore();
}

}  // namespace qv::stage

// Draws a widget scaled about its centre, and faded; input is not
// remapped (pops and lifts are brief or a few per cent).
#pragma once

#include <QGraphicsEffect>

namespace qv::stage {

class ScaleEffect final : public QGraphicsEffect {
 public:
  explicit ScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}
  void set(double scale, double opacity = 1);
  void setScale(double scale) { set(scale, opacity_); }
  double scale() const noexcept { return scale_; }
  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  double scale_ = 1;
  double opacity_ = 1;
};

}  // namespace qv::stage

/*
 * Repaints the hero moments whenever the choreographer's revision or clock notifies, building a
 * short-lived HeroPainter over the shared choreographer for the paint.
 */
#include "games_ui/stage/hero/ui/hero_layer.h"

#include <QPainter>

#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/ui/hero_painter.h"

namespace qv::stage {

HeroLayer::HeroLayer(HeroChoreo& choreo, QWidget* parent) : QWidget(parent), choreo_(choreo) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  revisionSub_ = choreo_.revision.listen([this] { update(); });
  clockSub_ = choreo_.clock.listen([this] { update(); });
}

void HeroLayer::paintEvent(QPaintEvent*) {
  // Returns before the counter, so paints() counts only the frames that had a plate or charge.
  if (choreo_.plates.empty() && choreo_.charges.empty()) return;
  ++paints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  HeroPainter(choreo_).paint(p, QSizeF(size()));
}

}  // namespace qv::stage

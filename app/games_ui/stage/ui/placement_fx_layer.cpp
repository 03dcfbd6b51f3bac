/*
 * Paints the placement effects over the stage and keeps frames coming while they are busy. A
 * notification from the controller damages the area the effects reach and starts the ticker if
 * needed; each tick bumps the controller's revision.
 */
#include "games_ui/stage/ui/placement_fx_layer.h"

#include <QPainter>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/ui/placement_fx_painter.h"

namespace qv::stage {

PlacementFxLayer::PlacementFxLayer(PlacementFx& fx, std::optional<LiquidStyle> style, bool reduced,
                                   bool lite, base::Scheduler& scheduler, const base::Clock& clock,
                                   QWidget* parent)
    : QWidget(parent), fx_(fx), style_(style), reduced_(reduced), lite_(lite) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  ticker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double) { frame(); });
  fx_.attached = true;
  sub_ = fx_.listen([this] {
    damage();
    wake();
  });
  // Effects that began before the subscription sent their notification to nobody here, so the
  // ticker is started for them now.
  wake();
}

PlacementFxLayer::~PlacementFxLayer() {
  // The subscription goes first, so no notification can call into a layer that is being torn down.
  sub_ = {};
  fx_.attached = false;
  ticker_->stop();
}

void PlacementFxLayer::setInputs(std::optional<LiquidStyle> style, bool reduced, bool lite) {
  if (style == style_ && reduced == reduced_ && lite == lite_) return;
  style_ = style;
  reduced_ = reduced;
  lite_ = lite;
  damage_.damagedWhole();
  update();
}

void PlacementFxLayer::damage() {
  // A wave damages its own box, not the stage.
  damage_.damage(*this, PlacementFxPainter(fx_, style_, reduced_, lite_).reach());
}

void PlacementFxLayer::wake() {
  if (ticker_->running()) return;
  if (fx_.busy()) ticker_->start();
}

void PlacementFxLayer::frame() {
  // The bump still follows on the tick that stops the ticker.
  if (!fx_.busy()) ticker_->stop();
  fx_.bump();
}

void PlacementFxLayer::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  PlacementFxPainter painter(fx_, style_, reduced_, lite_);
  damage_.painting(*event, *this, painter.reach());
  painter.paint(p, QSizeF(size()));
}

}  // namespace qv::stage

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
  wake();
}

PlacementFxLayer::~PlacementFxLayer() {
  sub_ = {};
  fx_.attached = false;
  ticker_->stop();
}

void PlacementFxLayer::setInputs(std::optional<LiquidStyle> style, bool reduced, bool lite) {
  if (style == style_ && reduced == reduced_ && lite == lite_) return;
  style_ = style;
  reduced_ = reduced;
  lite_ = lite;
  damaged_ = true;
  update();
}

void PlacementFxLayer::damage() {
  // A wave damages its own box, not the stage: every pixel under a damaged
  // one is drawn again, backdrop and board included.
  const auto next = PlacementFxPainter(fx_, style_, reduced_, lite_).reach();
  damaged_ = true;
  if (!next || !shown_) {
    update();
    return;
  }
  const QRegion region = *next + *shown_;
  if (!region.isEmpty()) update(region);
}

void PlacementFxLayer::wake() {
  if (ticker_->running()) return;
  if (fx_.busy()) ticker_->start();
}

void PlacementFxLayer::frame() {
  if (!fx_.busy()) ticker_->stop();
  fx_.bump();
}

void PlacementFxLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PlacementFxPainter painter(fx_, style_, reduced_, lite_);
  // A paint that follows this layer's damage covers what showed before;
  // one for another layer's damage leaves the rest of the last on screen.
  const auto drawn = painter.reach();
  if (!drawn) {
    shown_.reset();
  } else if (damaged_) {
    shown_ = *drawn;
  } else if (shown_) {
    *shown_ += *drawn;
  }
  damaged_ = false;
  painter.paint(p, QSizeF(size()));
}

}  // namespace qv::stage

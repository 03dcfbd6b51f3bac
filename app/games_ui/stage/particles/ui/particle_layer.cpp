/*
 * Drives the particle controller from a widget and shows the result. A controller notification
 * schedules a repaint and wakes the ticker; a tick steps the controller, which notifies again,
 * until no particles are left and the ticker stops.
 */
#include "games_ui/stage/particles/ui/particle_layer.h"

#include <QPainter>

#include <algorithm>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/particles/ui/particle_painter.h"

namespace qv::stage {

namespace {

void setUpLayer(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
}

}  // namespace

FxLayer::FxLayer(FxController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      ticker_(std::make_unique<ui::FrameTicker>(this, [this](double ms) { tick(ms); })) {
  setUpLayer(*this);
  sub_ = controller_.listen([this] {
    update();
    wake();
  });
  // The controller may already hold particles from before this layer listened.
  wake();
}

FxLayer::FxLayer(FxController& controller, base::Scheduler& scheduler, const base::Clock& clock,
                 QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      ticker_(std::make_unique<ui::FrameTicker>(this, scheduler, clock,
                                                [this](double ms) { tick(ms); })) {
  setUpLayer(*this);
  sub_ = controller_.listen([this] {
    update();
    wake();
  });
  wake();
}

// Defined here because the header only forward-declares FrameTicker, and unique_ptr needs the full
// type to delete it.
FxLayer::~FxLayer() = default;

// Ticks only while particles live: an idle stage keeps no timer running.
void FxLayer::wake() {
  if (ticker_->running() || controller_.particles().empty()) return;
  // Goes with a fresh start only; a reset in mid-run would make the next step too long.
  lastMs_ = 0;
  ticker_->start();
}

void FxLayer::tick(double elapsedMs) {
  // Ticks at 16 and 216 ms are 200 ms apart but step only 0.05 s.
  const double dt = std::clamp((elapsedMs - lastMs_) / 1000.0, 0.0, 0.05);
  lastMs_ = elapsedMs;
  controller_.step(dt);
  if (controller_.particles().empty()) ticker_->stop();
}

void FxLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  paintParticles(painter, controller_, QSizeF(size()));
}

}  // namespace qv::stage

#include "games_ui/stage/choreo/ui/choreo_layer.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/choreo/choreo_stage.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

ChoreoLayer::ChoreoLayer(ChoreoStage& stage, StyleDirector& director, base::Scheduler& scheduler,
                         const base::Clock& clock, QWidget* parent)
    : QWidget(parent), stage_(stage), director_(director), host_(&stage.choreoHost()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  ticker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock,
                                              [this](double elapsedMs) { onTick(elapsedMs); });
  host_->attachLayer();
  sub_ = host_->listen([this] { wake(); });
  wake();
}

ChoreoLayer::~ChoreoLayer() {
  sub_ = {};
  ticker_->stop();
  host_->detachLayer();
}

void ChoreoLayer::wake() {
  if (host_->busy() && !ticker_->running()) {
    lastElapsed_ = 0;
    ticker_->start();
  }
  update();
}

void ChoreoLayer::onTick(double elapsedMs) {
  const double dt = lastElapsed_ != 0 ? elapsedMs - lastElapsed_ : 0;
  lastElapsed_ = elapsedMs;
  stepFlights(stage_, director_, dt);
  if (!host_->busy()) ticker_->stop();
  host_->notify();
}

std::size_t ChoreoLayer::flightCount() const {
  return host_->flights.size();
}

FlightTrail ChoreoLayer::flight(std::size_t index) const {
  const Flight& f = host_->flights[index];
  return FlightTrail{f.size, f.role, std::span<const QPointF>(f.trail)};
}

void paintFlights(QPainter& canvas, const ChoreoHost& host, const FlightTrails& trails,
                  std::optional<LiquidStyle> style, const QSizeF& size) {
  if (host.flights.empty()) return;
  if (style) TrailPainter(trails, style, &PackPalette::of(*style)).paint(canvas, size);
  for (const Flight& f : host.flights) {
    if (f.opacity <= 0 || f.picture.isNull()) continue;
    canvas.save();
    canvas.setOpacity(f.opacity);
    canvas.translate(f.position);
    canvas.rotate(f.rotation * 180 / std::numbers::pi);
    canvas.scale(f.scale * f.squash.x(), f.scale * f.squash.y());
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(-f.size.width() / 2, -f.size.height() / 2, f.size.width(), f.size.height());
    canvas.drawImage(box, f.picture);
    canvas.restore();
  }
}

void ChoreoLayer::paintEvent(QPaintEvent*) {
  if (host_->flights.empty()) return;
  ++paints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  std::optional<LiquidStyle> style;
  if (const auto spec = director_.pack().liquid()) style = spec->style;
  paintFlights(p, *host_, *this, style, QSizeF(size()));
}

}  // namespace qv::stage

#include "games_ui/stage/choreo/ui/choreo_layer.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

#include "base/ui/frame_ticker.h"
#include "base/ui/paint_pool.h"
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
  // Only where flights are or were: the whole stage beneath a damaged
  // pixel is drawn again, backdrop, glow and board included.
  const QRegion now = flightsReach(*host_);
  update(now + reached_);
  reached_ = now;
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

QRegion flightsReach(const ChoreoHost& host) {
  QRegion out;
  for (const Flight& f : host.flights) {
    const double w = f.size.width(), h = f.size.height();
    QTransform pose;
    pose.translate(f.position.x(), f.position.y());
    pose.rotate(f.rotation * 180 / std::numbers::pi);
    pose.scale(f.scale * f.squash.x(), f.scale * f.squash.y());
    QRectF reach = pose.mapRect(QRectF(-w / 2, -h / 2, w, h));
    if (!f.trail.empty()) {
      // Every style's trail marks stay within half the piece's smaller
      // side of the trail's points (discs, wobbles, pens).
      double left = f.trail.front().x(), right = left, top = f.trail.front().y(), bottom = top;
      for (const QPointF& p : f.trail) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
      }
      const double m = 0.5 * std::min(w, h) + 6;
      reach |= QRectF(left - m, top - m, right - left + 2 * m, bottom - top + 2 * m);
    }
    // Smooth transforms and anti-aliased edges spill a pixel or two.
    out += reach.adjusted(-3, -3, 3, 3).toAlignedRect();
  }
  return out;
}

void paintFlights(QPainter& canvas, const ChoreoHost& host, const FlightTrails& trails,
                  std::optional<LiquidStyle> style, const QSizeF& size) {
  if (host.flights.empty()) return;
  // The trails stay here: some pass their strokes to the row loops, which
  // a pool thread leaves to Qt's stroker.
  if (style) TrailPainter(trails, style, &PackPalette::of(*style)).paint(canvas, size);
  // Each piece's turned picture from a pool thread, where the raster
  // engine keeps the blit on the thread that paints rather than handing it
  // to its pool and waiting. The same pixels.
  ui::drawUnsplit(canvas, [&](QPainter& p) {
    for (const Flight& f : host.flights) {
      if (f.opacity <= 0 || f.picture.isNull()) continue;
      p.save();
      p.setOpacity(f.opacity);
      p.translate(f.position);
      p.rotate(f.rotation * 180 / std::numbers::pi);
      p.scale(f.scale * f.squash.x(), f.scale * f.squash.y());
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      const QRectF box(-f.size.width() / 2, -f.size.height() / 2, f.size.width(), f.size.height());
      p.drawImage(box, f.picture);
      p.restore();
    }
  });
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

#include "games_ui/stage/ambient/ui/ambient_painters.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "base/value_notifier.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/radial_glow.h"

namespace qv::stage {

namespace {

constexpr double kTau = 6.28318530717958647692;
constexpr Argb kTense = 0xFFFFB347;
constexpr Argb kPaperEdge = 0xFF7A5A2A;

std::optional<double> readClock(const StageClock* clock) {
  return clock != nullptr ? std::optional<double>(clock->value()) : std::nullopt;
}

// Holo's grid: nine horizontals from 0.62 of the height down, closer
// together near the top, and seventeen rays fanning out below.
constexpr int kGridLines = 9 + 17;
std::array<QLineF, kGridLines> gridLines(double w, double h) {
  std::array<QLineF, kGridLines> lines;
  const double h0 = 0.62 * h;
  int n = 0;
  for (int i = 0; i <= 8; ++i) {
    const double y = h0 + std::pow(i / 8.0, 2.1) * (h - h0);
    lines[n++] = QLineF(QPointF(0, y), QPointF(w, y));
  }
  for (int i = -8; i <= 8; ++i)
    lines[n++] = QLineF(QPointF(w / 2 + i * 0.02 * w, h0), QPointF(w / 2 + i * 0.16 * w, h));
  return lines;
}

}  // namespace

const AmbientFrame& AmbientPainter::frame() {
  const AmbientFrame& f = drive_.step(readClock(clock_), quality_);
  env_.strength = f.strength;
  env_.density = f.density;
  env_.primary = palette_.primary;
  env_.secondary = palette_.secondary;
  env_.good = palette_.good;
  env_.underlayLaid = underlayLaid_;
  return f;
}

void AmbientPainter::paint(QPainter& canvas, const QSizeF& size) {
  if (size.width() <= 0 || size.height() <= 0) return;
  const AmbientFrame& f = frame();
  scene_.paint(canvas, size, env_, f.time);
}

bool AmbientPainter::underlay(const QSizeF& size, SceneUnderlay& out) {
  if (size.width() <= 0 || size.height() <= 0) return false;
  // The drive moves only on the first step of a clock value: stepping it
  // here first changes nothing the paints read.
  const AmbientFrame& f = frame();
  return scene_.underlay(size, env_, f.time, out);
}

std::pair<Argb, Argb> BackdropPainter::gradientOf(const PackPalette& p, StageMood mood) noexcept {
  std::optional<Argb> tint;
  switch (mood) {
    case StageMood::calm:
      break;
    case StageMood::tense:
      tint = kTense;
      break;
    case StageMood::victory:
      tint = p.good;
      break;
    case StageMood::defeat:
      tint = p.bad;
      break;
  }
  if (!tint) return {p.background, p.background2};
  return {lerpArgb(p.background, *tint, 0.1), lerpArgb(p.background2, *tint, 0.18)};
}

bool BackdropPainter::opaque() const noexcept {
  const auto [top, bottom] = gradientOf(palette_, mood_);
  return (top >> 24) == 0xFF && (bottom >> 24) == 0xFF;
}

namespace {

// Flat discs laid on the walked rows as they are written.
static_assert(ui::FlatDiscRows::kMaxStretches <= WalkedRowsOver::kMaxStretches);
static_assert(SceneUnderlay::kMaxDiscs <= ui::FlatDiscRows::kMaxDiscs);
class DiscsOver final : public WalkedRowsOver {
 public:
  explicit DiscsOver(const ui::FlatDiscRows& discs) : discs_(discs) {}
  int stretches(int y, int* ends, int* depths) const override {
    return discs_.stretches(y, ends, depths);
  }
  QRgb stacked(QRgb pixel, int depth) const override { return discs_.stacked(pixel, depth); }

 private:
  const ui::FlatDiscRows& discs_;
};

}  // namespace

void BackdropPainter::paint(QPainter& canvas, const QSizeF& size) {
  paintWith(canvas, size, nullptr);
}

bool BackdropPainter::paint(QPainter& canvas, const QSizeF& size, const SceneUnderlay& underlay) {
  return paintWith(canvas, size, &underlay);
}

bool BackdropPainter::paintWith(QPainter& canvas, const QSizeF& size,
                                const SceneUnderlay* underlay) {
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return false;
  canvas.save();
  const QRectF rect(0, 0, w, h);
  const auto [top, bottom] = gradientOf(palette_, mood_);
  QLinearGradient wash(QPointF(w / 2, 0), QPointF(w / 2, h));
  wash.setColorAt(0, qcolor(top));
  wash.setColorAt(1, qcolor(bottom));

  const double t = drive_.step(readClock(clock_), quality_).time;
  const QPointF centre((0.5 + 0.22 * std::sin(kTau * t / 60)) * w,
                       (0.32 + 0.1 * std::cos(kTau * t / 50)) * h);
  const double r = 0.7 * std::max(w, h);
  // The glow fades to nothing at its rim, so its edge needs no
  // anti-aliasing; it covers most of the frame, so its pixels are walked
  // by our own loop, Qt's picture within a level, in one pass with the
  // wash beneath where the wash fills the whole image.
  const QColor glow = qcolor(palette_.primary, palette_.dark() ? 0.16 : 0.1);
  // The extras lie between the glow and the scene.
  const bool extras = style_ == LiquidStyle::holo || style_ == LiquidStyle::paper;
  std::optional<ui::SpanCanvas> spans;
  thread_local ui::FlatDiscRows discs;
  bool laid = false;
  if (underlay != nullptr && !extras && (spans = ui::SpanCanvas::of(canvas)) &&
      discs.prepare(*spans, std::span(underlay->discs.data(), underlay->count), underlay->colour)) {
    laid = fillWashAndGlow(canvas, rect, wash, centre, r, glow, DiscsOver(discs));
  } else {
    fillWashAndGlow(canvas, rect, wash, centre, r, glow);
  }

  if (style_ == LiquidStyle::holo) {
    const QPen pen(qcolor(palette_.primary, 0.1), 1.0);
    // The grid does not move, but Qt's hairlines cost about 450
    // instructions a pixel column: its lines are kept as the runs of pixels
    // Qt laid, line by line in Qt's order (crossings included).
    thread_local KeptRuns grid;
    const std::array<QLineF, kGridLines> lines = gridLines(w, h);
    const auto line = [&](QPainter& p, int i) {
      const QLineF& l = lines[static_cast<std::size_t>(i)];
      p.setPen(pen);
      p.drawLine(l);
      return QRectF(l.p1(), l.p2()).normalized();
    };
    const std::uint64_t key =
        PictureKey().add(w).add(h).add(std::uint64_t(pen.color().rgba())).value();
    if (!grid.paint(canvas, key, kGridLines, line)) {
      canvas.setPen(pen);
      canvas.setBrush(Qt::NoBrush);
      for (const QLineF& line : gridLines(w, h)) canvas.drawLine(line);
    }
  } else if (style_ == LiquidStyle::paper) {
    const double radius = std::min(w, h);
    const QColor edge = palette_.dark() ? qcolor(kBlack, 0.25) : qcolor(kPaperEdge, 0.1);
    // Transparent within 0.55 of the radius, the last colour beyond it:
    // walked by our own loop like the glow.
    fillRadialGradient(canvas, rect, rect.center(), radius,
                       {{0.0, QColor(edge.red(), edge.green(), edge.blue(), 0)},
                        {0.55, QColor(edge.red(), edge.green(), edge.blue(), 0)},
                        {1.0, edge}});
  }
  canvas.restore();
  return laid;
}

}  // namespace qv::stage

// Game moments in every style: a piece in flight with its trail and just
// landed, a hero plate at three ages, and a tile under each reacting move
// (two jolt instants, a pop and a pulse). Cells clip what leaves them.
#include "moments_pages.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/choreo/choreo_cue.h"
#include "games_ui/stage/choreo/choreo_host.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/style/style_director.h"

namespace {

using namespace qv::stage;

constexpr int kLabel = 84, kHead = 22, kCell = 112;

QString styleName(LiquidStyle style) {
  const auto n = nameOf(style);
  return QString::fromLatin1(n.data(), int(n.size()));
}

// The first id in the table with this style wins; a style that the table lacks falls back to
// "flat".
const char* packIdOf(LiquidStyle style) {
  for (const auto& [id, s] : testing::kTestPackStyles) {
    if (s == style) return id;
  }
  return "flat";
}

// Lets paintFlights read the trails out of the host's own list. It keeps a reference, so the host
// must outlive it, and `flight` does not check its index.
struct Trails final : FlightTrails {
  explicit Trails(const ChoreoHost& h) : host(h) {}
  std::size_t flightCount() const override { return host.flights.size(); }
  FlightTrail flight(std::size_t i) const override {
    const Flight& f = host.flights[i];
    return {f.size, f.role, f.trail};
  }
  const ChoreoHost& host;
};

QImage tile(LiquidStyle style, QSizeF size) {
  const PackPalette& pal = PackPalette::of(style);
  QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before anything is drawn on it.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor::fromRgba(pal.raised));
  p.setPen(QPen(QColor::fromRgba(pal.primary), 2));
  // The 2 px pen is centred on the rectangle's edge, so the inset of 1 keeps the whole border
  // inside: for a 26 px tile the edge runs from 1 to 25 and the stroke covers 0 to 26.
  p.drawRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), 8, 8);
  return image;
}

// A flight from the cell's lower left to its upper right, `ms` into it.
void flight(QPainter& p, LiquidStyle style, double ms, const QImage& piece) {
  ChoreoHost host;
  Flight f;
  f.from = {22, 86};
  f.to = {90, 30};
  f.size = {26, 26};
  f.picture = piece;
  f.sig = ChoreoSig::of(style);
  // The flight is posed all along its way and not just at the end, since nothing else here fills
  // f.trail. For ms = 40 the poses are at 0, 16 and 32, and then at exactly 40.
  for (double t = 0; t < ms; t += 16) {
    f.elapsed = t;
    poseFlight(f);
  }
  f.elapsed = ms;
  poseFlight(f);
  host.flights.push_back(f);
  const Trails trails(host);
  paintFlights(p, host, trails, style, QSizeF(kCell, kCell));
}

// Moves the origin to the posed centre, then turns and scales about it, and draws the piece
// centred on the origin; in another order the offset would be turned or stretched too. The pose's
// angle is in radians and Qt wants degrees: 0.1 becomes about 5.7.
void reacting(QPainter& p, LiquidStyle style, ChoreoMove move, double v, const QImage& piece) {
  const PiecePose pose = reactPose(style, move, v, 1.0);
  p.translate(QPointF(kCell / 2.0 + pose.dx, kCell / 2.0 + pose.dy));
  p.rotate(pose.rotation * 180 / std::numbers::pi);
  p.scale(pose.sx, pose.sy);
  p.drawImage(QRectF(-piece.width() / 2.0, -piece.height() / 2.0, piece.width(), piece.height()),
              piece);
}

QImage moments() {
  // `draw` is called with the painter moved to the cell's corner and clipped to the cell, so it
  // works in coordinates from 0 to kCell. The choreo it gets is shared along the row.
  struct Column {
    QString title;
    std::function<void(QPainter&, LiquidStyle, HeroChoreo&)> draw;
  };
  std::vector<Column> columns;
  for (const bool landed : {false, true}) {
    columns.push_back({landed ? QStringLiteral("landed 40 ms") : QStringLiteral("flight e 0.85"),
                       [landed](QPainter& p, LiquidStyle s, HeroChoreo&) {
                         const ChoreoSig& sig = ChoreoSig::of(s);
                         // A wind-up of 100 ms and a travel of 400 ms would give 440 ms in flight
                         // and 540 ms landed.
                         const double at = landed ? sig.windUpMs + sig.travelMs + 40.0
                                                  : sig.windUpMs + sig.travelMs * 0.85;
                         flight(p, s, at, tile(s, {26, 26}));
                       }});
  }
  for (const double age : {0.1, 0.3, 0.8}) {
    columns.push_back({QStringLiteral("plate %1 s").arg(age),
                       [age](QPainter& p, LiquidStyle, HeroChoreo& choreo) {
                         HeroPlate plate;
                         plate.beat = HeroBeat{.glyph = HeroGlyph::check, .intensity = 0.85,
                                               .counted = true};
                         plate.at = {kCell / 2.0, kCell / 2.0 - 6};
                         plate.size = 48;
                         plate.serial = 3;
                         plate.streak = 3;
                         plate.flash = true;
                         // Replaces the plates and the time left by the column before, so each of
                         // these cells shows one plate at its own age.
                         choreo.plates = {plate};
                         choreo.clock.set(age);
                         HeroPainter(choreo).paint(p, QSizeF(kCell, kCell));
                       }});
  }
  const std::pair<const char*, std::pair<ChoreoMove, double>> moves[] = {
      {"jolt 0.15", {ChoreoMove::jolt, 0.15}},
      {"jolt 0.35", {ChoreoMove::jolt, 0.35}},
      {"pop 0.1", {ChoreoMove::pop, 0.1}},
      {"pulse 0.5", {ChoreoMove::pulse, 0.5}},
  };
  for (const auto& m : moves) {
    // The closures run later, inside the render, so they copy their values rather than refer to
    // the loop's variable.
    const auto mv = m.second;
    columns.push_back({QString::fromLatin1(m.first), [mv](QPainter& p, LiquidStyle s, HeroChoreo&) {
                         reacting(p, s, mv.first, mv.second, tile(s, {64, 40}));
                       }});
  }
  const int width = kLabel + int(columns.size()) * kCell;
  const int height = kHead + kLiquidStyleCount * kCell;
  // These live outside the render, so they outlast the directors and choreos that each row builds
  // and drops.
  testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  testing::ManualTickers tickers(scheduler);
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      p.drawText(QRectF(kLabel + double(i) * kCell, 0, kCell, kHead), Qt::AlignCenter,
                 columns[i].title);
    }
    for (int s = 0; s < kLiquidStyleCount; ++s) {
      const auto style = LiquidStyle(s);
      const double top = kHead + s * kCell;
      const PackPalette& pal = PackPalette::of(style);
      p.fillRect(QRectF(0, top, width, kCell), QColor::fromRgba(pal.background));
      p.setPen(QColor::fromRgba(pal.text));
      font.setPixelSize(13);
      p.setFont(font);
      p.drawText(QRectF(8, top, kLabel - 8, kCell), Qt::AlignVCenter | Qt::AlignLeft,
                 styleName(style));
      // One director and one choreo serve the whole row. The choreo is built from the director, so
      // it is declared second and destroyed first.
      StyleDirector director("trivia", packIdOf(style), 5, true);
      HeroChoreo choreo(director, {}, nullptr, tickers);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        p.save();
        p.translate(kLabel + double(i) * kCell, top);
        p.setClipRect(QRectF(0, 0, kCell, kCell));
        p.setRenderHint(QPainter::Antialiasing);
        columns[i].draw(p, style, choreo);
        p.restore();
      }
    }
  });
}

}  // namespace

// There is a single page, so the count of failures is 0 or 1. A check creates no folder; when
// writing, a folder that can't be made ends the run before the page is drawn.
int runMomentsPages(const QString& out, const QString& check) {
  const QString sub = QStringLiteral("moments");
  if (check.isEmpty() && !QDir(out).mkpath(sub)) {
    std::fprintf(stderr, "cannot create %s/%s\n", qPrintable(out), qPrintable(sub));
    return 1;
  }
  const QImage page = moments();
  const QString name = QStringLiteral("moments");
  if (!check.isEmpty()) {
    const auto r = testing::compareGolden(page, QDir(check).filePath(sub), name);
    if (!r.ok) {
      std::fprintf(stderr, "moments/%s: %s\n", qPrintable(name), r.message.c_str());
      return 1;
    }
    return 0;
  }
  const QString path = QDir(out).filePath(sub + QStringLiteral("/") + name + QStringLiteral(".png"));
  if (!page.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}

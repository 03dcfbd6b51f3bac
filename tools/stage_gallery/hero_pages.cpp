// Hero moments in every style: a good plate on a streak, a bad plate and a
// big crowned plate at four ages each, and a charge half-way in; and the
// flight trails of each role. Cells clip what leaves them (rings and
// particles fly wide), so each shows its moment alone.
#include "hero_pages.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/choreo/ui/trail_painter.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/style/style_director.h"

namespace {

using qv::stage::HeroBeat;
using qv::stage::HeroGlyph;
using qv::stage::HeroPlate;
using qv::stage::LiquidStyle;
using qv::stage::PackPalette;

// The label column and the title strip; cells are placed right of the one and below the other.
constexpr int kLabel = 84, kHead = 22;
// In seconds. Both the titles and the cells of plates() loop over this array, so a changed or
// added age stays in step in both.
constexpr double kAges[] = {0.05, 0.2, 0.5, 1.0};
constexpr double kPlateSize = 48;

QString styleName(LiquidStyle style) {
  const auto n = qv::stage::nameOf(style);
  return QString::fromLatin1(n.data(), int(n.size()));
}

// The pages walk over styles, but a director is made from a pack id, so this searches the test
// table backwards from style to id. The first match wins, and a style without an entry falls back
// to "flat".
const char* packIdOf(LiquidStyle style) {
  for (const auto& [id, s] : qv::stage::testing::kTestPackStyles) {
    if (s == style) return id;
  }
  return "flat";
}

// Sets its own font and pen and leaves them on the painter; the title of column i is centred over
// the cell that starts at kLabel + i * cell.
void header(QPainter& p, int width, const std::vector<QString>& titles, int cell) {
  p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(10);
  p.setFont(font);
  for (std::size_t i = 0; i < titles.size(); ++i)
    p.drawText(QRectF(kLabel + double(i) * cell, 0, cell, kHead), Qt::AlignCenter, titles[i]);
}

// Paints the background under the whole row, so the cells have to follow it.
void styleRow(QPainter& p, int width, double top, int height, LiquidStyle style) {
  const PackPalette& pal = PackPalette::of(style);
  p.fillRect(QRectF(0, top, width, height), QColor::fromRgba(pal.background));
  p.setPen(QColor::fromRgba(pal.text));
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  p.drawText(QRectF(8, top, kLabel - 8, height), Qt::AlignVCenter | Qt::AlignLeft,
             styleName(style));
}

// One moment drawn alone in its cell.
struct Cell {
  // Each cell of plates() fills one of the two lists and leaves the other empty.
  std::vector<HeroPlate> plates;
  std::vector<qv::stage::HeroCharge> charges;
  // The time the choreo's clock is set to before painting: the age for a plate, the time since the
  // start for a charge.
  double clock = 0;
};

// Sets what the plates have in common. Streak, flash and size of the moment are left to plates(),
// which adds them by kind.
HeroPlate plateOf(HeroGlyph glyph, bool good, QPointF at) {
  HeroPlate p;
  p.beat = HeroBeat{.glyph = glyph, .good = good, .intensity = good ? 0.85 : 0.6, .counted = true};
  p.at = at;
  p.size = kPlateSize;
  p.serial = good ? 3 : 5;
  return p;
}

QImage plates() {
  constexpr int kCell = 112;
  std::vector<QString> titles;
  for (const char* kind : {"good", "bad", "big"}) {
    for (const double age : kAges) titles.push_back(QStringLiteral("%1 %2 s").arg(kind).arg(age));
  }
  // Added after the loops because the charge is also the last cell pushed for each style.
  titles.push_back(QStringLiteral("charge p 0.5"));
  // Three kinds at four ages and one charge make 13 columns, 84 + 13 * 112 = 1540 wide.
  const int width = kLabel + int(titles.size()) * kCell;
  const int height = kHead + qv::stage::kLiquidStyleCount * kCell;
  // Kept alive for the whole render, as every director below is made with an id from the test pack
  // table.
  qv::stage::testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  qv::stage::testing::ManualTickers tickers(scheduler);
  return qv::stage::testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kCell);
    // Six pixels above the middle of the cell, at (56, 50).
    const QPointF mid(kCell / 2.0, kCell / 2.0 - 6);
    for (int s = 0; s < qv::stage::kLiquidStyleCount; ++s) {
      const auto style = LiquidStyle(s);
      const double top = kHead + s * kCell;
      styleRow(p, width, top, kCell, style);
      // A director is bound to one pack, so each style gets its own, and with it a choreo that
      // serves all 13 cells of the row.
      qv::stage::StyleDirector director("trivia", packIdOf(style), 5, true);
      qv::stage::HeroChoreo choreo(director, {}, nullptr, tickers);
      std::vector<Cell> cells;
      for (int kind = 0; kind < 3; ++kind) {
        for (const double age : kAges) {
          HeroPlate plate = kind == 0   ? plateOf(HeroGlyph::check, true, mid)
                            : kind == 1 ? plateOf(HeroGlyph::cross, false, mid)
                                        : plateOf(HeroGlyph::crown, true, mid);
          // Kind 0 is the good plate on a streak of 3, kind 1 the bad plate, which keeps the
          // defaults, and kind 2 the big crown at full intensity. The flash is set for both good
          // kinds.
          if (kind == 0) plate.streak = 3;
          if (kind != 1) plate.flash = true;
          if (kind == 2) {
            plate.big = true;
            plate.beat.grand = true;
            plate.beat.intensity = 1;
          }
          // Pushed kind by kind and age by age, in the order of the titles.
          cells.push_back({{plate}, {}, age});
        }
      }
      // The charge starts at 0 and lasts 0.4 s; with the clock at 0.2 it is at 0.2 / 0.4 = 0.5,
      // the value its title gives.
      cells.push_back(
          {{}, {{.at = mid, .start = 0, .duration = 0.4, .size = kPlateSize, .good = true}}, 0.2});
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // Both lists are replaced, even by an empty one, so nothing from the cell before is left
        // in the shared choreo.
        choreo.plates = cells[i].plates;
        choreo.charges = cells[i].charges;
        choreo.clock.set(cells[i].clock);
        p.save();
        p.translate(kLabel + double(i) * kCell, top);
        p.setClipRect(QRectF(0, 0, kCell, kCell));
        qv::stage::HeroPainter(choreo).paint(p, QSizeF(kCell, kCell));
        p.restore();
      }
    }
  });
}

// Twelve points on a rising arc, oldest first.
std::vector<QPointF> arc(double cell) {
  // In a cell of 140, x runs from 14 to 114. The height starts at y = 105, reaches about 42 near u
  // = 0.6 and ends near 73, since the sine is followed only to 2.6 radians.
  std::vector<QPointF> points;
  for (int i = 0; i < 12; ++i) {
    const double u = i / 11.0;
    points.emplace_back(14 + u * (cell - 40), cell * 0.75 - std::sin(u * 2.6) * cell * 0.45);
  }
  return points;
}

QImage trails() {
  constexpr int kCell = 140;
  // The text is the column title; the role is what the trail in that column is drawn with.
  const std::pair<const char*, qv::stage::ChoreoRole> roles[] = {
      {"mine", qv::stage::ChoreoRole::mine},
      {"good", qv::stage::ChoreoRole::good},
      {"bad", qv::stage::ChoreoRole::bad},
      {"opponent", qv::stage::ChoreoRole::opponent}};
  std::vector<QString> titles;
  for (const auto& [name, role] : roles) titles.push_back(QString::fromLatin1(name));
  const int width = kLabel + int(titles.size()) * kCell;
  const int height = kHead + qv::stage::kLiquidStyleCount * kCell;
  // One arc for the whole page, so trails differ only by style and role. The flights below keep a
  // span into this vector, which therefore has to outlive the render.
  const std::vector<QPointF> points = arc(kCell);
  return qv::stage::testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kCell);
    for (int s = 0; s < qv::stage::kLiquidStyleCount; ++s) {
      const auto style = LiquidStyle(s);
      const double top = kHead + s * kCell;
      styleRow(p, width, top, kCell, style);
      for (std::size_t r = 0; r < std::size(roles); ++r) {
        const qv::stage::FlightTrailList flights(
            {{QSizeF(44, 44), roles[r].second, std::span<const QPointF>(points)}});
        p.save();
        p.translate(kLabel + double(r) * kCell, top);
        p.setClipRect(QRectF(0, 0, kCell, kCell));
        qv::stage::TrailPainter(flights, style, &PackPalette::of(style))
            .paint(p, QSizeF(kCell, kCell));
        p.restore();
      }
    }
  });
}

}  // namespace

int runHeroPages(const QString& out, const QString& check) {
  // The name is the file name when writing and the golden's name when checking.
  const std::vector<std::pair<QString, std::function<QImage()>>> pages = {
      {QStringLiteral("plates"), plates},
      {QStringLiteral("trails"), trails},
  };
  const QString sub = QStringLiteral("hero");
  int failures = 0;
  // Only a writing run needs the directory. When it can't be made, nothing is drawn and the result
  // is 1, not the number of pages.
  if (check.isEmpty() && !QDir(out).mkpath(sub)) {
    std::fprintf(stderr, "cannot create %s/%s\n", qPrintable(out), qPrintable(sub));
    return 1;
  }
  for (const auto& [name, draw] : pages) {
    const QImage page = draw();
    if (!check.isEmpty()) {
      // A page that differs is reported and counted, and the next one is still compared.
      const auto r = qv::stage::testing::compareGolden(page, QDir(check).filePath(sub), name);
      if (!r.ok) {
        std::fprintf(stderr, "hero/%s: %s\n", qPrintable(name), r.message.c_str());
        ++failures;
      }
      // In a check the page is not written anywhere.
      continue;
    }
    const QString path =
        QDir(out).filePath(sub + QStringLiteral("/") + name + QStringLiteral(".png"));
    if (!page.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  return failures;
}

// The blueprint pack's pages under <dir>/packs/: its sheet at every quality
// and mood, hero moments, placed marks through their flight, placement
// waves and surface finishes, memory cards, banners and turn transitions.
// Not golden-checked: they are for the eye.
#include "blueprint_pages.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/memory_cards/ui/memory_card_painter.h"
#include "games_ui/stage/packs/blueprint.h"
#include "games_ui/stage/packs/hooks/blueprint_art.h"
#include "games_ui/stage/packs/motion/blueprint_motion.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/pieces/mark_painter.h"

namespace {

using namespace qv::stage;

// The width of the row titles' column and the height of the column titles' strip. The first cell
// of a sheet therefore starts at (96, 22).
constexpr int kLabel = 96, kHead = 22;
const PackPalette& pal() {
  return PackPalette::of(LiquidStyle::blueprint);
}

// Centres each title over its column. With cells 150 wide, the third title spans x from 96 + 2 *
// 150 = 396 to 546.
void labels(QPainter& p, int width, const std::vector<QString>& titles, int cell) {
  p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(10);
  p.setFont(font);
  for (std::size_t i = 0; i < titles.size(); ++i)
    p.drawText(QRectF(kLabel + double(i) * cell, 0, cell, kHead), Qt::AlignCenter, titles[i]);
}

// The text wraps inside a box from x = 6 to 94, just short of the cells, and is centred on the
// height of its row.
void rowLabel(QPainter& p, double top, int height, const QString& text) {
  p.setPen(QColor::fromRgba(pal().text));
  QFont font = p.font();
  font.setPixelSize(11);
  p.setFont(font);
  p.drawText(QRectF(6, top, kLabel - 8, height),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
}

// A grid of cells on the sheet colour; each cell drawn by `draw(row, col)`.
QImage sheet(const std::vector<QString>& rows, const std::vector<QString>& cols, QSize cell,
             const std::function<void(QPainter&, int, int)>& draw) {
  // The image grows with the titles, so their number also decides how often `draw` runs and which
  // indices it gets. The memory page, with five columns of 130 and one row of 170, comes to 746 by
  // 192.
  const int width = kLabel + int(cols.size()) * cell.width();
  const int height = kHead + int(rows.size()) * cell.height();
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, width, height), QColor::fromRgba(pal().background));
    labels(p, width, cols, cell.width());
    for (int r = 0; r < int(rows.size()); ++r) {
      const double top = kHead + r * cell.height();
      rowLabel(p, top, cell.height(), rows[std::size_t(r)]);
      for (int c = 0; c < int(cols.size()); ++c) {
        // Each cell is drawn with its own corner as (0, 0) and cut off at its edges. The save and
        // restore also undo the pen, font, hints and transform that `draw` leaves behind, and they
        // hold when `draw` returns early.
        p.save();
        p.translate(kLabel + c * cell.width(), top);
        p.setClipRect(QRect(QPoint(0, 0), cell));
        draw(p, r, c);
        p.restore();
      }
    }
  });
}

// The row number is cast to StageMood, so the row titles must stay in the order of that
// enumeration's values 0 to 3. The columns start from one full-quality painter on the player's own
// turn, and each later column changes only what its title names.
QImage background() {
  const std::vector<QString> rows = {"calm", "tense", "victory", "defeat"};
  const std::vector<QString> cols = {
      "full, my turn", "full, theirs 0.25 s in", "lite", "minimal", "reduced", "finished"};
  qv::base::ValueNotifier<double> clock(30.0);
  return sheet(rows, cols, {320, 180}, [&](QPainter& p, int r, int c) {
    // A new governor and drive for each cell, so that nothing they record in one cell can affect
    // the next.
    qv::fx::FlashGovernor flashes;
    AmbientDrive drive(&flashes);
    blueprint::BackgroundPainter bg{.clock = &clock,
                                    .quality = StageQuality::full,
                                    .tint = blueprint::moodTint(StageMood(r)),
                                    .playing = true,
                                    .myTurn = true,
                                    .drive = &drive};
    if (c == 1) {
      bg.myTurn = false;
      // The clock stands at 30.0 for the whole page, so this puts the turn change 30.0 - 29.75 =
      // 0.25 s in the past, as the title says.
      bg.turnChangedAt = 29.75;
    }
    if (c == 2) bg.quality = StageQuality::lite;
    if (c == 3) bg.quality = StageQuality::minimal;
    // The reduced column keeps full quality and differs only in having no clock to follow.
    if (c == 4) bg.clock = nullptr;
    if (c == 5) bg.playing = false;
    bg.paint(p, QSizeF(320, 180));
  });
}

// A plate for the hero page. A good one has the higher intensity and a flash, a bad one neither.
// The moment shown is not chosen here: hero() sets it through the clock of its choreo.
HeroPlate plate(HeroGlyph glyph, bool good, QPointF at, double size) {
  HeroPlate p;
  p.beat = HeroBeat{.glyph = glyph, .good = good, .intensity = good ? 0.85 : 0.6, .counted = true};
  p.beat.plate = true;
  p.at = at;
  p.size = size;
  p.serial = good ? 3 : 5;
  p.flash = good;
  return p;
}

// One choreo serves the whole page. Each cell empties its plates and charges, puts in what its row
// needs, sets the clock to the column's age and paints, so the cells do not depend on the order
// they are drawn in.
QImage hero() {
  const std::vector<QString> cols = {"0.05 s", "0.12 s", "0.3 s", "0.6 s", "1.0 s"};
  const std::vector<QString> rows = {"good", "bad", "big crown", "charge 0.25 / 0.5 / 0.9"};
  qv::base::VirtualScheduler scheduler;
  testing::ManualTickers tickers(scheduler);
  StyleDirector director("trivia", "blueprint", 5, true);
  HeroChoreo choreo(director, {}, nullptr, tickers);
  constexpr double kAges[] = {0.05, 0.12, 0.3, 0.6, 1.0};
  // Clock times for the charge row, whose charges last 0.4 s: 0.1 / 0.4 = 0.25, 0.2 / 0.4 = 0.5
  // and 0.36 / 0.4 = 0.9, the shares in the row title. The two zeros only fill up the five
  // columns.
  constexpr double kCharges[] = {0.1, 0.2, 0.36, 0, 0};
  return sheet(rows, cols, {170, 170}, [&](QPainter& p, int r, int c) {
    const QPointF mid(85, 80);
    choreo.plates.clear();
    choreo.charges.clear();
    double at = kAges[c];
    if (r == 0) choreo.plates.push_back(plate(HeroGlyph::check, true, mid, 56));
    if (r == 0) choreo.plates.back().streak = 3;
    if (r == 1) choreo.plates.push_back(plate(HeroGlyph::cross, false, mid, 56));
    if (r == 2) {
      HeroPlate big = plate(HeroGlyph::crown, true, mid, 64);
      big.big = true;
      big.beat.grand = true;
      big.beat.intensity = 1;
      choreo.plates.push_back(big);
    }
    if (r == 3) {
      // The charge row has three moments, so its last two cells stay empty. Leaving before the
      // clock is set does no harm, as the next cell sets its own.
      if (c > 2) return;
      // The middle charge is the bad one, so the row shows both kinds.
      choreo.charges.push_back(
          {.at = mid, .start = 0, .duration = 0.4, .size = 56, .good = c != 1});
      at = kCharges[c];
    }
    // Set directly and not by advancing the scheduler, because the time jumps back from 1.0 to
    // 0.05 when a new row begins.
    choreo.clock.set(at);
    HeroPainter(choreo).paint(p, QSizeF(170, 170));
  });
}

QImage marks() {
  const std::vector<QString> cols = {"u 0.08", "0.2",  "0.35", "0.46",
                                     "0.52",   "0.65", "1.0",  "reduced"};
  const std::vector<QString> rows = {"X", "O", "O winning", "X at Wild"};
  // One value of u for each column title. The last two are both 1.0: the reduced column is the
  // finished mark again, drawn with `reduced` set.
  constexpr double kU[] = {0.08, 0.2, 0.35, 0.46, 0.52, 0.65, 1.0, 1.0};
  return sheet(rows, cols, {120, 120}, [&](QPainter& p, int r, int c) {
    MarkInputs in;
    in.u = kU[c];
    in.mark = r == 0 || r == 3 ? "X" : "O";
    in.palette = &pal();
    in.style = LiquidStyle::blueprint;
    in.angle = 2.4;
    in.win = r == 2;
    // Only the Wild row is drawn with a k other than 1.
    in.k = r == 3 ? 1.45 : 1.0;
    in.reduced = c == 7;
    p.setRenderHint(QPainter::Antialiasing);
    MarkPainter(in).paint(p, QSizeF(120, 120));
  });
}

// The first two rows show a wave at the age in the column title, at full strength and then as lite
// with 0.65. The third row shows surfaces, where the column picks a state and the ages in the
// titles do not apply.
QImage waves() {
  const std::vector<QString> cols = {"0 s", "0.05", "0.1", "0.2", "0.3", "0.42"};
  const std::vector<QString> rows = {"full", "lite (0.65)", "surfaces"};
  constexpr double kAges[] = {0, 0.05, 0.1, 0.2, 0.3, 0.42};
  return sheet(rows, cols, {150, 150}, [&](QPainter& p, int r, int c) {
    p.setRenderHint(QPainter::Antialiasing);
    if (r < 2) {
      paintBlueprintWave(p, {75, 75}, pal(), r == 1, 56, kAges[c], r == 1 ? 0.65 : 1, 1);
      return;
    }
    // By column the surface is plain, selected, win, lose, disabled, and last plain again with the
    // final argument of paintLiquid turned off.
    const LiquidLang& lang = LiquidLang::of(LiquidStyle::blueprint);
    LiquidLook look{.fill = pal().raised,
                    .rimColor = pal().primary,
                    .accent = pal().secondary,
                    .good = pal().good,
                    .bad = pal().bad};
    look.selected = c == 1;
    look.win = c == 2;
    look.lose = c == 3;
    look.disabled = c == 4;
    // Centred in the 150 by 150 cell, with 25 free at each side and 45 above and below.
    const QRectF rect(25, 45, 100, 60);
    paintLiquid(p, liquidPath(rect, lang), rect, lang, look, c != 5);
  });
}

QImage memory() {
  const std::vector<QString> cols = {"down", "up heart", "up crown", "matched pop", "mismatch"};
  const std::vector<QString> rows = {"cards"};
  return sheet(rows, cols, {130, 170}, [&](QPainter& p, int, int c) {
    p.setRenderHint(QPainter::Antialiasing);
    // Faces and states are read by column and must keep the order of the titles. The face-down
    // card is given a face too, though its column passes false for being up.
    const char* faces[] = {"heart", "heart", "crown", "star", "moon"};
    const MemoryCardState states[] = {MemoryCardState::down, MemoryCardState::up,
                                      MemoryCardState::up, MemoryCardState::matched,
                                      MemoryCardState::mismatch};
    const MemoryCardPainter card = MemoryCardPainter::of(LiquidStyle::blueprint, c != 0, faces[c],
                                                         states[c], c == 3 ? 0.3 : 0, true, 1);
    // A card of 100 by 140 in a cell of 130 by 170 leaves a margin of 15 all round.
    p.translate(15, 15);
    card.paint(p, QSizeF(100, 140));
  });
}

// The row picks the kind, text and quality of a banner, the column how far it has run. No time
// passes: each cell asks for a single frame at its t.
QImage banners() {
  const std::vector<QString> cols = {"t 0.1", "0.3", "0.5", "0.6", "0.74", "0.76", "0.9", "1"};
  const std::vector<QString> rows = {"win, full", "lose, lite", "your turn, full",
                                     "round, minimal"};
  constexpr double kT[] = {0.1, 0.3, 0.5, 0.6, 0.74, 0.76, 0.9, 1};
  const GameColorScheme scheme = schemeOf(pal());
  return sheet(rows, cols, {200, 110}, [&](QPainter& p, int r, int c) {
    StageBannerSpec spec;
    spec.kind = r == 0   ? StageBannerKind::win
                : r == 1 ? StageBannerKind::lose
                : r == 2 ? StageBannerKind::yourTurn
                         : StageBannerKind::round;
    spec.text = r == 0 ? "VICTORY" : r == 1 ? "GOOD GAME" : r == 2 ? "YOUR TURN" : "ROUND 2";
    spec.style.size = 28;
    spec.style.colour = scheme.onSurface;
    spec.scheme = scheme;
    spec.quality = r == 1   ? StageQuality::lite
                   : r == 3 ? StageQuality::minimal
                            : StageQuality::full;
    p.setRenderHint(QPainter::Antialiasing);
    BlueprintText::instance().build(p, QRectF(0, 0, 200, 110), spec, kT[c]);
  });
}

// Unlike the other pages this one renders real widgets, so it needs a running QApplication. The
// third row is the first again at minimal quality.
QImage transitions() {
  const std::vector<QString> cols = {"t 0.06", "0.2", "0.45", "0.7", "0.86", "0.95"};
  const std::vector<QString> rows = {"your turn", "their turn", "minimal"};
  constexpr double kT[] = {0.06, 0.2, 0.45, 0.7, 0.86, 0.95};
  const GameColorScheme scheme = schemeOf(pal());
  return sheet(rows, cols, {240, 96}, [&](QPainter& p, int r, int c) {
    StageTurnSpec spec;
    spec.myTurn = r != 1;
    spec.text = r != 1 ? "YOUR TURN" : "SAM'S TURN";
    spec.scheme = scheme;
    spec.quality = r == 2 ? StageQuality::minimal : StageQuality::full;
    // Made without a parent, so the pointer owns the band and deletes it at the end of the cell.
    std::unique_ptr<QWidget> band(blueprintTurnTransition(nullptr, spec, kT[c]));
    // No layout gives the band a size, so it is set to that of the cell before rendering.
    band->resize(240, 96);
    // DrawChildren without DrawWindowBackground leaves out the widget's own background, so the
    // sheet colour shows wherever the band paints nothing.
    band->render(&p, QPoint(0, 0), QRegion(), QWidget::DrawChildren);
  });
}

}  // namespace

int runBlueprintPages(const QString& out, const QString& check) {
  if (!check.isEmpty()) return 0;
  installStylePacks();
  // Functions and not finished images, so that a page is drawn only when its turn comes in the
  // loop below, after the packs are installed.
  const std::vector<std::pair<QString, std::function<QImage()>>> pages = {
      {QStringLiteral("blueprint_background"), background},
      {QStringLiteral("blueprint_hero"), hero},
      {QStringLiteral("blueprint_marks"), marks},
      {QStringLiteral("blueprint_waves"), waves},
      {QStringLiteral("blueprint_memory"), memory},
      {QStringLiteral("blueprint_banners"), banners},
      {QStringLiteral("blueprint_transition"), transitions},
  };
  const QString dir = QDir(out).filePath(QStringLiteral("packs"));
  int failures = 0;
  if (!QDir().mkpath(dir)) return 1;
  for (const auto& [name, draw] : pages) {
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    // The file format follows from the .png suffix. A page that cannot be saved is counted and the
    // rest are still written.
    if (!draw().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  // Paired with installStylePacks above; runBoardPages installs the packs again for itself.
  StylePacks::resetForTest();
  return failures;
}

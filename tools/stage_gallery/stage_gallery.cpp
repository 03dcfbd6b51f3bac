// Draws the stage's liquid look offscreen into PNG pages: every style's
// surfaces in every state, the calm backdrop per mood, and the liquid
// field's fallback. With --check DIR the pages are compared with the
// goldens there instead of being written.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "blueprint_pages.h"
#ifdef QV_GALLERY_BOARDS
#include "board_pages.h"
#endif
#include "cards_art_pages.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_field_painter.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "hero_pages.h"
#include "liquid_pages.h"
#include "moments_pages.h"
#include "pack_pages.h"
#ifdef QV_GALLERY_PACKS
#include "family_pages.h"
#endif
#include "retro_clay_pages.h"
#include "stained_origami_sunset_pages.h"

namespace {

using qv::stage::LiquidStyle;
using qv::stage::PackPalette;

// Looked up with the same index that is cast to LiquidStyle, so the order has to follow that enum.
// There must also be at least kLiquidStyleCount names, or the row loops would read past the end.
constexpr const char* kStyleNames[] = {"neon",      "glass",  "paper",  "ink",     "candy",
                                       "cosmic",    "holo",   "retro",  "stained", "clay",
                                       "blueprint", "sunset", "origami"};
// Column titles for surfaces(). A title's position is the number its state tests compare against,
// so a new state needs a title here, a test there and a wider grid than the fixed seven columns.
constexpr const char* kStates[] = {"plain",    "selected", "win", "lose",
                                   "disabled", "fill off", "fold"};
// Indexed by the number that backdrops() casts to StageMood, so these titles have to keep that
// enum's order.
constexpr const char* kMoods[] = {"calm", "tense", "victory", "defeat"};

QImage surfaces() {
  constexpr int kW = 120, kH = 60, kGap = 14, kLabel = 90, kHead = 24;
  // Seven columns of 120 plus a 14 gap, after the 90 label column and with one closing gap: 90 +
  // 938 + 14 = 1042 pixels.
  const int width = kLabel + 7 * (kW + kGap) + kGap;
  const int height = kHead + qv::stage::kLiquidStyleCount * (kH + kGap);
  return qv::stage::testing::renderImage(QSize(width, height), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
    p.setPen(Qt::white);
    for (int s = 0; s < 7; ++s)
      p.drawText(QRectF(kLabel + kGap + s * (kW + kGap), 0, kW, kHead), Qt::AlignCenter,
                 QString::fromLatin1(kStates[s]));
    for (int i = 0; i < qv::stage::kLiquidStyleCount; ++i) {
      const auto style = LiquidStyle(i);
      const PackPalette& pal = PackPalette::of(style);
      const double top = kHead + i * (kH + kGap);
      p.fillRect(QRectF(0, top, width, kH + kGap), QColor::fromRgba(pal.background));
      p.setPen(QColor::fromRgba(pal.text));
      p.drawText(QRectF(8, top, kLabel, kH + kGap), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromLatin1(kStyleNames[i]));
      const qv::stage::LiquidLang& lang = qv::stage::LiquidLang::of(style);
      for (int s = 0; s < 7; ++s) {
        // Built afresh for each cell, so a flag set for one state cannot carry over into the next
        // column.
        qv::stage::LiquidLook look{.fill = pal.raised,
                                   .rimColor = pal.primary,
                                   .accent = pal.secondary,
                                   .good = pal.good,
                                   .bad = pal.bad};
        // The last two columns are not flags of the look: "fill off" is an argument of
        // paintLiquid() and "fold" changes the outline that liquidPath() returns.
        bool fill = true, fold = false;
        if (s == 1) look.selected = true;
        if (s == 2) look.win = true;
        if (s == 3) look.lose = true;
        if (s == 4) look.disabled = true;
        if (s == 5) fill = false;
        if (s == 6) fold = true;
        // Half the gap goes above the surface: a 60 high surface in a 74 high row has 7 pixels
        // free on both sides. The "win" column (s = 2) starts at x = 90 + 14 + 2 * 134 = 372.
        const QRectF r(kLabel + kGap + s * (kW + kGap), top + kGap / 2.0, kW, kH);
        qv::stage::paintLiquid(p, qv::stage::liquidPath(r, lang, fold), r, lang, look, fill, fold);
      }
    }
  });
}

QImage backdrops() {
  constexpr int kW = 192, kH = 108, kLabel = 90;
  return qv::stage::testing::renderImage(
      QSize(kLabel + 4 * kW, 24 + qv::stage::kLiquidStyleCount * kH), [&](QPainter& p) {
        p.fillRect(QRect(0, 0, kLabel + 4 * kW, 24), QColor(0x20, 0x20, 0x24));
        p.setPen(Qt::white);
        for (int m = 0; m < 4; ++m)
          p.drawText(QRectF(kLabel + m * kW, 0, kW, 24), Qt::AlignCenter,
                     QString::fromLatin1(kMoods[m]));
        for (int i = 0; i < qv::stage::kLiquidStyleCount; ++i) {
          const auto style = LiquidStyle(i);
          p.fillRect(QRectF(0, 24 + i * kH, kLabel, kH), QColor(0x20, 0x20, 0x24));
          p.drawText(QRectF(8, 24 + i * kH, kLabel, kH), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::fromLatin1(kStyleNames[i]));
          for (int m = 0; m < 4; ++m) {
            // A new governor and drive per cell keep one backdrop's flashes from affecting the
            // next. The drive gets the governor's address, so the governor is declared first and
            // destroyed last.
            qv::fx::FlashGovernor flashes;
            qv::stage::AmbientDrive drive(&flashes);
            // The matching restore() undoes both the shift and the clip. Without the pair the
            // offsets would add up from cell to cell, and the clip would still be in force when
            // the next row's label is drawn.
            p.save();
            p.translate(kLabel + m * kW, 24 + i * kH);
            p.setClipRect(QRectF(0, 0, kW, kH));
            qv::stage::BackdropPainter(PackPalette::of(style), style, qv::stage::StageMood(m),
                                       nullptr, qv::stage::StageQuality::full, drive)
                .paint(p, QSizeF(kW, kH));
            p.restore();
          }
        }
        p.setPen(Qt::white);
      });
}

// Touches, a drag and a release on a fixed script of liquid-clock times.
QImage liquidField() {
  // The controller is stepped by hand to fixed times and never reads a real clock here, so the
  // script repeats the same way on each run, which the golden comparison relies on.
  qv::stage::LiquidController c;
  c.fullEffects = true;
  const PackPalette& pal = PackPalette::of(LiquidStyle::neon);
  c.addImpulse({0.3, 0.4}, pal.primary, 0.7);
  c.step(0.2);
  // Times are absolute, not increments: the loop steps to 0.20, 0.25, 0.30, 0.35 and 0.40 while
  // the trail moves from x = 0.45 to 0.65. Later steps must keep going forward from there.
  for (int i = 0; i < 5; ++i) {
    c.step(0.2 + 0.05 * i);
    c.addImpulse({0.45 + 0.05 * i, 0.6}, pal.secondary, 0.6, qv::stage::ImpulseKind::trail);
  }
  c.step(0.5);
  c.addImpulse({0.7, 0.6}, pal.good, 0.6, qv::stage::ImpulseKind::bump);
  c.step(0.6);
  qv::stage::LiquidFieldPainter painter(c, qv::stage::LiquidSpec{}, nullptr, 1.0);
  return qv::stage::testing::renderImage(QSize(640, 360), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, 640, 360), QColor::fromRgba(pal.background));
    painter.paint(p, QSizeF(640, 360));
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Serving is recognised only when the flag is the sole argument, and it skips the option loop
  // below.
  const bool serve = argc == 2 && std::string(argv[1]) == "--serve-boards";
  // Served pages are read from a real window; every other page offscreen.
  if (!serve) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plugin when the application object is constructed, so the environment
  // variable has to be set before this line.
  QApplication app(argc, argv);
  QString out = QStringLiteral("build/screens/stage");
  QString check;
  std::vector<QSize> boards;
  // Options are read as flag and value pairs, hence the step of two; the bound on i + 1 keeps
  // argv[i + 1] a real argument.
  for (int i = 1; i + 1 < argc && !serve; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--out") {
      out = QString::fromLocal8Bit(argv[i + 1]);
    } else if (flag == "--check") {
      check = QString::fromLocal8Bit(argv[i + 1]);
    } else if (flag == "--boards") {
      // Only the board pages, at these sizes: "1048x607,568x372".
      for (const QString& s : QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','))) {
        const QStringList wh = s.split(QLatin1Char('x'));
        // An entry that does not split into exactly two parts at the "x" is skipped.
        if (wh.size() == 2) boards.emplace_back(wh[0].toInt(), wh[1].toInt());
      }
    } else {
      std::fprintf(stderr,
                   "usage: stage_gallery [--out DIR] [--check GOLDEN_DIR] [--boards WxH,...]\n"
                   "       stage_gallery --serve-boards\n");
      return 2;
    }
  }
#ifdef QV_GALLERY_BOARDS
  if (serve) return serveBoardPages();
  if (!boards.empty()) {
    if (!QDir().mkpath(out)) return 1;
    // A board run ends here without drawing the other pages, and its failure count is reduced to
    // exit code 0 or 1.
    return runBoardPages(out, boards) == 0 ? 0 : 1;
  }
#else
  if (serve || !boards.empty()) {
    std::fprintf(stderr, "this build has no board pages\n");
    return 2;
  }
#endif
  // The name serves as both the PNG file name and the golden's name, so renaming a page means
  // renaming its golden. The functions are only stored here; drawing happens in the loop.
  const std::vector<std::pair<QString, std::function<QImage()>>> pages = {
      {QStringLiteral("surfaces"), surfaces},
      {QStringLiteral("backdrops"), backdrops},
      {QStringLiteral("liquid_field"), liquidField},
  };
  int failures = 0;
  // The output folder is created only when writing, so a check run does not need it.
  if (check.isEmpty() && !QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
    return 1;
  }
  for (const auto& [name, draw] : pages) {
    const QImage page = draw();
    if (!check.isEmpty()) {
      // A mismatch is counted and the loop goes on, so one run reports every page of this table
      // that differs.
      const auto r = qv::stage::testing::compareGolden(page, check, name);
      if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), r.message.c_str());
        ++failures;
      }
      continue;
    }
    const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
    if (!page.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  // Each runner gets both paths and returns its own failure count.
  failures += runCardsArtPages(out, check);
  failures += runHeroPages(out, check);
  failures += runMomentsPages(out, check);
  failures += runLiquidPages(out, check);
#ifdef QV_GALLERY_PACKS
  failures += runPackPages(out, check);
  failures += runBlueprintPages(out, check);
  failures += runFamilyPages(out, check);
  failures += runRetroClayPages(out, check);
  failures += runStainedOrigamiSunsetPages(out, check);
#endif
  // The count is folded to 0 or 1 because many systems keep only the low eight bits of an exit
  // status, where 256 failures would read as success.
  return failures == 0 ? 0 : 1;
}

/*
 * Draws two packs, retro_handheld and clay_felt, in detail, and the turn display of every pack but
 * the first in StylePacks::kIds. Pictures of a whole stage come from a GalleryStage: a widget tree
 * on virtual time, set up through its model and settings, advanced to a chosen moment and grabbed.
 * The other pages paint a grid of cells, with the moment passed in as a number. The style packs
 * are installed first, since stages and directors are given packs by id, and reset at the end.
 * Nothing is compared with goldens: a check returns at once.
 */
#include "retro_clay_pages.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/choreo/ui/trail_painter.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_progress.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/hooks/clay_felt_art.h"
#include "games_ui/stage/packs/hooks/retro_handheld_fx.h"
#include "games_ui/stage/packs/motion/clay_felt_motion.h"
#include "games_ui/stage/packs/motion/retro_handheld_motion.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/pieces/mark_painter.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/turn/turn_hud.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::stage;

constexpr int kLabel = 96, kHead = 22;

// A stage on virtual time with effects drawn by their painters.
struct GalleryStage {
  // The view is built in the body, once every other member exists. It is given their addresses and
  // a closure over `this`, so a GalleryStage must not be moved.
  GalleryStage(const std::string& pack, QWidget* board, QSize size)
      : programs(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        shader(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        director("tictactoe", pack, 11, true) {
    view =
        std::make_unique<StageView>(director, model, board,
                                    StageEnv{.scheduler = scheduler,
                                             .clock = scheduler.clock(),
                                             .programs = &programs,
                                             .liquidShader = &shader,
                                             .flashes = &flashes,
                                             .flashTime = [this] { return watch.seconds(); },
                                             .settings = &settings,
                                             .loadDecisions = [] { return qv::fx::FxDecisions{}; },
                                             .seed = 7});
    view->resize(size);
    view->show();
    drain();
  }
  ~GalleryStage() { view.reset(); }
  // Gives queued work six turns without moving virtual time, since one piece of work may queue the
  // next. stageOf and duel call it after changing the model, so that the change can settle before
  // time runs.
  void drain() {
    for (int i = 0; i < 6; ++i) scheduler.advance(0ms);
  }

  qv::base::VirtualScheduler scheduler;
  qv::fx::FlashGovernor flashes;
  qv::fx::FxStopwatch watch{scheduler.clock()};
  qv::fx::FxPrograms programs;
  LiquidShader shader;
  StyleSettings settings;
  StyleDirector director;
  StageModel model{scheduler.clock()};
  std::unique_ptr<StageView> view;
};

QImage page(QSize size, const std::function<void(QPainter&)>& draw) {
  return testing::renderImage(size, draw);
}

void title(QPainter& p, const QRectF& box, const QString& text, QColor colour = Qt::white) {
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  p.setPen(colour);
  p.drawText(box, Qt::AlignCenter, text);
}

// Title i starts at kLabel + i * cell, the sum by which the pages place their cells; with cells of
// 130 the third begins at 96 + 260 = 356.
void headRow(QPainter& p, int width, const std::vector<QString>& titles, int cell) {
  p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
  for (std::size_t i = 0; i < titles.size(); ++i)
    title(p, QRectF(kLabel + double(i) * cell, 0, cell, kHead), titles[i]);
}

// Fills the whole row with the pack's background, cells included, so it must be called before the
// row's cells are drawn. The label wraps within the 90 px left of them.
void rowLabel(QPainter& p, double top, int height, int width, LiquidStyle style,
              const QString& text) {
  const PackPalette& pal = PackPalette::of(style);
  p.fillRect(QRectF(0, top, width, height), QColor::fromRgba(pal.background));
  p.setPen(QColor::fromRgba(pal.text));
  QFont f = p.font();
  f.setPixelSize(12);
  p.setFont(f);
  p.drawText(QRectF(6, top, kLabel - 6, height),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
}

// --- Stages ---

QWidget* surfacesBoard() {
  auto* board = new QWidget;
  auto* grid = new QGridLayout(board);
  grid->setContentsMargins(26, 70, 26, 26);
  grid->setSpacing(12);
  const char* labels[] = {"Panel", "Selected", "Win", "Lose", "Disabled", "Chip"};
  for (int i = 0; i < 6; ++i) {
    auto* text = new QLabel(QString::fromLatin1(labels[i]));
    text->setAlignment(Qt::AlignCenter);
    LiquidSurfaceOptions o;
    o.selected = i == 1;
    o.win = i == 2;
    o.lose = i == 3;
    o.disabled = i == 4;
    o.role = i == 5 ? LiquidRole::chip : LiquidRole::panel;
    grid->addWidget(new LiquidSurface(text, o), i / 3, i % 3);
  }
  grid->addWidget(new LiquidProgress(0.62, PackPalette::of(LiquidStyle::neon).good), 2, 0, 1, 3);
  // The display is not in the grid: it is placed by hand in the top margin of 70, where its lower
  // edge at 8 + 52 = 60 leaves it clear of the surfaces.
  auto* hud = new TurnHud;
  hud->setParent(board);
  hud->setGeometry(10, 8, 360, 52);
  return board;
}

enum class Look { full, lite, minimal, calm, tense, victory, defeat };

QImage stageOf(const std::string& pack, Look look) {
  GalleryStage s(pack, surfacesBoard(), {380, 470});
  s.model.peerName = "Robin";
  s.settings.full = true;
  s.settings.quality = look == Look::lite      ? std::optional(StageQuality::lite)
                       : look == Look::minimal ? std::optional(StageQuality::minimal)
                                               : std::optional(StageQuality::full);
  // Called once, after both fields are assigned, so listeners see the new settings together.
  s.settings.notify();
  switch (look) {
    case Look::tense:
      // 1500 out of 10000, so 15 % of the turn's time is left.
      s.model.setTimer(1500, true, true, 10000);
      break;
    case Look::victory:
      s.model.update({.phase = StagePhase::finished, .outcome = StageOutcome::win});
      break;
    case Look::defeat:
      s.model.update({.phase = StagePhase::finished, .outcome = StageOutcome::lose});
      break;
    default:
      break;
  }
  s.model.update({.myTurn = true});
  s.drain();
  s.scheduler.advance(1500ms);
  for (const QPointF at : {QPointF(110, 120), QPointF(270, 200)}) {
    s.view->pointerDown(at);
    s.view->pointerUp(at);
  }
  s.scheduler.advance(240ms);
  return s.view->grab().toImage();
}

QImage stages(const std::string& pack) {
  const std::pair<Look, const char*> looks[] = {
      {Look::full, "full"},    {Look::lite, "lite"},   {Look::minimal, "minimal"},
      {Look::calm, "calm"},    {Look::tense, "tense"}, {Look::victory, "victory"},
      {Look::defeat, "defeat"}};
  constexpr int kW = 380, kH = 470, kPerRow = 4;
  return page(QSize(kPerRow * kW, 2 * (kH + kHead)), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, kPerRow * kW, 2 * (kH + kHead)), QColor(0x20, 0x20, 0x24));
    for (std::size_t i = 0; i < std::size(looks); ++i) {
      // Four to a row: victory, index 5, lands in column 1 of row 1. Seven looks leave the eighth
      // place showing the fill.
      const int col = static_cast<int>(i) % kPerRow, row = static_cast<int>(i) / kPerRow;
      const QRectF box(col * kW, row * (kH + kHead), kW, kHead);
      title(p, box, QString::fromLatin1(looks[i].second));
      p.drawImage(QPointF(col * kW, row * (kH + kHead) + kHead), stageOf(pack, looks[i].first));
    }
  });
}

// --- Moments: hero plates, charges and trails ---

HeroPlate plateOf(HeroGlyph glyph, bool good, QPointF at) {
  HeroPlate p;
  p.beat = HeroBeat{.glyph = glyph, .good = good, .intensity = good ? 0.85 : 0.6, .counted = true};
  p.at = at;
  p.size = 52;
  p.serial = good ? 3 : 5;
  return p;
}

QImage moments(LiquidStyle style, const char* pack) {
  constexpr int kCell = 130;
  constexpr double kAges[] = {0.04, 0.12, 0.3, 0.6, 1.0};
  // The order of the titles decides what a cell draws: the first five are plates at kAges, the
  // next two charges, the last one the trail. The tests below count from std::size(kAges), so an
  // added age moves the rest along.
  std::vector<QString> titles;
  for (const double a : kAges) titles.push_back(QStringLiteral("%1 s").arg(a));
  titles.push_back(QStringLiteral("charge 0.3"));
  titles.push_back(QStringLiteral("charge 0.8"));
  titles.push_back(QStringLiteral("trail"));
  const int width = kLabel + int(titles.size()) * kCell;
  const char* rows[] = {"good, streak 3", "bad", "big, crown", "reduced"};
  qv::base::VirtualScheduler scheduler;
  testing::ManualTickers tickers(scheduler);
  return page(QSize(width, kHead + 4 * kCell), [&](QPainter& p) {
    headRow(p, width, titles, kCell);
    const QPointF mid(kCell / 2.0, kCell / 2.0 - 8);
    for (int r = 0; r < 4; ++r) {
      const double top = kHead + r * kCell;
      rowLabel(p, top, kCell, width, style, QString::fromLatin1(rows[r]));
      StyleDirector director("trivia", pack, 5, true);
      // Set before the choreo is made from the director. Row 3 has the same plate and streak as
      // row 0, so their plates differ through reduced motion alone.
      if (r == 3) director.setReduceOverride(true);
      HeroChoreo choreo(director, {}, nullptr, tickers);
      for (std::size_t i = 0; i < titles.size(); ++i) {
        HeroPlate plate = r == 1   ? plateOf(HeroGlyph::cross, false, mid)
                          : r == 2 ? plateOf(HeroGlyph::crown, true, mid)
                                   : plateOf(HeroGlyph::check, true, mid);
        if (r == 0 || r == 3) plate.streak = 3;
        plate.flash = r != 1;
        if (r == 2) {
          plate.big = true;
          plate.beat.grand = true;
          plate.beat.intensity = 1;
        }
        // The choreo serves the whole row; without the clearing, the first charge cell would still
        // hold the last age's plate.
        choreo.plates.clear();
        choreo.charges.clear();
        p.save();
        p.translate(kLabel + double(i) * kCell, top);
        p.setClipRect(QRectF(0, 0, kCell, kCell));
        if (i < std::size(kAges)) {
          choreo.plates = {plate};
          choreo.clock.set(kAges[i]);
          HeroPainter(choreo).paint(p, QSizeF(kCell, kCell));
        } else if (i < std::size(kAges) + 2) {
          choreo.charges = {{.at = mid, .start = 0, .duration = 0.5, .size = 52, .good = r != 1}};
          // The charge starts at 0 and lasts 0.5 s, so 0.15 s is 0.3 of the way and 0.4 s is 0.8,
          // as the titles say.
          choreo.clock.set(i == std::size(kAges) ? 0.15 : 0.4);
          HeroPainter(choreo).paint(p, QSizeF(kCell, kCell));
        } else {
          std::vector<QPointF> points;
          // Twelve points along an arc from x 12 to 108. It starts at y 97.5, climbs to about 39
          // near u = 0.6 and ends near 67, so the points stay inside the 130 px cell.
          for (int k = 0; k < 12; ++k) {
            const double u = k / 11.0;
            points.emplace_back(12 + u * (kCell - 34),
                                kCell * 0.75 - std::sin(u * 2.6) * kCell * 0.45);
          }
          const ChoreoRole roles[] = {ChoreoRole::mine, ChoreoRole::bad, ChoreoRole::good,
                                      ChoreoRole::opponent};
          // The list refers to `points` through a span, so the vector must live until the paint is
          // done. The role goes by the row, and the width alternates between 44 and 30.
          const FlightTrailList flights(
              {{QSizeF(r % 2 == 0 ? 44 : 30, 44), roles[r], std::span<const QPointF>(points)}});
          TrailPainter(flights, style, &PackPalette::of(style)).paint(p, QSizeF(kCell, kCell));
        }
        p.restore();
      }
    }
  });
}

// --- Marks, waves and the winning line ---

QImage marks(LiquidStyle style) {
  constexpr int kCell = 110;
  const PackPalette& pal = PackPalette::of(style);
  // Both lists share the columns: the marks and the retro strike read `us`, the waves read `ages`.
  // They must be equally long, since the loops run over `us` and index both.
  const double us[] = {0.15, 0.3, 0.46, 0.6, 0.8, 1.0};
  const double ages[] = {0.0, 0.07, 0.14, 0.28, 0.45, 0.7};
  std::vector<QString> titles;
  for (std::size_t i = 0; i < std::size(us); ++i)
    titles.push_back(QStringLiteral("u %1 / %2 s").arg(us[i]).arg(ages[i]));
  const int width = kLabel + int(titles.size()) * kCell;
  const char* rows[] = {"X", "O", "winning O", "wave", "wave, lite", "strike"};
  return page(QSize(width, kHead + int(std::size(rows)) * kCell), [&](QPainter& p) {
    headRow(p, width, titles, kCell);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
      const double top = kHead + double(r) * kCell;
      rowLabel(p, top, kCell, width, style, QString::fromLatin1(rows[r]));
      for (std::size_t i = 0; i < std::size(us); ++i) {
        p.save();
        p.translate(kLabel + double(i) * kCell, top);
        p.setClipRect(QRectF(0, 0, kCell, kCell));
        const QRectF cell(15, 15, 80, 80);
        // Rows 0 to 2 are marks, 3 and 4 waves, and 5 the strike, in the order of `rows`. A mark
        // is painted from its own origin, so the painter first moves to the 80 px square set 15 px
        // into the cell.
        if (r < 3) {
          MarkInputs in;
          in.u = us[i];
          in.mark = r == 0 ? "X" : "O";
          in.palette = &pal;
          in.style = style;
          in.win = r == 2;
          in.angle = 0.7;
          p.translate(cell.topLeft());
          MarkPainter(in).paint(p, cell.size());
        } else if (r < 5) {
          if (style == LiquidStyle::retro) {
            retroWaveFx(p, cell.center(), 3, pal, r == 4, 40, ages[i], 1);
          } else {
            // Row 4 is the lite wave; for clay it also gets 0.65 where the full one gets 1.
            clayWave(p, cell.center(), 3, pal, r == 4, 40, ages[i], r == 4 ? 0.65 : 1, 1);
          }
        } else if (style == LiquidStyle::retro) {
          retroStrike(p, {12, 92}, {98, 18}, pal.good, us[i]);
        } else {
          // The clay look keeps the stage's own strike; its plate seam here.
          clayPlateSeam(p, cell.center(), pal.good, LiquidLang::of(style), 30 + 10 * double(i),
                        30 + 10 * double(i), 1);
        }
        p.restore();
      }
    }
  });
}

// --- Banners and turn transitions ---

QImage banners(LiquidStyle style) {
  constexpr int kW = 250, kH = 70;
  // The cast gives one arm the common base type, to which the other converts; two unrelated
  // derived types would leave the conditional without a type. Styles other than retro get the clay
  // text.
  const StageTextStyle& text = style == LiquidStyle::retro
                                   ? static_cast<const StageTextStyle&>(RetroText::instance())
                                   : ClayText::instance();
  const double ts[] = {0.15, 0.35, 0.6, 1.0};
  const std::pair<StageBannerKind, const char*> kinds[] = {{StageBannerKind::yourTurn, "YOUR TURN"},
                                                           {StageBannerKind::go, "GO!"},
                                                           {StageBannerKind::win, "YOU WIN"}};
  const std::pair<StageQuality, const char*> qualities[] = {{StageQuality::full, "full"},
                                                            {StageQuality::lite, "lite"},
                                                            {StageQuality::minimal, "minimal"}};
  std::vector<QString> titles;
  for (const double t : ts) titles.push_back(QStringLiteral("t %1").arg(t));
  const int width = kLabel + int(titles.size()) * kW;
  // Three kinds at three qualities make 9 rows, so the page is 22 + 9 * 70 = 652 high. `r` below
  // counts on across both loops to match.
  const int rows = int(std::size(kinds) * std::size(qualities));
  const PackPalette& pal = PackPalette::of(style);
  return page(QSize(width, kHead + rows * kH), [&](QPainter& p) {
    headRow(p, width, titles, kW);
    int r = 0;
    for (const auto& [kind, words] : kinds) {
      for (const auto& [quality, qname] : qualities) {
        const double top = kHead + r * kH;
        rowLabel(
            p, top, kH, width, style,
            QStringLiteral("%1, %2").arg(QString::fromLatin1(words), QString::fromLatin1(qname)));
        for (std::size_t i = 0; i < std::size(ts); ++i) {
          StageBannerSpec spec;
          spec.kind = kind;
          spec.text = words;
          spec.style =
              StageType::display(style, style == LiquidStyle::retro ? pal.text : pal.primary, 36);
          spec.fullEffects = true;
          spec.quality = quality;
          p.save();
          // The painter is not moved here, so the box is in page coordinates. The text gets the
          // box less 6 px at each side and 4 above and below, 238 by 62, while the clip allows it
          // the full cell.
          const QRectF box(kLabel + double(i) * kW, top, kW, kH);
          p.setClipRect(box);
          text.build(p, box.adjusted(6, 4, -6, -4), spec, ts[i]);
          p.restore();
        }
        ++r;
      }
    }
  });
}

QImage transitions(const StylePack& pack, LiquidStyle style) {
  constexpr int kW = 300, kH = 96;
  const double ts[] = {0.0, 0.1, 0.2, 0.3, 0.5, 0.8, 0.9, 1.0};
  const int width = kLabel + 2 * kW;
  const PackPalette& pal = PackPalette::of(style);
  return page(QSize(width, kHead + int(std::size(ts)) * kH), [&](QPainter& p) {
    headRow(p, width, {QStringLiteral("your turn"), QStringLiteral("their turn")}, kW);
    // A parent for the bands, never shown itself. It is declared ahead of them, so it outlives
    // each one.
    QWidget host;
    host.resize(kW, kH);
    for (std::size_t i = 0; i < std::size(ts); ++i) {
      const double top = kHead + double(i) * kH;
      rowLabel(p, top, kH, width, style, QStringLiteral("t %1").arg(ts[i]));
      for (int side = 0; side < 2; ++side) {
        StageTurnSpec spec;
        spec.myTurn = side == 0;
        spec.text = side == 0 ? "YOUR TURN" : "ROBIN'S TURN";
        spec.scheme = schemeOf(pal);
        spec.fullEffects = true;
        // The unique_ptr deletes the band at the end of the pass, which also takes it off the
        // host's list of children, so the host does not delete it again. The band is sized by hand
        // because the host has no layout.
        std::unique_ptr<QWidget> band(pack.turnTransition(&host, spec, ts[i]));
        band->resize(kW, kH);
        p.fillRect(QRectF(kLabel + side * kW, top, kW, kH), QColor::fromRgba(pal.background2));
        p.drawImage(QPointF(kLabel + side * kW, top), band->grab().toImage());
      }
    }
  });
}

// --- The duel display on every pack ---

QImage duel(const std::string& pack) {
  constexpr int kW = 520, kH = 60;
  const char* rows[] = {"my turn", "their turn", "24 % left"};
  return page(QSize(kW, 3 * (kH + kHead)), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, kW, 3 * (kH + kHead)), QColor(0x20, 0x20, 0x24));
    for (int r = 0; r < 3; ++r) {
      auto* board = new QWidget;
      auto* hud = new TurnHud;
      hud->setParent(board);
      // The display ends at 8 + 44 = 52, inside the strip of 60 that is grabbed from the top of a
      // stage 480 high.
      hud->setGeometry(10, 8, kW - 20, 44);
      // A new stage for each row, so neither the timer nor the turn carries over from the row
      // before.
      GalleryStage s(pack, board, {kW, 480});
      s.model.peerName = "Robin";
      s.model.round = 2;
      // The last row has 2400 of 10000 left, the 24 % of its title, and the others 70 %. It is
      // also the one whose second argument is false.
      s.model.setTimer(r == 2 ? 2400 : 7000, r != 2, true, 10000);
      s.model.update({.myTurn = r != 1});
      s.drain();
      s.scheduler.advance(900ms);
      title(p, QRectF(0, r * (kH + kHead), kW, kHead), QString::fromLatin1(rows[r]));
      p.drawImage(QPointF(0, r * (kH + kHead) + kHead),
                  s.view->grab(QRect(0, 0, kW, kH)).toImage());
    }
  });
}

// Creates missing folders on the way. It returns 1 for a failure and 0 otherwise, so the caller
// can add the results up.
int save(const QImage& image, const QString& dir, const QString& name) {
  if (!QDir().mkpath(dir)) return 1;
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}

}  // namespace

int runRetroClayPages(const QString& out, const QString& check) {
  if (!check.isEmpty()) return 0;
  installStylePacks();
  int failures = 0;
  // The style must be the one the named pack uses: the stages go by the id, the painted pages by
  // the style, and `moments` and `transitions` by both.
  const struct {
    const char* dir;
    const char* pack;
    LiquidStyle style;
  } looks[] = {{"retro", "retro_handheld", LiquidStyle::retro},
               {"clay", "clay_felt", LiquidStyle::clay}};
  for (const auto& l : looks) {
    const QString dir = QDir(out).filePath(QString::fromLatin1(l.dir));
    failures += save(stages(l.pack), dir, QStringLiteral("stages"));
    failures += save(moments(l.style, l.pack), dir, QStringLiteral("moments"));
    failures += save(marks(l.style), dir, QStringLiteral("marks_waves"));
    failures += save(banners(l.style), dir, QStringLiteral("banners"));
    failures +=
        save(transitions(StylePacks::resolve(l.pack), l.style), dir, QStringLiteral("transitions"));
  }
  const QString duels = QDir(out).filePath(QStringLiteral("duel"));
  for (std::size_t i = 1; i < StylePacks::kIds.size(); ++i) {
    const std::string id(StylePacks::kIds[i]);
    failures += save(duel(id), duels, QString::fromStdString(id));
  }
  StylePacks::resetForTest();
  return failures;
}

/*
 * Draws sheets of samples for the style packs and writes them as PNG files under <out>/packs.
 * runFamilyPages() installs the packs first, because each sheet resolves its pack by id, and
 * resets them after the last sheet is saved. Banners, transitions and moments are painted through
 * renderImage(), one cell per sample beside a label column, while the stage sheet builds a
 * complete StageView per cell and grabs it. Sample times are passed in as numbers or come from
 * virtual schedulers moved by fixed steps, so no sheet has to wait for an animation. Golden mode
 * returns before any of this.
 */
#include "family_pages.h"

#include <QDir>
#include <QFont>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <chrono>
#include <cmath>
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
#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/placement_fx_painter.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/text/stage_banner.h"
#include "games_ui/stage/ui/text/stage_text.h"
#include "games_ui/stage/ui/text/stage_type.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::stage;

// Width of the label column and height of a title strip; the cells of the sheets made with
// renderImage() are offset by them.
constexpr int kLabel = 110, kHead = 22;

// Draws at the top edge only and leaves its pen and font set on the painter; moments() has to lay
// its second strip by itself.
void header(QPainter& p, int width, const std::vector<QString>& titles, int cell) {
  p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(10);
  p.setFont(font);
  for (std::size_t i = 0; i < titles.size(); ++i)
    p.drawText(QRectF(kLabel + double(i) * cell, 0, cell, kHead), Qt::AlignCenter, titles[i]);
}

// Takes free text, as a row may stand for a quality, a quality with a side, or a pack. It fills
// the whole row with the pack's background and so must come before the row's cells.
void rowLabel(QPainter& p, int width, double top, int height, const PackPalette& pal,
              const QString& text) {
  p.fillRect(QRectF(0, top, width, height), QColor::fromRgba(pal.background));
  p.setPen(QColor::fromRgba(pal.text));
  QFont font = p.font();
  font.setPixelSize(11);
  p.setFont(font);
  p.drawText(QRectF(8, top, kLabel - 8, height), Qt::AlignVCenter | Qt::AlignLeft, text);
}

// The switch has no default, so a compiler can warn when a quality is added without a name; the
// empty string is left for a value outside the enum.
const char* qualityName(StageQuality q) {
  switch (q) {
    case StageQuality::full:
      return "full";
    case StageQuality::lite:
      return "lite";
    case StageQuality::minimal:
      return "minimal";
  }
  return "";
}

// The order here is the order of the rows. banners() counts on three entries and transitions() on
// three times two sides when they work out their heights, so another quality means changing those
// numbers too.
constexpr StageQuality kQualities[] = {StageQuality::full, StageQuality::lite,
                                       StageQuality::minimal};

// Per quality, a turn banner and the finish banner at three moments.
QImage banners(const std::string& id) {
  constexpr int kW = 250, kH = 84;
  const StylePack& pack = StylePacks::resolve(id);
  // The id must name a pack with a liquid part: its style picks the palette and the type of the
  // whole sheet.
  const LiquidStyle style = pack.liquid()->style;
  const PackPalette& pal = PackPalette::of(style);
  // A pack without a banner style of its own is shown with the plain one.
  const StageTextStyle& text = pack.bannerStyle() ? *pack.bannerStyle() : StageTextStyle::plain();
  constexpr double kTimes[] = {0.2, 0.5, 1};
  // The winning words depend on the pack, so they are fetched with its win style and also end up
  // in the column titles.
  const std::pair<StageBannerKind, std::string> kinds[] = {
      {StageBannerKind::yourTurn, StageText::yourTurn()},
      {StageBannerKind::win, StageText::win(pack.winStyle())}};
  std::vector<QString> titles;
  for (const auto& [kind, words] : kinds) {
    // Same nesting as the drawing loops, kind first and then time, so the running column number
    // there meets the right title.
    for (const double t : kTimes)
      titles.push_back(QStringLiteral("%1 t %2").arg(QString::fromStdString(words)).arg(t));
  }
  // Two kinds at three times make six columns: 110 + 6 * 250 = 1610 wide and 22 + 3 * 84 = 274
  // high.
  const int width = kLabel + int(titles.size()) * kW;
  const int height = kHead + 3 * kH;
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kW);
    for (int q = 0; q < 3; ++q) {
      const double top = kHead + q * kH;
      rowLabel(p, width, top, kH, pal, QString::fromLatin1(qualityName(kQualities[q])));
      int column = 0;
      for (const auto& [kind, words] : kinds) {
        for (const double t : kTimes) {
          StageBannerSpec spec;
          spec.kind = kind;
          spec.text = words;
          spec.style = StageType::display(style, pal.text, 30);
          spec.scheme = schemeOf(pal);
          spec.fullEffects = true;
          spec.quality = kQualities[q];
          const QRectF cell(kLabel + column * kW, top, kW, kH);
          p.save();
          // Effects that reach beyond the banner's cell would otherwise paint over its neighbours.
          p.setClipRect(cell);
          // The moment t is handed to the text style directly, so a single call paints the banner
          // as it looks then, with no animation running.
          text.build(p, cell, spec, t);
          p.restore();
          ++column;
        }
      }
    }
  });
}

// Per quality and side, the pack's turn transition at four moments, drawn
// by the view the pack hands the stage.
QImage transitions(const std::string& id) {
  constexpr int kW = 360, kH = 96;
  const StylePack& pack = StylePacks::resolve(id);
  const PackPalette& pal = PackPalette::of(pack.liquid()->style);
  constexpr double kTimes[] = {0.1, 0.3, 0.5, 0.9};
  std::vector<QString> titles;
  for (const double t : kTimes) titles.push_back(QStringLiteral("t %1").arg(t));
  const int width = kLabel + int(titles.size()) * kW;
  // Three qualities times two sides give six rows, 22 + 6 * 96 = 598 high; `row` counts them
  // across both loops.
  const int height = kHead + 6 * kH;
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kW);
    int row = 0;
    for (const StageQuality q : kQualities) {
      for (const bool mine : {true, false}) {
        const double top = kHead + row * kH;
        rowLabel(p, width, top, kH, pal,
                 QStringLiteral("%1 %2").arg(qualityName(q), mine ? "mine" : "theirs"));
        for (std::size_t c = 0; c < std::size(kTimes); ++c) {
          StageTurnSpec spec;
          spec.myTurn = mine;
          spec.text = mine ? StageText::yourTurn() : "THEIR TURN";
          spec.scheme = schemeOf(pal);
          spec.fullEffects = true;
          spec.quality = q;
          // The view is made without a parent, so the unique_ptr is its owner and deletes it at
          // the end of the cell. The time is passed in as the moment to show.
          std::unique_ptr<QWidget> band(pack.turnTransition(nullptr, spec, kTimes[c]));
          // A pack may return no view for a spec; the cell then shows just the row's background
          // and does not count as a failure.
          if (!band) continue;
          // No parent or layout gives the view a size, so it is set by hand before rendering.
          band->resize(kW, kH);
          const QPoint at(kLabel + int(c) * kW, int(top));
          p.save();
          p.setPen(QColor(0x80, 0x80, 0x80, 0x60));
          // An outlined QRect covers one pixel more than its size, so the -1 keeps the frame
          // inside its own cell. It is drawn first and therefore lies under the band.
          p.drawRect(QRect(at, QSize(kW - 1, kH - 1)));
          p.restore();
          // DrawChildren without DrawWindowBackground leaves out the widget's own window
          // background, so the pack colour and the frame beneath stay visible.
          band->render(&p, at, QRegion(), QWidget::DrawChildren);
        }
        ++row;
      }
    }
  });
}

// A stage on virtual time, as the pack pages make it.
struct Stage {
  // The programs and the shader get an in-memory bundle and a null graphics device, so a stage is
  // built without files or a GPU. `tune` sets what differs between the cells of a sheet.
  Stage(const std::string& pack, QWidget* board, QSize size,
        const std::function<void(StyleDirector&)>& tune)
      : programs(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        shader(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        director("memory_match", pack, 11, true) {
    // The page's own quality and motion, not the shared settings'.
    director.followSettings = false;
    // Has to run before the view is made, so that the view finds the quality or motion override
    // already in place.
    tune(director);
    // The environment points at members of this object, and flashTime captures `this`, so a Stage
    // must stay where it was built and not be copied or moved.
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
    // Time stays at zero here. Several passes instead of one give follow-up work queued by an
    // earlier pass the chance to run before the caller moves the clock.
    for (int i = 0; i < 6; ++i) scheduler.advance(0ms);
  }
  // The view goes while the director, model, programs and shader it was given still exist. As the
  // last member it would go first anyway; the explicit reset keeps that so if the members are
  // reordered.
  ~Stage() { view.reset(); }

  // Must stay the first member: members are initialised in the order of declaration, and the
  // stopwatch, programs, shader and model below take the scheduler or its clock in their
  // constructors.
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

// Builds a sample board of four surfaces in a two by two grid: a plain panel, a selected one, a
// winning one and a chip. It is returned without a parent, for the stage view to take.
QWidget* panels() {
  auto* board = new QWidget;
  auto* layout = new QGridLayout(board);
  layout->setContentsMargins(70, 70, 70, 70);
  layout->setSpacing(16);
  const char* labels[] = {"Panel", "Selected", "Win", "Chip"};
  for (int i = 0; i < 4; ++i) {
    auto* text = new QLabel(QString::fromLatin1(labels[i]));
    text->setAlignment(Qt::AlignCenter);
    LiquidSurfaceOptions o;
    o.selected = i == 1;
    o.win = i == 2;
    o.role = i == 3 ? LiquidRole::chip : LiquidRole::panel;
    o.phaseIndex = i;
    // Fills row by row: i = 2, the winning panel, lands in row 1, column 0.
    layout->addWidget(new LiquidSurface(text, o), i / 2, i % 2);
  }
  return board;
}

// The stage at full, lite and minimal quality and under reduced motion.
QImage stages(const std::string& id) {
  constexpr int kW = 480, kH = 320;
  // The first three entries change only the quality. The last changes only the motion and leaves
  // the quality to the director.
  const std::pair<const char*, std::function<void(StyleDirector&)>> rows[] = {
      {"full", [](StyleDirector& d) { d.setQualityOverride(StageQuality::full); }},
      {"lite", [](StyleDirector& d) { d.setQualityOverride(StageQuality::lite); }},
      {"minimal", [](StyleDirector& d) { d.setQualityOverride(StageQuality::minimal); }},
      {"reduced", [](StyleDirector& d) { d.setReduceOverride(true); }},
  };
  // Two by two cells, each with a title strip above it: 960 wide and 2 * (320 + 22) = 684 high.
  QImage page(2 * kW, 2 * (kH + kHead), QImage::Format_ARGB32_Premultiplied);
  page.fill(QColor(0x20, 0x20, 0x24));
  QPainter p(&page);
  for (int i = 0; i < 4; ++i) {
    // Each cell gets a stage of its own, so neither time nor state carries over from one setting
    // to the next.
    Stage stage(id, panels(), {kW, kH}, rows[i].second);
    // Moves virtual time by 2.4 s, so the grab shows the stage well after its start without a real
    // wait.
    stage.scheduler.advance(2400ms);
    const QImage grab = stage.view->grab().toImage();
    // The fourth cell, i = 3, starts at (480, 342); its picture begins kHead lower, under the
    // title.
    const QPoint at((i % 2) * kW, (i / 2) * (kH + kHead));
    p.setPen(Qt::white);
    p.drawText(QRect(at, QSize(kW, kHead)), Qt::AlignCenter, QString::fromLatin1(rows[i].first));
    p.drawImage(at + QPoint(0, kHead), grab);
  }
  // The painter is still in scope at the return, so it is ended by hand to let go of the image
  // first.
  p.end();
  return page;
}

// `good` decides more than the beat's mark: it also raises the intensity from 0.6 to 0.85, picks
// the serial and turns the flash on.
HeroPlate plateOf(HeroGlyph glyph, bool good, QPointF at) {
  HeroPlate p;
  p.beat = HeroBeat{.glyph = glyph, .good = good, .intensity = good ? 0.85 : 0.6, .counted = true};
  p.at = at;
  p.size = 48;
  p.serial = good ? 3 : 5;
  p.flash = good;
  return p;
}

// Hero plates, charges, a flight's trail and placement bursts of the pack,
// through the stage's own painters.
QImage moments(const std::string& id) {
  constexpr int kCell = 150;
  const StylePack& pack = StylePacks::resolve(id);
  const LiquidStyle style = pack.liquid()->style;
  const PackPalette& pal = PackPalette::of(style);
  const std::vector<QString> titles = {"good 0.1 s", "good 0.3 s", "good 0.8 s",
                                       "bad 0.1 s",  "bad 0.3 s",  "bad 0.8 s",
                                       "charge 0.3", "charge 0.7", "trail"};
  const std::vector<QString> bursts = {"burst 0.05 s", "burst 0.2 s", "burst 0.4 s",
                                       "burst 0.6 s",  "lite 0.2 s",  "lite 0.4 s"};
  // The width follows the nine titles of the upper row, 110 + 9 * 150 = 1460, so the list of
  // bursts must not grow longer than that list.
  const int width = kLabel + int(titles.size()) * kCell;
  const int height = 2 * kHead + 2 * kCell;
  qv::base::VirtualScheduler scheduler;
  testing::ManualTickers tickers(scheduler);
  StyleDirector director("trivia", id, 5, true);
  // One choreo serves all hero cells. Its plates, charges and clock are set by hand before each
  // paint, and the scheduler behind the tickers is not advanced.
  HeroChoreo choreo(director, {}, nullptr, tickers);
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kCell);
    rowLabel(p, width, kHead, kCell, pal, QString::fromStdString(id));
    const QPointF mid(kCell / 2.0, kCell / 2.0);
    int column = 0;
    // Draws into the next free cell with the origin at its corner, then moves on one column. The
    // order of the calls must therefore match the order of the titles.
    auto cell = [&](double top, const std::function<void()>& draw) {
      p.save();
      p.translate(kLabel + column * kCell, top);
      p.setClipRect(QRectF(0, 0, kCell, kCell));
      draw();
      p.restore();
      ++column;
    };
    for (const bool good : {true, false}) {
      for (const double age : {0.1, 0.3, 0.8}) {
        cell(kHead, [&] {
          choreo.plates = {plateOf(good ? HeroGlyph::check : HeroGlyph::cross, good, mid)};
          choreo.charges.clear();
          // Setting the clock to the age is what picks the moment; the plate itself is the same
          // for all three ages.
          choreo.clock.set(age);
          HeroPainter(choreo).paint(p, QSizeF(kCell, kCell));
        });
      }
    }
    for (const double progress : {0.3, 0.7}) {
      cell(kHead, [&] {
        // The plate of the cell before is still in the shared choreo and has to go for the charge
        // to stand alone.
        choreo.plates.clear();
        // Starting at 0 and lasting 1, the charge has a progress equal to the clock, so 0.3 shows
        // it 30 percent in.
        choreo.charges = {{.at = mid, .start = 0, .duration = 1, .size = 40, .good = true}};
        choreo.clock.set(progress);
        HeroPainter(choreo).paint(p, QSizeF(kCell, kCell));
      });
    }
    cell(kHead, [&] {
      std::vector<QPointF> points;
      // Fourteen points from u = 0 to u = 1. In a cell of 150, x runs from 14 to 124, while y
      // starts at 112.5, rises to about 45 near u = 0.6 and falls back to about 78.
      for (int i = 0; i < 14; ++i) {
        const double u = i / 13.0;
        points.emplace_back(14 + u * (kCell - 40), kCell * 0.75 - std::sin(u * 2.6) * kCell * 0.45);
      }
      // The list holds a span into `points`, not the points themselves, so the vector must live
      // until the trail is painted.
      const FlightTrailList flights(
          {{QSizeF(44, 44), ChoreoRole::mine, std::span<const QPointF>(points)}});
      TrailPainter(flights, style, &pal).paint(p, QSizeF(kCell, kCell));
    });
    // The bursts: a wave in the middle of each cell, read at its age.
    const double top = 2 * kHead + kCell;
    // The strip between the two rows, at y = 22 + 150 = 172. The pen is set again because
    // rowLabel() left the pack's text colour in it.
    p.fillRect(QRectF(0, kHead + kCell, width, kHead), QColor(0x20, 0x20, 0x24));
    p.setPen(Qt::white);
    for (std::size_t i = 0; i < bursts.size(); ++i)
      p.drawText(QRectF(kLabel + double(i) * kCell, kHead + kCell, kCell, kHead), Qt::AlignCenter,
                 bursts[i]);
    rowLabel(p, width, top, kCell, pal, QStringLiteral("bursts"));
    // cell() goes on counting from the upper row, so the bursts have to start again at the first
    // column.
    column = 0;
    // Age in seconds and the lite flag, in the order of the titles in `bursts`.
    for (const auto& burst : {std::pair{0.05, false}, std::pair{0.2, false}, std::pair{0.4, false},
                              std::pair{0.6, false}, std::pair{0.2, true}, std::pair{0.4, true}}) {
      const double age = burst.first;
      const bool lite = burst.second;
      // Each burst has its own clock and effect: the wave starts at time zero and the clock then
      // moves by the age, 0.05 s becoming 50 ms. Advancing before the wave would leave its age at
      // zero.
      qv::base::VirtualScheduler clock;
      PlacementFx fx(clock.clock());
      fx.wave({mid.x(), mid.y()}, {mid.x(), mid.y()}, 36);
      clock.advance(std::chrono::milliseconds(static_cast<int>(age * 1000)));
      cell(top, [&] { PlacementFxPainter(fx, style, false, lite).paint(p, QSizeF(kCell, kCell)); });
    }
  });
}

// Returns 1 for a page that could not be stored and 0 otherwise, so the caller can add the results
// up. A directory that already exists is no failure to mkpath().
int save(const QImage& page, const QString& dir, const QString& name) {
  if (!QDir().mkpath(dir)) return 1;
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  if (!page.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}

}  // namespace

int runFamilyPages(const QString& out, const QString& check) {
  if (!check.isEmpty()) return 0;
  // Must come before the first sheet, as each one looks its pack up by id.
  installStylePacks();
  int failures = 0;
  const QString packs = QDir(out).filePath(QStringLiteral("packs"));
  // All seven packs get a banner sheet; the loops below split them, four with turn sheets and
  // three with stage and moment sheets. That makes 7 + 4 + 6 = 17 pages, the highest count this
  // can return.
  for (const char* id : {"neon", "glass", "paper", "candy", "cosmic", "holo", "ink"}) {
    const QString name = QString::fromLatin1(id);
    failures += save(banners(id), packs, name + QStringLiteral("_banners"));
  }
  for (const char* id : {"neon", "glass", "paper", "candy"}) {
    failures += save(transitions(id), packs, QString::fromLatin1(id) + QStringLiteral("_turns"));
  }
  for (const char* id : {"cosmic", "holo", "ink"}) {
    const QString name = QString::fromLatin1(id);
    failures += save(stages(id), packs, name + QStringLiteral("_stages"));
    failures += save(moments(id), packs, name + QStringLiteral("_moments"));
  }
  // Only after the last sheet, since the sheets use references to the resolved packs while they
  // draw.
  StylePacks::resetForTest();
  return failures;
}

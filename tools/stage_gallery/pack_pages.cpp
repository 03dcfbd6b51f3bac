/*
 * Draws a stage for each style pack but the first in StylePacks::kIds and saves two pictures: a
 * board of surfaces and pack controls after two taps, and a grid of memory cards caught in
 * different phases of a flip. Each picture builds its own Stage on a virtual scheduler, moves time
 * by hand to a chosen moment and grabs the view, so the moment does not hang on the machine's
 * speed. The packs are installed before the first stage and reset after the last, and failures are
 * added up from what `save` returns.
 */
#include "pack_pages.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/cards_art/ui/pack_views.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/memory_cards/ui/memory_board.h"
#include "games_ui/stage/memory_cards/ui/memory_card.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/stage_view.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::stage;

// A stage on virtual time with effects drawn by their painters.
struct Stage {
  // A Stage must stay where it was built: the view is given addresses of its members and a closure
  // over `this`. The scheduler is declared first because the members after it are built from it.
  Stage(const std::string& pack, QWidget* board, QSize size)
      : programs(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        shader(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        director("memory_match", pack, 11, true) {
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
    // Lets start-up work that was queued run in turns, each of which may queue more, while virtual
    // time stays at zero.
    for (int i = 0; i < 6; ++i) scheduler.advance(0ms);
  }
  // Drops the view while the model, director and scheduler it was given still exist, whatever the
  // order of the members.
  ~Stage() { view.reset(); }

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

QWidget* surfacesBoard() {
  auto* board = new QWidget;
  auto* layout = new QGridLayout(board);
  layout->setContentsMargins(40, 40, 40, 40);
  layout->setSpacing(18);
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
    o.phaseIndex = i;
    layout->addWidget(new LiquidSurface(text, o), i / 3, i % 3);
  }
  // The pack controls: icons of each cue, dice and a card face.
  auto* row = new QWidget;
  auto* controls = new QHBoxLayout(row);
  controls->setContentsMargins(0, 0, 0, 0);
  const PackCue cues[] = {PackCue::mine, PackCue::opp, PackCue::good, PackCue::bad};
  const char* icons[] = {"heart", "bolt", "star", "flame"};
  for (int i = 0; i < 4; ++i) controls->addWidget(new PackIcon(icons[i], cues[i], 32, QIcon()));
  // `face` runs 1, 3, 5, so the dice are given 2, 4 and 6, and the last one alone gets `true`.
  for (int face = 1; face <= 6; face += 2) {
    auto* die = new PackDie(face + 1, PackCue::mine, face == 5);
    die->setFixedSize(40, 40);
    controls->addWidget(die);
  }
  auto* card = new PackFaceArt("crown", PackCue::good);
  card->setFixedSize(44, 60);
  controls->addWidget(card);
  layout->addWidget(row, 2, 0, 1, 3);
  return board;
}

QImage stagePage(const std::string& id) {
  Stage stage(id, surfacesBoard(), {480, 400});
  stage.scheduler.advance(1500ms);  // past the entrances
  for (const QPointF at : {QPointF(120, 90), QPointF(360, 230)}) {
    stage.view->pointerDown(at);
    stage.view->pointerUp(at);
  }
  // The grab comes 260 ms after the taps; another wait would show another moment of what they set
  // off.
  stage.scheduler.advance(260ms);
  return stage.view->grab().toImage();
}

// Rows: face down; turning; face up; matched at its pop; mismatched.
QImage memoryPage(const std::string& id) {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(10);
  std::vector<MemoryCard*> cards;
  for (int i = 0; i < 16; ++i) {
    auto* card = new MemoryCard({.index = i, .rows = 4, .enabled = true});
    card->setMinimumSize(84, 104);
    layout->addWidget(card, i / 4, i % 4);
    cards.push_back(card);
  }
  auto* board = new MemoryBoard(grid);
  Stage stage(id, board, {420, 520});
  stage.scheduler.advance(2s);
  const auto set = [&](int i, MemoryCardState s) {
    // Starts from the card's current config, so its index, rows and enabled flag survive the
    // change. Faces repeat after six cards: card 8 gets face 2.
    auto c = cards[static_cast<std::size_t>(i)]->config();
    c.state = s;
    c.face = std::string(kMemoryFaces[static_cast<std::size_t>(i % 6)]);
    cards[static_cast<std::size_t>(i)]->reconfigure(c);
  };
  // liquid() is dereferenced without a test, so `id` must name a pack that has a liquid part.
  const MemoryFlip& f = MemoryFlip::of(StylePacks::resolve(id).liquid()->style);
  for (int i = 8; i < 12; ++i) set(i, MemoryCardState::up);
  for (int i = 12; i < 14; ++i) set(i, MemoryCardState::matched);
  for (int i = 14; i < 16; ++i) set(i, MemoryCardState::mismatch);
  // The pop a quarter of its way; the second row early in its turn.
  const int grabAt = f.totalMs() - 120 + 175;
  const int turning = f.windupMs + f.turnMs / 4;
  // The two lower rows start first and the second row late, so that one grab catches them in
  // different phases. With a total of 600 ms, a wind-up of 80 and a turn of 400, grabAt is 655 and
  // turning 180: the first wait is 475 ms and the second 180. The grab time must stay the larger
  // of the two.
  stage.scheduler.advance(std::chrono::milliseconds(grabAt - turning));
  for (int i = 4; i < 8; ++i) set(i, MemoryCardState::up);
  stage.scheduler.advance(std::chrono::milliseconds(turning));
  return stage.view->grab().toImage();
}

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

int runPackPages(const QString& out, const QString& check) {
  if (!check.isEmpty()) return 0;
  installStylePacks();
  int failures = 0;
  const QString packs = QDir(out).filePath(QStringLiteral("packs"));
  // A sibling of the output folder, not a child: with `out` as a/b the memory pages go to
  // a/memory.
  const QString memory = QDir(out).filePath(QStringLiteral("../memory"));
  for (std::size_t i = 1; i < StylePacks::kIds.size(); ++i) {
    const std::string id(StylePacks::kIds[i]);
    const QString name = QString::fromStdString(id);
    failures += save(stagePage(id), packs, name);
    failures += save(memoryPage(id), memory, name);
  }
  StylePacks::resetForTest();
  return failures;
}

// A stage view on virtual time: test packs for the liquid ids, a flash
// limiter and settings of its own, and an effect program cache without a
// device (every effect draws through its painter).
#pragma once

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/style/fx_map.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/stage_view.h"

namespace qv::stage::testing {

// A test pack's background: its palette's background colour.
class PaletteBackground final : public QWidget {
 public:
  PaletteBackground(QWidget* parent, LiquidStyle style) : QWidget(parent), style_(style) {}
  // Has the signature of the pack's background hook. The parent owns the widget it returns.
  static QWidget* build(QWidget* parent, const StageBuildCtx&, LiquidStyle style) {
    return new PaletteBackground(parent, style);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(PackPalette::of(style_).background));
  }

 private:
  LiquidStyle style_;
};

// A plain board that fills the stage and takes the pointer.
class TestBoard final : public QWidget {
 public:
  TestBoard() {
    setObjectName("board");
    cell = new QWidget(this);
    cell->setObjectName("cell");
    // Tests rely on this place: a press at (10, 20) in the cell is (110, 100) on the stage.
    cell->setGeometry(100, 80, 60, 60);
  }
  QWidget* cell;
};

// The members are in order of dependence. `lines` comes before the two program caches whose
// callbacks write to it, and `view` comes last because it uses nearly all the others.
struct StageRig {
  explicit StageRig(std::string pack = "neon", std::string game = "tictactoe",
                    std::int64_t seed = 5, QSize size = {400, 300})
      : programs(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); },
            [this](std::string_view line) { lines.emplace_back(line); }),
        liquidShader(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); },
            [this](std::string_view line) { lines.emplace_back(line); }),
        director(std::move(game), std::move(pack), seed) {
    // Set before the view is made, as the view builds its background from the pack through this
    // hook.
    TestLiquidPack::backgroundHook() = &PaletteBackground::build;
    // Handed to the view below. A test that builds a second view passes a new board, and this
    // pointer is not updated.
    board = new TestBoard;
    view = std::make_unique<StageView>(director, model, board, env());
    // Sized before it is shown, so the first layout already has the stage's real size.
    view->resize(size);
    view->show();
  }
  ~StageRig() {
    // The view goes first, while everything it points to still exists. The lines after it put back
    // values shared by the whole process, so that the next test starts from the defaults.
    view.reset();
    TestLiquidPack::backgroundHook() = nullptr;
    PlacementTune::level().set(PlacementIntensity::hero);
    FxMap::setDecisions({});
  }
  // Tests call this again to build a view of their own over the same services. It points into the
  // rig, so such a view must not outlive it.
  StageEnv env() {
    return StageEnv{.scheduler = scheduler,
                    .clock = scheduler.clock(),
                    .programs = &programs,
                    .liquidShader = &liquidShader,
                    .flashes = &flashes,
                    .flashTime = [this] { return watch.seconds(); },
                    .settings = &settings,
                    .loadDecisions = [] { return fx::FxDecisions{}; },
                    .seed = 99};
  }
  // Runs the loop's zero-delay work (program loads, after-frame steps).
  void drain() {
    // Several rounds, since work that runs with no delay may post more of the same; virtual time
    // does not move.
    for (int i = 0; i < 6; ++i) scheduler.advance(std::chrono::milliseconds(0));
  }

  TestPacks packs;
  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch{scheduler.clock()};
  std::vector<std::string> lines;
  fx::FxPrograms programs;
  LiquidShader liquidShader;
  StyleSettings settings;
  StyleDirector director;
  StageModel model{scheduler.clock()};
  TestBoard* board = nullptr;
  std::unique_ptr<StageView> view;
};

}  // namespace qv::stage::testing

// The stage view over the renderer and controller, with the plug-in's
// exports doubled; pointer input through the region.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "native_visualizer/tests/renderer_double.h"
#include "native_visualizer/ui/native_renderer_stage.h"

namespace qv::visualizer {
namespace {

using namespace std::chrono_literals;

class NoTexture final : public NativeVisualizerTextureHost {
 public:
  QCoro::Task<std::optional<NativeVisualizerTexture>> attachRenderer(std::uintptr_t) override {
    co_return NativeVisualizerTexture{5, 4};
  }
  QCoro::Task<> detachRenderer(std::uintptr_t) override { co_return; }
};

struct StageTest : ::testing::Test {
  StageTest() {
    lib.reset(8, 0);
    renderer = std::make_unique<FfiNativeRenderer>(
        FfiNativeVisualizerBindings::open(QV_RENDERER_DOUBLE, std::make_unique<NoTexture>()),
        scheduler);
    controller = std::make_unique<NativeVisualizerController>(*renderer);
    stage = std::make_unique<NativeRendererStage>(nullptr);
    stage->resize(400, 200);
  }
  void configure(bool active, VisualizerPointerRegion::TapHandler tap = {}) {
    stage->configure(renderer.get(), controller.get(), active, std::move(tap), nullptr);
  }
  // Phases (or types for other commands) sent since `from`.
  std::vector<std::string> sentSince(int from) {
    std::vector<std::string> out;
    for (int i = from; i < lib.sentCount(); ++i) {
      const std::uint32_t type = lib.sentType(i);
      if (type == 5) {
        out.push_back("pointer " + std::to_string(lib.sentField<std::uint32_t>(i, 8)) + " #" +
                      std::to_string(lib.sentField<std::int64_t>(i, 16)));
      } else {
        out.push_back("type " + std::to_string(type));
      }
    }
    return out;
  }

  testing::Double lib;
  base::VirtualScheduler scheduler;
  std::unique_ptr<FfiNativeRenderer> renderer;
  std::unique_ptr<NativeVisualizerController> controller;
  std::unique_ptr<NativeRendererStage> stage;
};

TEST_F(StageTest, TheStatusFollowsTheRendererAndInputWaitsForTheTexture) {
  configure(true);
  // Started: the ready message shows; no texture yet, so no input.
  EXPECT_EQ(stage->status().message, "Native visualizer control ready");
  EXPECT_TRUE(stage->banner()->isVisibleTo(stage.get()));
  EXPECT_FALSE(stage->textureShown());
  EXPECT_FALSE(stage->inputEnabled());
  const int before = lib.sentCount();
  stage->pointerRegion()->down(1, true, 10, 10);
  EXPECT_EQ(lib.sentCount(), before);

  scheduler.advance(0ms);
  scheduler.advance(250ms);  // the texture-ready event comes with the next poll
  EXPECT_TRUE(stage->textureShown());
  EXPECT_EQ(stage->status().textureId, 5);
  EXPECT_FALSE(stage->banner()->isVisibleTo(stage.get()));
  EXPECT_TRUE(stage->inputEnabled());
  // The stage size went to the renderer.
  EXPECT_EQ(controller->lastResize(), (VisualizerResize{400, 200, 1}));
}

// Hidden or in a window the system no longer shows, the stage pauses once
// (pause, then release the touches) and resumes once it is seen again.
TEST_F(StageTest, AStageNobodySeesPausesUntilItIsSeenAgain) {
  configure(true);
  stage->show();
  const int from = lib.sentCount();
  stage->setWindowExposed(false);
  EXPECT_EQ(sentSince(from), (std::vector<std::string>{"type 3", "type 16"}));
  stage->hide();
  stage->show();  // still covered
  EXPECT_EQ(lib.sentCount(), from + 2);
  stage->setWindowExposed(true);
  EXPECT_EQ(sentSince(from + 2), (std::vector<std::string>{"type 4"}));
  stage->hide();
  stage->setWindowExposed(false);
  stage->setWindowExposed(true);  // exposed, but the stage itself is hidden
  EXPECT_EQ(sentSince(from + 3), (std::vector<std::string>{"type 3", "type 16"}));
  stage->show();
  EXPECT_EQ(sentSince(from + 5), (std::vector<std::string>{"type 4"}));
}

// A dialog over the window, or a page over the stage, pauses it as a hidden
// stage is paused, once; closing it resumes the stage. A sheet over part of
// the window leaves it running.
TEST_F(StageTest, ARouteOverTheStagePausesItUntilItGoes) {
  ui::Navigator nav;
  nav.resize(400, 300);
  NativeRendererStage* shown = nullptr;
  nav.push(std::make_unique<ui::Route>("main", ui::Route::Kind::page, [&](QWidget* parent) {
    shown = new NativeRendererStage(nullptr, parent);
    return shown;
  }));
  shown->configure(renderer.get(), controller.get(), true, {}, nullptr);
  nav.show();
  QApplication::processEvents();
  const auto label = [](const char* name, ui::Route::Kind kind) {
    return std::make_unique<ui::Route>(name, kind, [kind](QWidget* parent) {
      auto* w = new QLabel(QStringLiteral("over"), parent);
      if (kind != ui::Route::Kind::page) w->setFixedSize(100, 50);  // a page fills the navigator
      return w;
    });
  };
  const auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  struct Case {
    const char* name;
    ui::Route::Kind kind;
    bool pauses;
  };
  using Sent = std::vector<std::string>;
  const Case cases[] = {{"a dialog", ui::Route::Kind::dialog, true},
                        {"a page", ui::Route::Kind::page, true},
                        {"a sheet", ui::Route::Kind::bottomSheet, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int from = lib.sentCount();
    nav.push(label(c.name, c.kind));
    settle();
    EXPECT_EQ(shown->covered(), c.pauses);
    EXPECT_EQ(sentSince(from), (c.pauses ? Sent{"type 3", "type 16"} : Sent{}));
    const int popped = lib.sentCount();
    nav.pop();
    settle();
    EXPECT_FALSE(shown->covered());
    EXPECT_EQ(sentSince(popped), (c.pauses ? Sent{"type 4"} : Sent{}));
  }
}

TEST_F(StageTest, PointersAreCappedFilteredAndLetGo) {
  std::vector<std::pair<double, double>> taps;
  configure(true, [&](double x, double y) { taps.emplace_back(x, y); });
  scheduler.advance(0ms);
  scheduler.advance(250ms);
  ASSERT_TRUE(stage->inputEnabled());
  VisualizerPointerRegion& region = *stage->pointerRegion();

  int from = lib.sentCount();
  region.down(1, false, 100, 100);  // right button
  region.down(1, true, 100, 100);
  EXPECT_EQ(taps, (std::vector<std::pair<double, double>>{{0.25, 0.5}}));
  EXPECT_EQ(sentSince(from), (std::vector<std::string>{"pointer 1 #1"}));
  EXPECT_EQ(lib.sentField<std::uint32_t>(from, 12), 1u);  // a tap handler is given

  for (std::int64_t id = 2; id <= 6; ++id) region.down(id, true, 10, 10);
  EXPECT_EQ(region.activeCount(), 5u);  // the sixth is ignored
  region.up(3);
  region.down(6, true, 10, 10);
  EXPECT_EQ(region.activeCount(), 5u);

  from = lib.sentCount();
  region.move(9, 500, 10);  // not active, outside: clear
  region.move(9, 50, 10);   // inside: nothing
  region.down(7, true, 401, 10);
  EXPECT_EQ(sentSince(from), (std::vector<std::string>{"pointer 6 #0"}));

  // Inactive with pointers down: pause and release touches, then an up for
  // each pointer and a clear.
  for (std::int64_t id : {4, 5, 6}) region.up(id);
  from = lib.sentCount();
  configure(false);
  EXPECT_EQ(sentSince(from), (std::vector<std::string>{"type 3", "type 16", "pointer 4 #1",
                                                       "pointer 4 #2", "pointer 6 #0"}));
  EXPECT_FALSE(stage->inputEnabled());

  // An ok event while inactive pauses again.
  configure(true);
  configure(false);
  from = lib.sentCount();
  controller->setActive(true);
  lib.pushEvent(7, 10, 0);
  scheduler.advance(250ms);
  EXPECT_EQ(sentSince(from), (std::vector<std::string>{"type 4", "type 3", "type 16"}));
}

TEST_F(StageTest, TheBannerSitsOnTheDarkFill) {
  configure(true);
  stage->show();
  const QImage grab = stage->grab().toImage();
  if (const char* dir = std::getenv("QV_GRAB_DIR")) grab.save(QDir(dir).filePath("stage.png"));
  EXPECT_EQ(grab.pixelColor(5, grab.height() - 5), QColor::fromRgba(kStageFill));
  EXPECT_EQ(stage->banner()->text(), "Native visualizer control ready");
  EXPECT_EQ(stage->banner()->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace qv::visualizer

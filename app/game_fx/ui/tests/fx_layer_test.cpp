/*
 * Checks effect layers and the stack that places them, on virtual time and mostly with one-colour
 * programs, so a rendered pixel tells whether and how a layer drew. The rig makes a layer, takes
 * its ticker in hand, shows it and drains the pending work, after which a program that exists is
 * loaded. Two clocks then move by hand: the scheduler ages the events in the controller, and
 * tickAt moves the layer's own time. A test about the life of events has to advance both in step.
 */
#include "game_fx/ui/fx_layer.h"

#include <gtest/gtest.h>

#include <QDir>

#include "base/qt_asset_bundle.h"
#include "base/ui/frame_ticker.h"
#include "game_fx/fx_controller.h"
#include "game_fx/ui/tests/fx_view_rig.h"

namespace qv::fx {
namespace {

using namespace std::chrono_literals;
using testing::ViewRig;

// The controller keeps a reference to the governor and reads the stopwatch through its lambda, so
// both are declared before it and outlive it. Layers returned by the rig also refer to its
// scheduler and programs and must be destroyed before the rig.
struct LayerRig : ViewRig {
  using ViewRig::ViewRig;
  FlashGovernor governor;
  FxStopwatch governorWatch{scheduler.clock()};
  FxController events{scheduler, scheduler.clock(), governor,
                      [this] { return governorWatch.seconds(); }};

  std::unique_ptr<FxLayer> layer(const std::string& name, FxSettings settings = {},
                                 FxController* controller = nullptr, double seed = 1.0) {
    auto l = std::make_unique<FxLayer>(name, FxLayerOptions{.controller = controller, .seed = seed},
                                       settings, scheduler, scheduler.clock(), &programs);
    // Manual before the first show, so that no frame arrives except those a test asks for with
    // tickAt.
    l->ticker().setManual(true);
    l->resize(320, 180);
    l->show();
    drain();
    return l;
  }
};

// Opaque white programs for the named effects, so a layer that draws lights every pixel it covers.
// Each name must be in the catalogue, since the lookup is dereferenced unchecked.
std::map<std::string, std::string> solid(std::initializer_list<const char*> names) {
  std::map<std::string, std::string> assets;
  for (const char* n : names) {
    testing::addProgram(assets, *FxCatalog::byName(n), testing::solidProgram("1.0, 1.0, 1.0, 1.0"));
  }
  return assets;
}

TEST(FxLayer, WithoutItsProgramALayerDrawsNothing) {
  LayerRig rig;
  auto layer = rig.layer("aura");
  EXPECT_FALSE(layer->hasShader());
  EXPECT_EQ(testing::litPixels(testing::renderView(*layer)), 0);
  // A layer with nothing to draw asks for no frames either, even though it is visible and has no
  // controller to wait for.
  EXPECT_FALSE(layer->ticker().running());
  EXPECT_EQ(rig.lines.size(), 1u);
}

TEST(FxLayer, AnEventsLayerTicksOnlyWhileEventsLast) {
  LayerRig rig(solid({"ripple"}));
  auto layer = rig.layer("ripple", {}, &rig.events);
  ASSERT_TRUE(layer->hasShader());
  EXPECT_FALSE(layer->ticker().running());
  // The trigger alone starts the ticker; no frame has to come first.
  ASSERT_TRUE(rig.events.trigger(*FxCatalog::byName("ripple"), 0.5, 0.5, 1));
  EXPECT_TRUE(layer->ticker().running());
  rig.scheduler.advance(1s);
  layer->ticker().tickAt(1000);
  EXPECT_TRUE(layer->ticker().running());
  // Past the effect's life of 1.4 s the frame's prune empties the controller.
  rig.scheduler.advance(500ms);
  // The scheduler now stands at 1.5 s, past the 1.4 s life. The event goes only when a frame
  // prunes it, so the ticker stops within this tick.
  layer->ticker().tickAt(1500);
  EXPECT_FALSE(layer->ticker().running());
}

TEST(FxLayer, AContinuousLayerKeepsItsTimeAcrossPauses) {
  LayerRig rig(solid({"aura"}));
  auto layer = rig.layer("aura", {}, nullptr, 2.0);
  // The seed sets the starting phase: 2.0 * 13.37 = 26.74 s, below the wrap at 100.
  const double base = std::fmod(2.0 * 13.37, 100.0);
  EXPECT_DOUBLE_EQ(layer->time(), base);
  ASSERT_TRUE(layer->ticker().running());
  layer->ticker().tickAt(500);
  layer->hide();
  EXPECT_FALSE(layer->ticker().running());
  EXPECT_NEAR(layer->time(), base + 0.5, 1e-9);
  layer->show();
  EXPECT_TRUE(layer->ticker().running());
  // The ticker counts from zero again after a show, so 200 ms adds to the 0.5 s banked by the
  // hide: 26.74 + 0.5 + 0.2 = 27.44 s.
  layer->ticker().tickAt(200);
  EXPECT_NEAR(layer->time(), base + 0.7, 1e-9);
}

TEST(FxLayer, ReducedMotionLeavesMotionSensitiveEffectsOut) {
  // All three have a program, so a layer that stays dark was left out for reduced motion and not
  // for want of a shader.
  LayerRig rig(solid({"nova", "ripple", "aura"}));
  FxSettings reduced;
  reduced.reduceMotion = true;
  struct Case {
    const char* name;
    bool shown;
  };
  // "nova" would fall back to "ripple", which is motion-sensitive itself.
  for (const Case c : {Case{"nova", false}, Case{"ripple", false}, Case{"aura", true}}) {
    SCOPED_TRACE(c.name);
    auto layer = rig.layer(c.name, reduced);
    EXPECT_EQ(layer->descriptor() != nullptr, c.shown);
    EXPECT_EQ(testing::litPixels(testing::renderView(*layer)) > 0, c.shown);
  }
  // Turning reduced motion off brings the layer back.
  auto nova = rig.layer("nova", reduced);
  // The new settings make the layer pick its effect again; the drain then lets the program load
  // before hasShader is asked.
  nova->setSettings({});
  rig.drain();
  EXPECT_EQ(nova->descriptor()->name, "nova");
  EXPECT_TRUE(nova->hasShader());
}

TEST(FxLayer, SlotStrengthIsTheEventsIntensityButOneForPoints) {
  // The first slot's strength as red.
  const char* body = "vec4 fxEffect(vec2 p) { return vec4(fxSlot(0).w, 0.0, 0.0, 1.0); }";
  std::map<std::string, std::string> assets;
  testing::addProgram(assets, *FxCatalog::byName("trail"), body);
  testing::addProgram(assets, *FxCatalog::byName("ripple"), body);
  struct Case {
    const char* name;
    int red;
  };
  // Both events are triggered at intensity 0.5. The ripple passes it on, 0.5 * 255 rounding to
  // 128, while the trail's slot holds 1.0 and gives 255.
  for (const Case c : {Case{"trail", 255}, Case{"ripple", 128}}) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so the first slot holds this case's event and not one left from
    // the case before.
    LayerRig rig(assets);
    auto layer = rig.layer(c.name, {}, &rig.events);
    ASSERT_TRUE(rig.events.trigger(*FxCatalog::byName(c.name), 0.5, 0.5, 0.5));
    EXPECT_NEAR(qRed(testing::renderView(*layer).pixel(5, 5)), c.red, 1);
  }
}

TEST(FxStack, CostAllowanceByQualityAndSmokeAtHalfResolutionAlone) {
  // Costs: sparkle 1, aura 2, smoke 3.
  const std::vector<FxSpec> specs = {
      {.name = "sparkle"}, {.name = "aura"}, {.name = "smoke"}, {.name = "no such effect"}};
  struct Case {
    FxQuality quality;
    std::vector<std::string> names;
  };
  // Cost 1 passes at every quality, cost 2 from medium up and cost 3 only at high. The unknown
  // name gets no layer at any of them.
  const Case cases[] = {{FxQuality::low, {"sparkle"}},
                        {FxQuality::medium, {"sparkle", "aura"}},
                        {FxQuality::high, {"sparkle", "aura", "smoke"}}};
  LayerRig rig(solid({"sparkle", "aura", "smoke"}));
  for (const Case& c : cases) {
    FxSettings settings;
    settings.quality = c.quality;
    FxStack stack(specs, {}, settings, rig.scheduler, rig.scheduler.clock(), &rig.programs);
    std::vector<std::string> names;
    for (FxLayer* l : stack.layers()) names.push_back(l->name());
    EXPECT_EQ(names, c.names) << fxQualityIndex(c.quality);
  }
  FxSettings low;
  low.quality = FxQuality::low;
  auto smoke = rig.layer("smoke", low);
  // An odd width shows the rounding: half of 321 is 160.5, drawn as 161, so the last column is
  // still covered.
  smoke->resize(321, 180);
  EXPECT_TRUE(smoke->halfResolution());
  const QImage drawn = testing::renderView(*smoke);
  EXPECT_EQ(smoke->lastDrawSize(), QSize(161, 90));
  EXPECT_EQ(testing::litPixels(drawn), 321 * 180);  // stretched over the whole layer
  auto full = rig.layer("smoke");
  testing::renderView(*full);
  EXPECT_EQ(full->lastDrawSize(), QSize(320, 180));
}

TEST(FxStack, AStackKeepsALayerThatStaysInItsPlace) {
  LayerRig rig(solid({"aura", "sparkle"}));
  FxStack stack({{.name = "aura"}}, {}, {}, rig.scheduler, rig.scheduler.clock(), &rig.programs);
  // Kept only to compare addresses: the stack owns its layers, and setSpecs may destroy one.
  FxLayer* first = stack.layers()[0];
  stack.setSpecs({{.name = "aura"}, {.name = "sparkle"}}, {}, {});
  EXPECT_EQ(stack.layers()[0], first);
  EXPECT_EQ(stack.layers().size(), 2u);
}

// The stage's win (aura, sparkle) and loss (smoke, rain) layers with the
// shipped programs, saved for looking at.
TEST(FxStack, GrabOfWinAndLossLayers) {
  LayerRig rig({}, std::make_shared<base::QtResourceAssetBundle>());
  QImage shot(1280, 360, QImage::Format_ARGB32_Premultiplied);
  shot.fill(QColor(18, 16, 30));
  const std::vector<std::vector<FxSpec>> moods = {
      {{.name = "aura", .params = {{"shape", 1.0}}}, {.name = "sparkle"}},
      {{.name = "smoke"}, {.name = "rain", .seed = 3}}};
  for (std::size_t i = 0; i < moods.size(); ++i) {
    FxStack stack(moods[i], {}, {}, rig.scheduler, rig.scheduler.clock(), &rig.programs);
    stack.resize(640, 360);
    stack.show();
    rig.drain();
    ASSERT_EQ(stack.layers().size(), 2u);
    for (FxLayer* l : stack.layers()) {
      EXPECT_TRUE(l->hasShader()) << l->name();
      // The stack makes its own layers, so each ticker is taken over here, after the show, and
      // moved to 1.2 s to catch the effects under way.
      l->ticker().setManual(true);
      l->ticker().tickAt(1200);
    }
    // Children alone are drawn, without the stack's own background, so the dark fill stays behind
    // the effects. The first mood takes the left 640 pixels and the second the right.
    stack.render(&shot, QPoint(int(i) * 640, 0), QRegion(), QWidget::DrawChildren);
  }
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_TRUE(shot.save(QDir(QStringLiteral(QV_SCREENS_DIR)).filePath("fx-stack-win-loss.png")));
}

}  // namespace
}  // namespace qv::fx

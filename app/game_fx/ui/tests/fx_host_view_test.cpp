#include "game_fx/ui/fx_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

#include "base/qt_asset_bundle.h"
#include "base/ui/frame_ticker.h"
#include "base/ui/testing/shown_window.h"
#include "game_fx/fallbacks/fx_fallbacks.h"
#include "game_fx/host/fx_host_controller.h"
#include "game_fx/ui/drawn_span.h"
#include "game_fx/ui/tests/fx_view_rig.h"

namespace qv::fx {
namespace {

using namespace std::chrono_literals;
using testing::ViewRig;

const FxDescriptor& findEffect(const std::function<bool(const FxDescriptor&)>& pred) {
  for (const FxDescriptor* d : FxCatalog::registered()) {
    if (pred(*d)) return *d;
  }
  throw std::runtime_error("no such effect in the catalogue");
}

// A host of 320 × 180 over a controller on the rig's virtual time.
struct HostRig : ViewRig {
  explicit HostRig(std::map<std::string, std::string> assets = {}, FxSettings settings = {},
                   std::shared_ptr<base::AssetBundle> bundle = nullptr)
      : ViewRig(std::move(assets), std::move(bundle)),
        view(controller, settings, {}, scheduler, scheduler.clock(), &programs) {
    view.ticker().setManual(true);
    view.resize(320, 180);
    view.show();
  }
  FlashGovernor governor;
  FxStopwatch governorWatch{scheduler.clock()};
  FxHostController controller{scheduler, scheduler.clock(), governor,
                              [this] { return governorWatch.seconds(); }};
  FxHost view;
};

bool quiet(const FxDescriptor& d) {
  return d.flashClass == FxFlashClass::none && d.cost <= 2 && !d.fallbackOnLow;
}

TEST(FxHost, OneLayerPerActiveNameThatStaysThreeSecondsAfterTheEnd) {
  HostRig rig;
  EXPECT_TRUE(rig.view.layers().empty());
  EXPECT_FALSE(rig.view.ticker().running());

  const FxDescriptor& effect = findEffect(quiet);
  rig.controller.play(effect.name, {0.5, 0.5}, {.duration = 1.0});
  ASSERT_EQ(rig.view.layers().size(), 1u);
  EXPECT_EQ(rig.view.layers()[0]->name(), effect.name);
  EXPECT_TRUE(rig.view.ticker().running());
  // Frame ticks pump the controller.
  rig.scheduler.advance(1100ms);
  rig.view.ticker().tickAt(1100);
  EXPECT_FALSE(rig.controller.hasAlive());
  EXPECT_EQ(rig.view.layers().size(), 1u);
  // Ended at 1.1 s: the name lingers until 4.1 s, dropped by the timer at 4.5 s.
  rig.scheduler.advance(2800ms);
  EXPECT_EQ(rig.view.layers().size(), 1u);
  rig.scheduler.advance(600ms);
  EXPECT_TRUE(rig.view.layers().empty());
  EXPECT_FALSE(rig.view.ticker().running());
}

// Held effects alone tick at the held period a stage on the processor
// sets; anything that plays, fades or follows a touch takes the frame rate
// again, and without a held period every effect does.
TEST(FxHost, HeldEffectsAloneTickAtTheHeldPeriod) {
  HostRig rig;
  const auto period = [&] { return rig.view.ticker().period(); };
  const auto held = rig.controller.show("sigilCircle", {0.45, 0.5}, std::nullopt, 3, {});
  ASSERT_TRUE(held);
  EXPECT_EQ(period(), ui::FrameTicker::kPeriod);
  rig.view.setHeldPeriod(200ms);
  EXPECT_EQ(period(), 200ms);
  const FxDescriptor& effect = findEffect(quiet);
  rig.controller.play(effect.name, {0.5, 0.5}, {.duration = 1.0});
  EXPECT_EQ(period(), ui::FrameTicker::kPeriod);
  rig.scheduler.advance(1100ms);
  rig.view.ticker().tickAt(1100);  // the played one retires
  EXPECT_EQ(period(), 200ms);
  rig.controller.stop(*held);  // fading out
  EXPECT_EQ(period(), ui::FrameTicker::kPeriod);
  rig.controller.show("sigilCircle", {0.45, 0.5}, std::nullopt, 4, {});
  rig.view.setHeldPeriod(std::nullopt);
  EXPECT_EQ(period(), ui::FrameTicker::kPeriod);
}

TEST(FxHost, AMissingProgramDrawsTheRegisteredPainterOrTheGenericOne) {
  struct Case {
    const char* what;
    bool registered;
  };
  for (const Case c : {Case{"registered", true}, Case{"generic", false}}) {
    SCOPED_TRACE(c.what);
    const FxDescriptor& effect = findEffect([&](const FxDescriptor& d) {
      return quiet(d) && FxFallbacks::has(d.name) == c.registered;
    });
    HostRig rig;
    const auto handle = rig.controller.play(effect.name, {0.4, 0.6}, {.seed = 5});
    rig.drain();
    rig.scheduler.advance(300ms);
    ASSERT_EQ(rig.view.layers().size(), 1u);
    EXPECT_TRUE(rig.view.layers()[0]->programMissing());
    ASSERT_EQ(rig.lines.size(), 1u);

    const QImage drawn = testing::renderView(rig.view);
    EXPECT_TRUE(rig.view.layers()[0]->paintedWithFallback());
    QImage expected(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
      QPainter p(&expected);
      FxFallbackRequest request;
      rig.controller.fillRequest(request, effect, *rig.controller.resolve(*handle), 320, 180);
      const FxFallbackPainter& painter = FxFallbacks::forName(effect.name);
      EXPECT_EQ(&painter == &FxFallbacks::generic(), !c.registered);
      painter.paint(p, QSizeF(320, 180), request);
    }
    EXPECT_GT(testing::litPixels(drawn), 0);
    EXPECT_EQ(drawn, expected);
  }
}

// A kept picture's crop: a row's first and last drawn pixels wherever they
// fall against the sixteen-pixel steps (inside one, on its edges, in the
// short tail), and none on a clear row.
TEST(FxHost, ARowsDrawnSpanIsItsFirstAndLastDrawnPixels) {
  struct Case {
    int n;
    std::vector<int> drawn;
    int first, last;
  };
  for (const Case& c : std::vector<Case>{{40, {}, 40, 40},
                                         {1, {0}, 0, 0},
                                         {40, {0}, 0, 0},
                                         {40, {39}, 39, 39},
                                         {40, {15, 16}, 15, 16},
                                         {64, {17, 47}, 17, 47},
                                         {64, {31, 32}, 31, 32},
                                         {37, {36}, 36, 36},
                                         {1280, {5, 700, 1279}, 5, 1279}}) {
    std::vector<QRgb> line(static_cast<std::size_t>(c.n), 0);
    for (const int x : c.drawn) line[static_cast<std::size_t>(x)] = 0x01000000;
    const auto [first, last] = drawnSpan(line.data(), c.n);
    EXPECT_EQ(first, c.first) << c.n;
    if (!c.drawn.empty()) {
      EXPECT_EQ(last, c.last) << c.n;
    }
  }
}

// A shown effect without a program on the generic painter draws the same
// every frame once faded in: its picture is made once and laid down again,
// within two levels of the painter's own drawing, and ticks repaint nothing
// until the instance changes.
TEST(FxHost, AHeldGenericEffectIsDrawnOnceAndKeptWhileItHolds) {
  const FxDescriptor& effect =
      findEffect([](const FxDescriptor& d) { return quiet(d) && !FxFallbacks::has(d.name); });
  HostRig rig;
  const auto handle =
      rig.controller.show(effect.name, {0.4, 0.6}, std::nullopt, 5, {.intensity = 0.8});
  ASSERT_TRUE(handle);
  rig.drain();
  rig.scheduler.advance(400ms);  // past the fade-in
  ASSERT_EQ(rig.view.layers().size(), 1u);
  const FxHostLayer& layer = *rig.view.layers()[0];

  QImage drawn;
  for (int frame = 0; frame < 4; ++frame) {
    rig.scheduler.advance(16ms);
    drawn = testing::renderView(rig.view);
  }
  EXPECT_EQ(layer.keptPaints(), 1);
  QImage expected(drawn.size(), QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    QPainter p(&expected);
    FxFallbackRequest request;
    rig.controller.fillRequest(request, effect, *rig.controller.resolve(*handle), 320, 180);
    FxFallbacks::generic().paint(p, QSizeF(320, 180), request);
  }
  ASSERT_GT(testing::litPixels(expected), 0);
  int worst = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
      worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                        std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }
  }
  EXPECT_LE(worst, 2);

  // Ticks while it holds ask for no repaint; once stopped, it fades and
  // repaints, drawn directly.
  struct Paints : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      n += e->type() == QEvent::Paint ? 1 : 0;
      return false;
    }
  } paints;
  auto& live = const_cast<FxHostLayer&>(layer);
  live.installEventFilter(&paints);
  QApplication::processEvents();
  paints.n = 0;
  for (int ms = 500; ms < 600; ms += 16) {
    rig.scheduler.advance(16ms);
    rig.view.ticker().tickAt(ms);
    QApplication::processEvents();
  }
  EXPECT_EQ(paints.n, 0);
  rig.controller.stop(*handle, 0.3);
  for (int ms = 600; ms < 700; ms += 16) {
    rig.scheduler.advance(16ms);
    rig.view.ticker().tickAt(ms);
    QApplication::processEvents();
  }
  EXPECT_GT(paints.n, 0);
  EXPECT_EQ(layer.keptPaints(), 1);
  live.removeEventFilter(&paints);
}

// A stage of varied pixels with a host of 320 × 180 at (7, 5) over it.
struct StageRig : ViewRig {
  struct Stage : QWidget {
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      QLinearGradient ramp(0, 0, width(), height());
      ramp.setColorAt(0, QColor(250, 40, 90));
      ramp.setColorAt(0.5, QColor(20, 200, 120, 160));
      ramp.setColorAt(1, QColor(60, 70, 250));
      p.fillRect(rect(), ramp);
    }
  };
  explicit StageRig(bool light) {
    stage.resize(360, 220);
    FxSettings settings;
    settings.light = light;
    host = std::make_unique<FxHost>(controller, settings, std::vector<std::string>{}, scheduler,
                                    scheduler.clock(), &programs, &stage);
    host->ticker().setManual(true);
    host->setGeometry(7, 5, 320, 180);
  }
  // The stage alone, in `region` (all of it when empty) over its whole paint.
  QImage under(const QRegion& region = {}) {
    host->hide();
    QImage out(stage.size(), QImage::Format_ARGB32_Premultiplied);
    stage.render(&out);
    if (!region.isEmpty()) stage.render(&out, QPoint(), region);
    host->show();
    return out;
  }
  // `draw` on `image` where the host's layer lies.
  template <class Draw>
  static void atLayer(QImage& image, const QRegion& region, Draw&& draw) {
    QPainter p(&image);
    if (!region.isEmpty()) p.setClipRegion(region);
    p.translate(7, 5);
    draw(p);
  }
  FlashGovernor governor;
  FxStopwatch watch{scheduler.clock()};
  FxHostController controller{scheduler, scheduler.clock(), governor,
                              [this] { return watch.seconds(); }};
  Stage stage;
  std::unique_ptr<FxHost> host;
};

// Laid over a stage of varied pixels, a kept picture gives the bytes Qt's
// own blit of the painter's drawing gives there, added or laid over,
// across the whole stage or a repaint of two pieces of it (Qt's gradient
// fill under a clip is not its whole fill cut, so the stage alone is
// rendered in the pieces too).
TEST(FxHost, AKeptPictureLaysQtsBytesOverTheStage) {
  const FxDescriptor& effect =
      findEffect([](const FxDescriptor& d) { return quiet(d) && !FxFallbacks::has(d.name); });
  QRegion pieces(QRect(0, 0, 360, 60));
  pieces += QRect(30, 110, 140, 90);
  for (const bool light : {false, true}) {
    for (const QRegion& region : {QRegion(), pieces}) {
      SCOPED_TRACE(::testing::Message() << (light ? "over" : "added") << ", "
                                        << (region.isEmpty() ? "whole" : "two pieces"));
      StageRig rig(light);
      const auto handle =
          rig.controller.show(effect.name, {0.4, 0.6}, std::nullopt, 5, {.intensity = 0.8});
      ASSERT_TRUE(handle);
      rig.drain();
      rig.scheduler.advance(400ms);
      ASSERT_EQ(rig.host->layers().size(), 1u);
      const QImage backdrop = rig.under();
      QImage drawn;
      for (int frame = 0; frame < 3; ++frame) {
        rig.scheduler.advance(16ms);
        drawn = backdrop.copy();
        rig.stage.render(&drawn, QPoint(), region);
      }
      ASSERT_EQ(rig.host->layers()[0]->keptPaints(), 1);

      QImage picture(320, 180, QImage::Format_ARGB32_Premultiplied);
      picture.fill(Qt::transparent);
      FxFallbackRequest request;
      rig.controller.fillRequest(request, effect, *rig.controller.resolve(*handle), 320, 180);
      {
        QPainter p(&picture);
        FxFallbacks::generic().paint(p, QSizeF(320, 180), request);
      }
      ASSERT_GT(testing::litPixels(picture), 0);
      QImage expected = rig.under(region);
      StageRig::atLayer(expected, region, [&](QPainter& p) {
        p.setCompositionMode(FxFallbacks::generic().blend(request));
        p.drawImage(QPoint(), picture);
      });
      EXPECT_EQ(drawn, expected);
    }
  }
}

// A held ring's glow stands while its star turns: laid from a kept picture
// under the rest drawn each frame, every frame is the painter's own
// drawing over the stage, byte for byte, as the ring fades in, holds,
// moves, holds, and fades out; the glow is drawn again only for a request
// that held for a frame.
TEST(FxHost, AHeldRingKeepsItsGlowAndEveryFrameIsThePaintersDrawing) {
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "over" : "added");
    StageRig rig(light);
    const auto handle =
        rig.controller.show("sigilCircle", {0.45, 0.5}, std::nullopt, 3, {.intensity = 0.6});
    ASSERT_TRUE(handle);
    rig.drain();
    ASSERT_EQ(rig.host->layers().size(), 1u);
    const FxHostLayer& layer = *rig.host->layers()[0];
    ASSERT_TRUE(layer.programMissing());
    const FxDescriptor& effect = *FxCatalog::byName("sigilCircle");
    const QImage backdrop = rig.under();
    for (int frame = 0; frame < 60; ++frame) {
      SCOPED_TRACE(frame);
      if (frame == 30) rig.controller.update(*handle, {0.5, 0.45}, 0.6);
      if (frame == 45) rig.controller.stop(*handle, 0.2);
      rig.scheduler.advance(16ms);
      QImage drawn = backdrop.copy();
      rig.stage.render(&drawn);
      QImage expected = backdrop.copy();
      if (const FxInstance* live = rig.controller.resolve(*handle)) {
        FxFallbackRequest request;
        rig.controller.fillRequest(request, effect, *live, 320, 180);
        StageRig::atLayer(expected, {}, [&](QPainter& p) {
          FxFallbacks::forName("sigilCircle").paint(p, QSizeF(320, 180), request);
        });
      }
      ASSERT_EQ(drawn, expected);
      // Made once after the fade-in and once after the move.
      if (frame == 29) {
        EXPECT_EQ(layer.stillPaints(), 1);
      }
      if (frame == 44) {
        EXPECT_EQ(layer.stillPaints(), 2);
      }
    }
  }
}

// Shown over an opaque stage, a spark shower drawn by its painter
// repaints only its reach and what another widget's damage touches; what
// shows stays a full paint of each frame.
TEST(FxHost, AShownPainterEffectRepaintingItsDamageShowsTheWholeFrame) {
  ViewRig rig;
  FlashGovernor governor;
  FxStopwatch watch{rig.scheduler.clock()};
  FxHostController controller{rig.scheduler, rig.scheduler.clock(), governor,
                              [&] { return watch.seconds(); }};
  ui::testing::OpaqueWindow stage({640, 360});
  FxHost host(controller, {}, {}, rig.scheduler, rig.scheduler.clock(), &rig.programs, &stage);
  host.ticker().setManual(true);
  host.setGeometry(stage.rect());
  ASSERT_TRUE(ui::testing::showExposed(stage));
  ui::testing::repaintDamage(stage);
  ASSERT_FALSE(ui::testing::shownPixels(stage).isNull());
  ASSERT_TRUE(controller.play("sparkShower", {0.3, 0.9}, {.seed = 3}));
  rig.drain();
  ASSERT_EQ(host.layers().size(), 1u);
  ui::testing::RepaintedPixels repainted;
  auto& layer = const_cast<FxHostLayer&>(*host.layers()[0]);
  ui::testing::repaintDamage(stage);
  layer.installEventFilter(&repainted);
  int frames = 0;
  for (int ms = 16; ms < 1700; ms += 16, ++frames) {
    if (frames % 9 == 4) stage.update(QRect(100, 200 + frames, 200, 20));
    rig.scheduler.advance(16ms);
    host.ticker().tickAt(ms);
    ui::testing::repaintDamage(stage);
    QImage full(stage.size(), QImage::Format_RGB32);
    repainted.counting = false;
    stage.render(&full);
    repainted.counting = true;
    ASSERT_EQ(ui::testing::shownPixels(stage), full) << "at " << ms << " ms";
  }
  EXPECT_TRUE(layer.paintedWithFallback());
  EXPECT_GT(repainted.pixels, 0);
  EXPECT_LT(repainted.pixels, static_cast<long>(frames) * stage.width() * stage.height() / 2);
}

TEST(FxHost, FallbackOnLowDrawsThePainterAtLowAndTheProgramAbove) {
  const FxDescriptor& effect = findEffect([](const FxDescriptor& d) { return d.fallbackOnLow; });
  std::map<std::string, std::string> assets;
  testing::addProgram(assets, effect, testing::solidProgram("0.0, 1.0, 0.0, 1.0"));
  FxSettings low;
  low.quality = FxQuality::low;
  HostRig rig(assets, low);
  rig.governor.enabled = true;
  ASSERT_TRUE(rig.controller.play(effect.name, {0.5, 0.5}, {.duration = 5.0}));
  rig.drain();
  rig.scheduler.advance(1s);
  ASSERT_EQ(rig.view.layers().size(), 1u);
  const FxHostLayer& layer = *rig.view.layers()[0];
  EXPECT_TRUE(layer.hasShader());
  QImage drawn = testing::renderView(rig.view);
  EXPECT_TRUE(layer.paintedWithFallback());
  EXPECT_NE(drawn.pixel(2, 2), qRgb(0, 255, 0));

  FxSettings medium = low;
  medium.quality = FxQuality::medium;
  rig.view.setSettings(medium);
  rig.drain();
  drawn = testing::renderView(rig.view);
  EXPECT_FALSE(layer.paintedWithFallback());
  EXPECT_EQ(drawn.pixel(2, 2), qRgb(0, 255, 0));
  EXPECT_TRUE(rig.lines.empty());
}

TEST(FxHost, NothingIsDrawnWhileTheProgramLoads) {
  const FxDescriptor& ripple = *FxCatalog::byName("ripple");
  std::map<std::string, std::string> assets;
  testing::addProgram(assets, ripple, testing::solidProgram("1.0, 0.0, 0.0, 1.0"));
  HostRig rig(assets);
  rig.controller.play("ripple", {0.5, 0.5});
  ASSERT_EQ(rig.view.layers().size(), 1u);
  EXPECT_EQ(testing::litPixels(testing::renderView(rig.view)), 0);
  rig.drain();
  const QImage drawn = testing::renderView(rig.view);
  EXPECT_EQ(drawn.pixel(10, 10), qRgb(255, 0, 0));
}

TEST(FxTransitionStage, BleedIsAboutSevenPercentOfTheShorterSideAndAtLeastEighteen) {
  EXPECT_NEAR(FxTransitionStage::bleedFor(QSizeF(1000, 600)), 50.82, 0.01);
  EXPECT_DOUBLE_EQ(FxTransitionStage::bleedFor(QSizeF(100, 100)), 18);
  HostRig rig;
  FxTransitionStage stage(rig.controller, {}, rig.scheduler, rig.scheduler.clock(), &rig.programs);
  stage.resize(1000, 600);
  stage.show();
  EXPECT_EQ(stage.host().geometry(), QRect(-51, -51, 1102, 702));
}

// Program effects (the shipped ones) and painter effects (registered ones,
// which ship no program) on one host, saved for looking at.
TEST(FxHost, GrabOfProgramAndPainterEffects) {
  HostRig rig({}, {}, std::make_shared<base::QtResourceAssetBundle>());
  rig.view.resize(640, 360);
  rig.controller.show("aura", {0.5, 0.5}, std::nullopt, 3);
  rig.controller.play("ripple", {0.3, 0.4});
  int painters = 0;
  for (const FxDescriptor* d : FxCatalog::registered()) {
    if (painters == 3) break;
    if (!quiet(*d) || !FxFallbacks::has(d->name) || d->slotKind != FxSlotKind::events) continue;
    rig.controller.play(d->name, {0.2 + 0.3 * painters, 0.7}, {.seed = painters + 1});
    ++painters;
  }
  rig.drain();
  rig.scheduler.advance(400ms);
  rig.view.ticker().tickAt(400);
  QImage shot(rig.view.size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(QColor(18, 16, 30));
  rig.view.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  int programs = 0;
  int fallbacks = 0;
  for (const FxHostLayer* layer : rig.view.layers()) {
    (layer->paintedWithFallback() ? fallbacks : programs) += 1;
  }
  EXPECT_EQ(programs, 2);
  EXPECT_EQ(fallbacks, painters);
  EXPECT_TRUE(shot.save(QDir(QStringLiteral(QV_SCREENS_DIR)).filePath("fx-host.png")));
}

}  // namespace
}  // namespace qv::fx

#include "games_ui/stage/liquid/ui/liquid_shader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/qt_asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/programs/fx_gpu.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_field.h"
#include "gfx_kit/device.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

struct ShaderRig {
  explicit ShaderRig(std::shared_ptr<base::AssetBundle> assets, bool device = true)
      : bundle(std::move(assets)),
        shader(
            scheduler, [this] { return bundle; },
            [device] { return device ? fx::fxMainDevice() : nullptr; },
            [this](std::string_view line) { lines.emplace_back(line); }) {}
  void drain() {
    for (int i = 0; i < 4; ++i) scheduler.advance(0ms);
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<base::AssetBundle> bundle;
  std::vector<std::string> lines;
  LiquidShader shader;
};

LiquidSpec specOf(LiquidStyle style) {
  const PackPalette& p = PackPalette::of(style);
  LiquidSpec spec;
  spec.style = style;
  spec.a = p.primary;
  spec.b = p.secondary;
  spec.c = p.good;
  return spec;
}

LiquidSpec neonSpec() {
  return specOf(LiquidStyle::neon);
}

QImage paintField(const LiquidController& c, LiquidProgram* program, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  LiquidFieldPainter(c, neonSpec(), program, 1.0).paint(p, QSizeF(size));
  return image;
}

TEST(LiquidShader, LoadsOnMesaAndDrawsARingOnlyNearItsRadius) {
  ShaderRig rig(std::make_shared<base::QtResourceAssetBundle>());
  const LiquidShader::Load load = rig.shader.load();
  EXPECT_TRUE(load.pending());  // never inside the asking call
  rig.drain();
  ASSERT_FALSE(load.pending());
  ASSERT_NE(rig.shader.program(), nullptr) << (rig.lines.empty() ? "" : rig.lines.front());
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_TRUE(rig.shader.load() == load);

  LiquidController c;
  c.fullEffects = true;
  c.configure(6, 11, 0.16, 1.0);
  c.step(0.5);
  // Blobs alone, through the program itself: nothing is drawn.
  LiquidInputs inputs{};
  packLiquidInputs(c, neonSpec(), 320, 180, 1.0, inputs);
  QImage quiet(320, 180, QImage::Format_ARGB32_Premultiplied);
  quiet.fill(Qt::transparent);
  {
    QPainter p(&quiet);
    rig.shader.program()->fill(p, QRectF(0, 0, 320, 180), inputs);
  }
  int lit = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) lit += qAlpha(quiet.pixel(x, y)) > 0;
  EXPECT_EQ(lit, 0);

  c.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 1.0);
  c.step(0.8);  // age 0.3 s: radius (0.012 + 0.165) × 180 px
  const double radius = (0.012 + 0.55 * 0.3) * 180;
  const QImage ring = paintField(c, rig.shader.program().get(), QSize(320, 180));
  int near = 0, far = 0;
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (qAlpha(ring.pixel(x, y)) < 3) continue;
      const double d = std::hypot(x + 0.5 - 160, y + 0.5 - 90);
      (std::abs(d - radius) < 12 ? near : far) += 1;
    }
  }
  EXPECT_GT(near, 300);
  EXPECT_EQ(far, 0);
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage"));
  ring.save(QStringLiteral(QV_SCREENS_DIR "/stage/liquid_shader_ring.png"));
}

// Rings, trails and bumps close together, so that tiles are reached by
// one, two, three and more impulses.
void addCluster(LiquidController& c) {
  c.fullEffects = true;
  c.configure(6, 11, 0.16, 1.0);
  c.step(0);
  const Argb colours[3] = {0xFF19E3FF, 0xFFFF3DA6, 0xFF38E8C6};
  for (int i = 0; i < 8; ++i) {
    c.step(0.1 * i);
    c.addImpulse({0.35 + 0.04 * i, 0.4 + 0.05 * (i % 3)}, colours[i % 3], 0.7, ImpulseKind(i % 3));
  }
  c.step(0.9);
}

// The program loaded on Mesa, and the cluster's controller.
struct ClusterRig : ShaderRig {
  ClusterRig() : ShaderRig(std::make_shared<base::QtResourceAssetBundle>()) {
    (void)shader.load();
    drain();
    addCluster(c);
  }
  LiquidController c;
};

TEST(LiquidShader, AFieldMovedByHalfATileDrawsTheSamePictureMoved) {
  // Each tile is drawn with just the impulses that reach it; moved by half
  // a tile, every tile is reached by other sets of them, and the picture
  // must only move with it.
  ClusterRig rig;
  ASSERT_NE(rig.shader.program(), nullptr);
  LiquidController& c = rig.c;
  ASSERT_EQ(c.impulses.size(), 8u);
  constexpr int kW = 480, kH = 270;
  auto draw = [&rig](const LiquidInputs& inputs) {
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    rig.shader.program()->fill(p, QRectF(0, 0, kW, kH), inputs);
    return image;
  };
  LiquidInputs at{};
  packLiquidInputs(c, neonSpec(), kW, kH, 1.0, at);
  const QImage a = draw(at);
  // Tiles are 8 px wide and 32 tall: half of one across, half down, and
  // a shift that is neither.
  const struct { int dx, dy; } shifts[] = {{4, 0}, {8, 0}, {0, 16}, {5, 11}};
  for (const auto& shift : shifts) {
    SCOPED_TRACE(testing::Message() << "moved by " << shift.dx << ", " << shift.dy);
    LiquidInputs moved = at;
    for (int i = 0; i < 8; ++i) {
      moved[56 + 4 * i] += float(shift.dx) / kW;  // impulse x
      moved[57 + 4 * i] += float(shift.dy) / kH;  // impulse y
      moved[24 + 4 * i] += float(shift.dx) / kW;  // blob x
      moved[25 + 4 * i] += float(shift.dy) / kH;  // blob y
    }
    const QImage b = draw(moved);
    int lit = 0, worst = 0;
    for (int y = 0; y + shift.dy < kH; ++y) {
      for (int x = 0; x + shift.dx < kW; ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x + shift.dx, y + shift.dy);
        lit += qAlpha(p) > 0;
        for (int channel : {0, 8, 16, 24}) {
          worst =
              std::max(worst, std::abs(int((p >> channel) & 0xFF) - int((q >> channel) & 0xFF)));
        }
      }
    }
    EXPECT_GT(lit, 20000);
    EXPECT_LE(worst, 2);  // the same arithmetic a few pixels over
  }
}

TEST(LiquidShader, TheHandheldsLiquidMovesInWholeFourPixelBlocks) {
  // The handheld's style has builds of its own; each of its 4 × 4 blocks
  // is one colour, as the block's centre gives it.
  ClusterRig rig;
  ASSERT_NE(rig.shader.program(), nullptr);
  LiquidController& c = rig.c;
  constexpr int kW = 320, kH = 180;
  LiquidInputs inputs{};
  packLiquidInputs(c, specOf(LiquidStyle::retro), kW, kH, 1.0, inputs);
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    rig.shader.program()->fill(p, QRectF(0, 0, kW, kH), inputs);
  }
  int lit = 0, mixed = 0;
  for (int by = 0; by < kH; by += 4) {
    for (int bx = 0; bx < kW; bx += 4) {
      const QRgb first = image.pixel(bx, by);
      lit += qAlpha(first) > 0;
      bool same = true;
      for (int i = 0; i < 16; ++i) same = same && image.pixel(bx + i % 4, by + i / 4) == first;
      mixed += !same;
    }
  }
  EXPECT_GT(lit, 200);
  EXPECT_EQ(mixed, 0);
}

TEST(LiquidShader, ACanvasGetsTheWholePictureWhereverOnlyTheReachedRowsAreDrawn) {
  // On whole pixels under source-over only the rows' reached spans are read
  // back and drawn; anywhere else the whole picture is. Either way the
  // canvas must be the one the whole picture gives, frame after frame as
  // the rings spread and the spans move (the picture keeps older frames
  // outside them).
  ClusterRig rig;
  ASSERT_NE(rig.shader.program(), nullptr);
  LiquidProgram& program = *rig.shader.program();
  LiquidController& c = rig.c;
  constexpr int kW = 333, kH = 211;
  QImage backdrop(kW, kH, QImage::Format_ARGB32_Premultiplied);
  backdrop.fill(0xff203040);
  const struct {
    const char* name;
    QPainter::CompositionMode mode;
    QPointF offset;
  } cases[] = {
      {"source-over", QPainter::CompositionMode_SourceOver, {0, 0}},
      {"moved by whole pixels", QPainter::CompositionMode_SourceOver, {3, -7}},
      {"moved by half a pixel", QPainter::CompositionMode_SourceOver, {0.5, 2}},
      {"source", QPainter::CompositionMode_Source, {0, 0}},
  };
  for (double t = 0.9; t < 2.6; t += 0.4) {
    c.step(t);
    LiquidInputs inputs{};
    packLiquidInputs(c, neonSpec(), kW, kH, 1.0, inputs);
    // The whole picture: drawn as the source onto nothing.
    QImage picture(kW, kH, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
      QPainter p(&picture);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      program.fill(p, QRectF(0, 0, kW, kH), inputs);
    }
    for (const auto& each : cases) {
      SCOPED_TRACE(testing::Message() << each.name << " at " << t << " s");
      QImage canvas = backdrop.copy(), expected = backdrop.copy();
      {
        QPainter p(&canvas);
        p.setCompositionMode(each.mode);
        p.translate(each.offset);
        program.fill(p, QRectF(0, 0, kW, kH), inputs);
        QPainter q(&expected);
        q.setCompositionMode(each.mode);
        q.translate(each.offset);
        q.drawImage(QPointF(0, 0), picture);
      }
      int wrong = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) wrong += canvas.pixel(x, y) != expected.pixel(x, y);
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(LiquidShader, FailuresLogOneLineForAnyNumberOfFieldsWhichDrawOnTheCpu) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> assets;
    bool device;
    const char* says;
  };
  const Case cases[] = {
      {"no asset", {}, true, "asset missing"},
      {"no device", {}, false, "no GL device"},
      {"does not compile",
       {{std::string(LiquidShader::kAsset), "#version 330 core\nvoid main() { nonsense; }\n"}},
       true,
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ShaderRig rig(std::make_shared<base::MemoryAssetBundle>(k.assets), k.device);
    LiquidController controller;
    controller.fullEffects = true;
    std::vector<std::unique_ptr<LiquidField>> fields;
    for (int i = 0; i < 3; ++i) {
      fields.push_back(std::make_unique<LiquidField>(controller, neonSpec(), 1.0, rig.scheduler,
                                                     rig.scheduler.clock(), &rig.shader));
      fields.back()->resize(200, 120);
    }
    rig.drain();
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.lines[0].rfind(std::string(LiquidShader::kUnavailable), 0), 0u);
    EXPECT_NE(rig.lines[0].find(k.says), std::string::npos) << rig.lines[0];
    EXPECT_GT(rig.lines[0].size(), LiquidShader::kUnavailable.size());
    // Never tried again, however often asked.
    (void)rig.shader.load();
    LiquidField late(controller, neonSpec(), 1.0, rig.scheduler, rig.scheduler.clock(),
                     &rig.shader);
    rig.drain();
    EXPECT_EQ(rig.lines.size(), 1u);
    controller.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 1.0);
    for (const auto& f : fields) {
      EXPECT_EQ(f->program(), nullptr);
      QImage image(f->size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      f->render(&image);
      int lit = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) lit += qAlpha(image.pixel(x, y)) > 0;
      EXPECT_GT(lit, 0);  // the CPU painter's ring
    }
  }
}

TEST(LiquidShader, AFieldGoneBeforeTheLoadFinishesIsLeftAlone) {
  ShaderRig rig(std::make_shared<base::QtResourceAssetBundle>());
  LiquidController controller;
  auto field = std::make_unique<LiquidField>(controller, neonSpec(), 1.0, rig.scheduler,
                                             rig.scheduler.clock(), &rig.shader);
  field.reset();
  rig.drain();
  ASSERT_NE(rig.shader.program(), nullptr);
  // A field made after the load takes the program at once.
  LiquidField later(controller, neonSpec(), 1.0, rig.scheduler, rig.scheduler.clock(), &rig.shader);
  EXPECT_EQ(later.program(), rig.shader.program().get());
}

}  // namespace
}  // namespace qv::stage

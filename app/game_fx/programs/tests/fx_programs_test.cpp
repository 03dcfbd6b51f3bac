// Loading programs over the real headless device: one load per path, one
// line for a failure that is never retried, textures before the program.
#include "game_fx/programs/fx_programs.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <chrono>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_asset_paths.h"
#include "game_fx/programs/fx_atlas.h"
#include "game_fx/programs/fx_gpu.h"
#include "game_fx/programs/tests/fx_program_rig.h"
#include "gfx_kit/device.h"

namespace qv::fx {
namespace {

using namespace std::chrono_literals;

// Ties FxPrograms to a virtual scheduler, an in-memory bundle and a list of reported lines, so a
// test decides when loading advances and can count what it did.
struct ProgramsRig {
  // Passing false for withDevice makes the device getter return null, which is how the no-device
  // failure is produced.
  explicit ProgramsRig(std::map<std::string, std::string> assets, bool withDevice = true)
      : bundle(std::make_shared<base::MemoryAssetBundle>(std::move(assets))),
        programs(
            scheduler,
            [this] {
              // Counts calls of the bundle getter, so a test can tell a remembered failure from a
              // second attempt that reports nothing.
              ++bundleReads;
              return bundle;
            },
            [withDevice] { return withDevice ? fxMainDevice() : nullptr; },
            [this](std::string_view line) { lines.emplace_back(line); }) {}

  // Awaits a load, driving virtual time until it resolves.
  FxProgramRef resolve(const FxPrograms::Load& load) {
    // The optional separates a load that has not resolved (empty) from one that resolved to a null
    // program.
    std::optional<FxProgramRef> out;
    // The lambda captures nothing and takes the load by value, so the coroutine frame keeps its
    // own copy; only the reference to out reaches back into resolve.
    auto waiter = [](FxPrograms::Load l, std::optional<FxProgramRef>& o) -> QCoro::Task<> {
      o = co_await l;
    };
    auto task = waiter(load, out);
    // Advancing by zero runs due work without moving the clock. The limit of ten turns a load that
    // never resolves into a failed expectation, not a hang.
    for (int i = 0; i < 10 && !out; ++i) scheduler.advance(0ms);
    EXPECT_TRUE(out.has_value());
    // Null comes back both for a failed load and for one that never resolved; the expectation
    // above tells the two apart.
    return out.value_or(nullptr);
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<base::MemoryAssetBundle> bundle;
  int bundleReads = 0;
  std::vector<std::string> lines;
  // Declared last because its callbacks use the members above: they are constructed before it and
  // destroyed after it.
  FxPrograms programs;
};

// Writes the intensity to red and alpha alike, which is premultiplied red: intensity 0.5 gives
// (0.5, 0, 0, 0.5).
constexpr const char* kRed =
    "vec4 fxEffect(vec2 p) { return vec4(fxIntensity, 0.0, 0.0, fxIntensity); }";

FxDescriptor effectNamed(std::string name) {
  FxDescriptor d;
  d.name = std::move(name);
  return d;
}

TEST(FxPrograms, OneLoadPerPathAndItDraws) {
  const FxDescriptor d = effectNamed("glow");
  ProgramsRig rig({{fxAsset(d), kRed}});
  const FxPrograms::Load first = rig.programs.load(d, FxQuality::high);
  EXPECT_TRUE(first == rig.programs.load(d, FxQuality::low));  // no variants: one path
  // Requesting a load does not finish it; the scheduler has not been advanced yet.
  EXPECT_TRUE(first.pending());
  const FxProgramRef program = rig.resolve(first);
  ASSERT_TRUE(program);
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_EQ(rig.programs.size(), 1u);

  // Premultiplied read-back, rows top first, at the size asked for.
  FxShader shader(program);
  FxUniformWriter w;
  w.begin(shader);
  w.header({.width = 8, .height = 4, .intensity = 0.5});
  const QImage* image = shader.render(8, 4);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), QSize(8, 4));
  const QColor c = image->pixelColor(3, 2);
  EXPECT_NEAR(c.alphaF(), 0.5, 0.01);
  // Stored red 0.5 divided by alpha 0.5 gives 1.0.
  EXPECT_NEAR(c.redF(), 1.0, 0.02);  // pixelColor un-premultiplies
}

TEST(FxPrograms, AFailureIsOneLineAndNeverTriedAgain) {
  // The error field is a fragment that has to appear in the reported line, not the whole message.
  struct Case {
    const char* what;
    std::map<std::string, std::string> assets;
    bool device;
    const char* error;
  };
  const FxDescriptor d = effectNamed("broken");
  const std::string path = fxAsset(d);
  // The invalid case looks for the undeclared identifier itself, so the shader compiler's own
  // message has to reach the line.
  const Case cases[] = {
      {"missing", {}, true, "asset missing"},
      {"invalid", {{path, "vec4 fxEffect(vec2 p) { return nonsense; }"}}, true, "nonsense"},
      {"no device", {{path, kRed}}, false, "no GL device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramsRig rig(c.assets, c.device);
    EXPECT_EQ(rig.resolve(rig.programs.load(d, FxQuality::high)), nullptr);
    ASSERT_EQ(rig.lines.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the prefix and the path in
    // it.
    EXPECT_EQ(rig.lines[0].rfind("fx shader " + path + " unavailable: ", 0), 0u) << rig.lines[0];
    EXPECT_NE(rig.lines[0].find(c.error), std::string::npos) << rig.lines[0];
    const int reads = rig.bundleReads;
    // Another quality still means the same path, since the descriptor has no variants. The answer
    // must come from the remembered failure, with no new line and no new bundle read.
    EXPECT_EQ(rig.resolve(rig.programs.load(d, FxQuality::medium)), nullptr);
    EXPECT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.bundleReads, reads);
  }
}

TEST(FxPrograms, SampledTexturesAreBuiltFirstAndBound) {
  // Reads the atlas's fbm channel and the ease table's last row.
  FxDescriptor d = effectNamed("sampler");
  d.atlas = true;
  d.easeTable = true;
  // The ease table has eight rows, so 7.5 / 8.0 is the centre of row 7, and x = 1.0 samples its
  // right end. The noise is read from green but written to red.
  ProgramsRig rig({{fxAsset(d),
                    "vec4 fxEffect(vec2 p) {"
                    "  float n = texture(fxSampler0, p / fxSize).g;"
                    "  float e = texture(fxSampler1, vec2(1.0, 7.5 / 8.0)).r;"
                    "  return vec4(n, e, 0.0, 1.0); }"}});
  const FxProgramRef program = rig.resolve(rig.programs.load(d, FxQuality::high));
  ASSERT_TRUE(program);
  ASSERT_NE(rig.programs.atlas(), nullptr);
  EXPECT_NE(rig.programs.atlas()->atlas(), nullptr);
  FxShader shader(program);
  testing::writeDefaults(shader, d, 64, 64);
  // The atlas occupies unit 0, which moves the ease table to unit 1, matching fxSampler0 and
  // fxSampler1 in the source.
  EXPECT_EQ(shader.samplerUnits().ease, 1);
  const QImage* image = shader.render(64, 64);
  ASSERT_NE(image, nullptr);
  int low = 255, high = 0;
  for (int x = 0; x < 64; ++x) {
    const int g = qRed(image->pixel(x, 10));
    low = std::min(low, g);
    high = std::max(high, g);
  }
  EXPECT_LT(low, high);                        // noise varies along the row
  EXPECT_EQ(qGreen(image->pixel(5, 5)), 191);  // bounce ends at 1: 0.75 stored
}

TEST(FxPrograms, PreloadLoadsTheWholeCatalogueOnce) {
  // With no assets each load fails, so the run needs no valid shader source and still shows how
  // many paths were tried.
  ProgramsRig rig({});
  bool done = false;
  auto run = [](FxPrograms& p, bool& d) -> QCoro::Task<> {
    co_await p.preload();
    d = true;
  };
  auto task = run(rig.programs, done);
  for (int i = 0; i < 400 && !done; ++i) rig.scheduler.advance(0ms);
  EXPECT_TRUE(done);
  // Failed programs count towards the size too, and one line per effect shows that none was
  // attempted twice.
  EXPECT_EQ(rig.programs.size(), FxCatalog::registered().size());
  EXPECT_EQ(rig.lines.size(), FxCatalog::registered().size());
}

}  // namespace
}  // namespace qv::fx

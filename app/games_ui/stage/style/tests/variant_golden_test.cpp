/*
 * Pins the key hash and whole style variants to recorded values, so that a change in the hash, the
 * draw order or the arithmetic shows up as a text difference. Two peers derive the variant
 * separately and must agree.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "games_ui/stage/style/style_variant.h"

namespace qv::stage {
namespace {

TEST(StyleVariantGolden, KeyHash) {
  EXPECT_EQ(StyleVariant::keyHash("neon", "tictactoe"), 321402405u);
  EXPECT_EQ(StyleVariant::keyHash("flat", ""), 563241746u);
  EXPECT_EQ(StyleVariant::keyHash("origami", "cook"), 361762291u);
}

// Fixed inputs give these exact variants on every build and both peers.
TEST(StyleVariantGolden, FixedInputs) {
  struct Case {
    bool pinned;
    const char* game;
    bool light;
    const char* pack;
    std::int64_t seed;
    std::string golden;
  };
  // Enums and flags are written as integers. The pinned row has hue 0, no mirroring and scale 1,
  // while its other choices still come from the seed.
  const std::vector<Case> cases = {
      {false, "tictactoe", false, "neon", 12345,
       "2.0136345158949212|0|1.1538973262477576|1|880|15|2.0506750998975734|starfield|0."
       "27716495354444565|sigilCircle|streamers|inkWipe|1"},
      {true, "memory", false, "flat", 42,
       "0|0|1|7|640|20|0.79405089136265683|lightShafts|0.3005190191777421|runeRing|coinShower|iris|"
       "-1"},
      {false, "rhythm", true, "retro_handheld", 2147483647,
       "2.5630665128046779|0|1.0498595155018551|4|560|20|1.8078378428508046|causticLight|0."
       "26972999733816838|sigilCircle|confettiBurst|iris|-1"},
      {false, "", false, "flat", 0,
       "-2.2644463533987143|0|1.0683515468276812|0|880|20|5.7953793385250778|bokehDrift|0."
       "30935057527483278|sigilCircle|fireworks|softDigitalDissolve|-1"},
  };
  for (const auto& c : cases) {
    const StyleVariant v = StyleVariant::of(c.pinned, c.game, c.light, c.pack, c.seed);
    char text[512];
    // Seventeen significant digits identify a double exactly, so no tolerance is involved. The
    // text also covers entranceMs, ambientLevel and transition, which the equality operator skips.
    std::snprintf(text, sizeof text, "%.17g|%d|%.17g|%d|%d|%d|%.17g|%s|%.17g|%s|%s|%s|%d", v.hue,
                  v.mirror, v.scale, static_cast<int>(v.entrance), v.entranceMs, v.count, v.angle,
                  v.ambient.value_or("-").c_str(), v.ambientLevel, v.ring.c_str(),
                  v.celebration.c_str(), v.transition.c_str(), v.direction);
    EXPECT_EQ(std::string(text), c.golden) << c.pack << " " << c.game;
  }
}

}  // namespace
}  // namespace qv::stage

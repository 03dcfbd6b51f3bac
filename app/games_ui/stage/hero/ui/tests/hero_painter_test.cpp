/*
 * Paints hero plates and charges into a recording device at a chosen clock time and checks the
 * paint operations and art hooks that come out, without comparing pixels. A test fills a rig's
 * choreography with beats, changes the plate it gets back, then asks for the frame at one moment.
 * Styles with their own art are watched through a recorder that must exist before the frame is
 * painted and that gathers calls across frames. Expected sizes, opacities and counts are worked
 * out again in the tests from age, strength and streak, so a change to the painter's timing or
 * easing must be matched here.
 */
#include "games_ui/stage/hero/ui/hero_painter.h"

#include <gtest/gtest.h>

#include <QGradient>

#include <cmath>

#include "games_ui/stage/hero/testing/recording_art.h"
#include "games_ui/stage/hero/tests/hero_rig.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::ArtCall;
using testing::HeroRig;
using testing::PaintOp;
using testing::RecordedStyle;
using testing::RecordingDevice;

constexpr double kPi = 3.14159265358979323846;

// Looks the style up among the test packs and gives the id of the first match. A style without a
// test pack falls back to "flat", which paints as neon does.
const char* idOf(LiquidStyle style) {
  for (const auto& [id, s] : testing::kTestPackStyles) {
    if (s == style) return id;
  }
  return "flat";
}

// Adds painting to the shared rig. The destructor puts the placement level back to hero because
// that level is reached through a static accessor and would otherwise carry over from one test to
// the next.
struct PainterRig : HeroRig {
  explicit PainterRig(std::string pack = "neon") : HeroRig(std::move(pack)) {}
  ~PainterRig() { PlacementTune::level().set(PlacementIntensity::hero); }
  // Stores the plate first and returns a reference to the stored one, so that a test can still set
  // streak, flash or serial before painting. Use the reference before the next add, which may move
  // the plates.
  HeroPlate& add(HeroBeat beat, double start = 0) {
    HeroPlate p = plate(start, beat.good);
    p.beat = beat;
    choreo.plates.push_back(p);
    return choreo.plates.back();
  }
  // Paints one whole frame on a fresh 400 × 300 device, so operations from an earlier frame never
  // mix in. The clock is set outright and may go back or repeat. The painter is ended before the
  // operations are read.
  std::vector<PaintOp> at(double clock) {
    choreo.clock.set(clock);
    RecordingDevice device({400, 300});
    QPainter p(&device);
    HeroPainter(choreo).paint(p, QSizeF(400, 300));
    p.end();
    return device.ops();
  }
};

// The verdict picks the glyph too: check for good, cross for bad. A test that wants another glyph,
// or a counted beat, sets it on the returned copy.
HeroBeat beat(bool good, double intensity = 1, bool plate = true) {
  HeroBeat b;
  b.glyph = good ? HeroGlyph::check : HeroGlyph::cross;
  b.good = good;
  b.intensity = intensity;
  b.plate = plate;
  return b;
}

// Cap and width together tell particles from the other neon strokes: the glyph is round-capped but
// 3.2 wide, and the rim is 2 wide but flat-capped.
bool isNeonParticle(const PaintOp& op) {
  return op.strokes() && op.pen.capStyle() == Qt::RoundCap && op.pen.widthF() == 2;
}
// Rings are the flat-capped strokes between 1 and 2.5 line widths.
bool isRing(const PaintOp& op, LiquidStyle style) {
  // The upper bound is inclusive because a ring starts at exactly 2.5 line widths, and the lower
  // one exclusive because it thins towards a single width, where it could not be told from an
  // ordinary line.
  const double w = LiquidLang::of(style).strokeWidth;
  return op.strokes() && op.pen.capStyle() == Qt::FlatCap && op.pen.widthF() > w &&
         op.pen.widthF() <= 2.5 * w;
}
int count(const std::vector<PaintOp>& ops, const std::function<bool(const PaintOp&)>& is) {
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), is));
}
// Compares red, green and blue only, since rgb() leaves the alpha out. Opacity changes with age
// and is checked on its own where it matters.
bool sameColour(const QColor& c, Argb argb) {
  return c.rgb() == QColor::fromRgba(argb).rgb();
}

// A good beat gets one ring plus its intensity times 1.6, rounded, up to three; a bad beat gets
// one. A streak of 3 adds a ring in both cases: intensity 0.15 gives 1 + 0, then 2 with the
// streak.
TEST(HeroPainter, RingCountFollowsVerdictStrengthAndStreak) {
  struct Case {
    const char* name;
    bool good;
    double intensity;
    int streak;
    int rings;
  };
  const Case cases[] = {
      {"bad", false, 1, 0, 1},
      {"bad above streak 2", false, 1, 3, 2},
      {"weak good", true, 0.15, 0, 1},    // 1 + round(0.24)
      {"good", true, 0.5, 0, 2},          // 1 + round(0.8)
      {"strength 1.6", true, 1.6, 0, 3},  // 1 + round(2.56) = 4, clamped
      {"weak good above streak 2", true, 0.15, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PainterRig rig;
    // The beat is plateless so that no flat-capped rim of a plate can be taken for a ring.
    rig.add(beat(c.good, c.intensity, false)).streak = c.streak;
    // At 0.3 s every ring that exists has started (0, 0.12, 0.24 s).
    EXPECT_EQ(count(rig.at(0.3), [](const PaintOp& op) { return isRing(op, LiquidStyle::neon); }),
              c.rings);
  }
}

TEST(HeroPainter, RingsGrowFadeAndStartApart) {
  PainterRig rig("paper");
  HeroPlate& p = rig.add(beat(true, 1.6, false));
  p.big = true;
  p.flash = false;
  const auto ops = rig.at(0.2);  // ring 0 at u = 0.25, ring 1 at u = 0.1, ring 2 not yet
  std::vector<PaintOp> rings;
  for (const PaintOp& op : ops) {
    if (isRing(op, LiquidStyle::paper)) rings.push_back(op);
  }
  ASSERT_EQ(rings.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // Ring i starts 0.12 s after the one before and lives 0.8 s. For ring 0, u = 0.25 and outCubic
    // gives 0.578, so the box is 100 × (1.619 + 1) = 261.9 wide, the pen 1.5 × 2.125 = 3.19 and
    // the opacity 0.65 × 0.455 = 0.30.
    const double u = (0.2 - 0.12 * i) / 0.8;
    const double d = 1.25 * 80 * (2.8 * outCubic(u) + 1 + 0.25 * i);
    const QRectF box = rings[i].path.boundingRect();  // paper: the plain square
    EXPECT_NEAR(box.width(), d, 1e-9);
    EXPECT_EQ(box.center(), QPointF(200, 150));
    EXPECT_NEAR(rings[i].pen.widthF(), 1.5 * (1 + 1.5 * (1 - u)), 1e-9);
    EXPECT_EQ(rings[i].pen.joinStyle(), Qt::RoundJoin);
    EXPECT_NEAR(rings[i].pen.color().alphaF(), std::pow(1 - u, 1.5) * 0.7 * 0.65, 0.005);
  }
}

// The verdict and the plate bound the count as well as quality does: a bad beat would get 26
// particles but stops at 8, and a good one without a plate also gets 8. Calm effects bring 32 down
// to 24.
TEST(HeroPainter, ParticleCountsFollowQualityEffectsAndVerdict) {
  struct Case {
    const char* name;
    bool good;
    bool plate;
    StageQuality quality;
    bool fullEffects;
    int particles;
  };
  const Case cases[] = {
      {"good, full effects", true, true, StageQuality::full, true, 32},  // round(10 + 22)
      {"good, calm effects", true, true, StageQuality::full, false, 24},
      {"good, lite", true, true, StageQuality::lite, true, 19},
      {"good, minimal", true, true, StageQuality::minimal, true, 10},
      {"bad", false, true, StageQuality::full, true, 8},  // 26, at most 8
      {"plateless good", true, false, StageQuality::full, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PainterRig rig;
    rig.director.setFullEffects(c.fullEffects);
    rig.director.setQualityOverride(c.quality);
    rig.add(beat(c.good, 1, c.plate));
    // At 0.1 s no particle has died yet, the shortest life being 0.55 s, so the number drawn is
    // the number thrown.
    EXPECT_EQ(count(rig.at(0.1), isNeonParticle), c.particles);
  }
}

TEST(HeroPainter, TheSameSerialBurstsAlikeOnEveryFrameAndNoParticleOutlives1300Ms) {
  // Takes each streak's angle from its two end points, rounded to a millionth of a radian. The end
  // points move from frame to frame, and without the rounding their last bits would make equal
  // directions compare unequal.
  auto directions = [](const std::vector<PaintOp>& ops) {
    std::vector<double> out;
    for (const PaintOp& op : ops) {
      if (!isNeonParticle(op)) continue;
      const QPointF d = QPointF(op.path.elementAt(1)) - QPointF(op.path.elementAt(0));
      out.push_back(std::round(std::atan2(d.y(), d.x()) * 1e6));
    }
    return out;
  };
  PainterRig rig;
  rig.director.setFullEffects(true);
  rig.add(beat(true)).serial = 7;
  const auto first = rig.at(0.1);
  const auto again = rig.at(0.1);
  ASSERT_EQ(first.size(), again.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].path, again[i].path);
  // A later frame: the same directions, further out.
  const auto later = directions(rig.at(0.2));
  EXPECT_EQ(directions(first), later);
  PainterRig other;
  other.director.setFullEffects(true);
  other.add(beat(true)).serial = 8;
  EXPECT_NE(directions(other.at(0.1)), later);
  // The longest life is under 1.15 s, so nothing may be left at 1.31 s.
  EXPECT_EQ(count(rig.at(1.31), isNeonParticle), 0);
}

TEST(HeroPainter, ParticleHooksGetTheSeededDrawsAlsoPastDeadParticles) {
  testing::TestPacks packs;
  // Records the ink hooks while it is in scope, so it has to be there before the rig paints.
  RecordedStyle art(LiquidStyle::ink);
  PainterRig rig("ink");
  rig.director.setFullEffects(true);
  HeroPlate& p = rig.add(beat(true));
  p.serial = 3;
  const double age = 0.8;  // some lives (0.55 to 1.15 s) are over
  // The returned operations are not needed; the hook calls land in the recorder.
  rig.at(age);
  // Replays the painter's draws from the same seed, 3 × 7919 + 13 = 23770. The order of the three
  // draws, angle, speed, life, is part of the contract: swapping two of them changes every burst.
  StageRandom random(3 * 7919 + 13);
  std::vector<int> alive;
  std::vector<double> theta, speed, life;
  for (int i = 0; i < 32; ++i) {
    theta.push_back(2 * kPi * random.nextDouble());
    speed.push_back((150 + 260 * random.nextDouble()) * 1.1);
    life.push_back(0.55 + 0.6 * random.nextDouble());
    // The draws are made for dead particles too. Skipping them would hand particle i another one's
    // numbers as soon as an earlier one died, and the burst would jump between frames.
    if (age / life.back() < 1) alive.push_back(i);
  }
  const auto calls = art.named("particle");
  ASSERT_EQ(calls.size(), alive.size());
  // Makes sure that at least one particle is dead at this age, or the test would not reach the
  // case it is about.
  ASSERT_LT(alive.size(), 32u);
  for (std::size_t n = 0; n < calls.size(); ++n) {
    const int i = alive[n];
    const ArtCall& c = *calls[n];
    // The hook gets the particle's original index and not its place among the living, so a style
    // may choose a shape or colour by it without flicker.
    EXPECT_EQ(c.args[0], i);
    EXPECT_DOUBLE_EQ(c.args[1], theta[i]);
    EXPECT_DOUBLE_EQ(c.args[2], 1 - age / life[i]);
    EXPECT_EQ(c.args[3], 80);
    EXPECT_DOUBLE_EQ(c.args[4], speed[i]);
    EXPECT_EQ(c.args[5], age);
    EXPECT_DOUBLE_EQ(c.args[6], life[i]);
    EXPECT_EQ(c.at, QPointF(203, 154));  // the pose's offset moves the centre
  }
}

// Each art-driven style gets its hooks and no others.
TEST(HeroPainter, EachStyleCallsItsOwnHooks) {
  struct Case {
    LiquidStyle style;
    std::vector<std::string> hooks;  // for a good, flashed plate with a charge
  };
  const Case cases[] = {
      {LiquidStyle::neon, {}},
      {LiquidStyle::glass, {}},
      {LiquidStyle::paper, {}},
      {LiquidStyle::candy, {}},
      {LiquidStyle::ink, {"charge", "pose", "particle"}},
      {LiquidStyle::cosmic, {"charge", "pose", "particle"}},
      {LiquidStyle::holo, {"charge", "pose", "particle"}},
      {LiquidStyle::retro, {"charge", "retroRings", "retroBit", "retroPlateBody"}},
      {LiquidStyle::stained,
       {"charge", "paintStainedBloom", "paintStainedShard", "paintStainedGlow"}},
      {LiquidStyle::clay, {"clayPlatePose", "clayBit", "clayPlateSeam"}},
      {LiquidStyle::blueprint,
       {"charge", "blueprintPose", "paintBlueprintParticle", "paintBlueprintPlateDetail",
        "blueprintGlyphPath"}},
      {LiquidStyle::sunset, {"charge", "paintSunsetSpark", "paintSunsetPlateFinish"}},
      {LiquidStyle::origami,
       {"charge", "origamiPlateOpen", "origamiHeroShard", "origamiPlateFacets"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.style)));
    testing::TestPacks packs;
    RecordedStyle art(c.style);
    PainterRig rig(idOf(c.style));
    rig.add(beat(true)).flash = true;
    // The charge runs for 0.4 s, so at 0.1 s it is still closing in and its hook is due along with
    // the plate's.
    rig.choreo.charges.push_back({.at = {100, 100}, .start = 0, .duration = 0.4, .size = 70});
    rig.at(0.1);
    std::vector<std::string> seen;
    for (const ArtCall& call : art.calls) {
      // Runs of the same hook are folded into one name, as a burst calls its particle hook many
      // times. A hook that came back after another would be listed twice, so the list also fixes
      // the painting order.
      if (seen.empty() || seen.back() != call.hook) seen.push_back(call.hook);
    }
    EXPECT_EQ(seen, c.hooks);
  }
}

TEST(HeroPainter, RetroHandsItsFourHooksThePlatesMotion) {
  testing::TestPacks packs;
  RecordedStyle art(LiquidStyle::retro);
  PainterRig rig("retro_handheld");
  rig.director.setFullEffects(true);
  // The beat is bad because the shake belongs to a miss: the good retro plate in the hook table
  // above gets no retroShake call.
  HeroPlate& p = rig.add(beat(false));
  p.flash = true;
  p.streak = 4;
  const double x = 0.1;
  rig.at(x);
  const auto shake = art.named("retroShake");
  ASSERT_EQ(shake.size(), 1u);
  EXPECT_EQ(shake[0]->args, (std::vector<double>{x, 4, 270}));
  const auto rings = art.named("retroRings");
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0]->args, (std::vector<double>{4, 0, 1, 0, 80, x, 1}));
  // The shake's result moves the centre from 200 to 207, so it has to be asked for before the
  // rings are drawn.
  EXPECT_EQ(rings[0]->at, QPointF(207, 150));  // moved by the shake
  EXPECT_EQ(rings[0]->colour, PackPalette::of(LiquidStyle::retro).bad);
  const auto bits = art.named("retroBit");
  ASSERT_EQ(bits.size(), 8u);  // a bad beat
  for (std::size_t i = 0; i < bits.size(); ++i) {
    // Bits alternate between sizes 4 and 6 by index, starting with 4.
    EXPECT_EQ(bits[i]->args[1], i % 2 == 1 ? 6 : 4);
    const double fade = bits[i]->args[0];
    EXPECT_EQ(fade * 4, std::floor(fade * 4));  // in quarters
  }
  const auto body = art.named("retroPlateBody");
  ASSERT_EQ(body.size(), 1u);
  // The flash is a squared sine over 0.24 s: at 0.1 s the angle is 75°, giving about 0.933. The
  // glyph's draw-on starts at 0.08 s and takes 0.34 s, so here it is 0.02 / 0.34 = 0.059 of the
  // way, eased to about 0.166.
  const double flash = std::pow(std::sin(kPi * x / 0.24), 2);
  const double g = outCubic((x - 0.08) / 0.34);
  const std::vector<double> want{80, 1.25, 1.25, 1, g, flash};  // step 1 of the pop
  ASSERT_EQ(body[0]->args.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(body[0]->args[i], want[i], 1e-12);
  ASSERT_TRUE(body[0]->plate);
  EXPECT_EQ(body[0]->plate->streak, 4);
}

TEST(HeroPainter, StainedBloomsOnlyWhenTheFlashWasAdmittedAndNeverFlashesItsBody) {
  for (const bool flash : {true, false}) {
    SCOPED_TRACE(flash);
    testing::TestPacks packs;
    RecordedStyle art(LiquidStyle::stained);
    PainterRig rig("stained_glass");
    rig.add(beat(true, 1.2)).flash = flash;
    const auto ops = rig.at(0.12);
    const auto bloom = art.named("paintStainedBloom");
    ASSERT_EQ(bloom.size(), flash ? 1u : 0u);
    if (flash) {
      // Calm without full effects; the plate's size, age and strength.
      EXPECT_EQ(bloom[0]->args, (std::vector<double>{1, 80, 0.12, 1.2}));
      EXPECT_EQ(bloom[0]->hook, art.calls.front().hook);  // before rings and particles
    }
    // Looks for a solid fill in the verdict colour, the form a body flash takes. Stained must have
    // none whether or not the flash was admitted, since the bloom stands in for it.
    const Argb good = PackPalette::of(LiquidStyle::stained).good;
    EXPECT_EQ(count(ops,
                    [&](const PaintOp& op) {
                      return op.fills() && op.brush.style() == Qt::SolidPattern &&
                             sameColour(op.brush.color(), good);
                    }),
              0);
  }
  // Neon, by contrast, flashes the body at the peak (0.12 s: sin² = 1).
  PainterRig neon;
  neon.add(beat(true)).flash = true;
  const Argb good = PackPalette::of(LiquidStyle::neon).good;
  const auto ops = neon.at(0.12);
  EXPECT_EQ(count(ops,
                  [&](const PaintOp& op) {
                    // The opacity of 0.2 singles out the flash at its peak from other fills in the
                    // same colour.
                    return op.fills() && sameColour(op.brush.color(), good) &&
                           std::abs(op.brush.color().alphaF() - 0.2) < 0.005;
                  }),
            1);
}

// The recorder answers the pose hooks with fixed values, and the body has to follow them about its
// centre. The unposed body is 1.25 × 80 = 100 across, so ink at 0.5 by 2 comes out 50 wide and 200
// high, moved by (3, 4).
TEST(HeroPainter, PosesScaleAndMoveThePlateBody) {
  struct Case {
    LiquidStyle style;
    double sx, sy;
    QPointF centre;
  };
  const Case cases[] = {
      {LiquidStyle::ink, 0.5, 2, {203, 154}},
      {LiquidStyle::clay, 0.5, 2, {203, 154}},
      {LiquidStyle::blueprint, 0.75, 0.75, {206, 150}},
      {LiquidStyle::origami, 1, 0.5, {200, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.style)));
    testing::TestPacks packs;
    RecordedStyle art(c.style);
    PainterRig rig(idOf(c.style));
    rig.add(beat(true));
    const auto ops = rig.at(0.5);
    // The body is taken to be the first operation filled with a linear gradient. The frame at 0.5
    // s is late enough for the pop to be over, so only the pose scales it.
    const auto body = std::find_if(ops.begin(), ops.end(), [](const PaintOp& op) {
      return op.brush.gradient() != nullptr &&
             op.brush.gradient()->type() == QGradient::LinearGradient;
    });
    // Has to stop the test when no body is found, as the next line reads through the iterator.
    ASSERT_NE(body, ops.end());
    const QRectF box = body->path.boundingRect();
    EXPECT_NEAR(box.width(), 1.25 * 80 * c.sx, 1e-6);
    EXPECT_NEAR(box.height(), 1.25 * 80 * c.sy, 1e-6);
    EXPECT_NEAR(box.center().x(), c.centre.x(), 1e-6);
    EXPECT_NEAR(box.center().y(), c.centre.y(), 1e-6);
  }
}

TEST(HeroPainter, APlatelessBeatDrawsOnlyRingsAndParticles) {
  PainterRig rig;
  rig.add(beat(true, 1, false)).streak = 5;
  const auto ops = rig.at(0.3);
  // An empty frame would pass the loop below without checking anything.
  ASSERT_FALSE(ops.empty());
  for (const PaintOp& op : ops) {
    EXPECT_TRUE(isRing(op, LiquidStyle::neon) || isNeonParticle(op));
    EXPECT_NE(op.kind, PaintOp::Kind::text);
  }
}

// All four conditions must hold together. Each case without a label breaks just one of them, so a
// condition dropped from the painter shows up by name.
TEST(HeroPainter, TheStreakLabelNeedsACountedLocalGoodBeatOnAStreakOfTwo) {
  struct Case {
    const char* name;
    int streak;
    bool good, counted, remote;
    const char* text;  // null: no label
  };
  const Case cases[] = {
      {"streak 2", 2, true, true, false, "x2"},      {"streak 12", 12, true, true, false, "x12"},
      {"streak 1", 1, true, true, false, nullptr},   {"bad", 3, false, true, false, nullptr},
      {"uncounted", 3, true, false, false, nullptr}, {"remote", 3, true, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PainterRig rig;
    HeroBeat b = beat(c.good);
    b.counted = c.counted;
    HeroPlate& p = rig.add(b);
    p.streak = c.streak;
    p.remote = c.remote;
    std::vector<PaintOp> texts;
    // At 0.5 s the label's 0.3 s pop is over and its size is the final one.
    for (const PaintOp& op : rig.at(0.5)) {
      if (op.kind == PaintOp::Kind::text) texts.push_back(op);
    }
    if (c.text == nullptr) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, QString::fromLatin1(c.text));
    EXPECT_EQ(texts[0].font.family(), "GameNeon");
    EXPECT_TRUE(sameColour(texts[0].pen.color(), PackPalette::of(LiquidStyle::neon).good));
    // Size max(0.26 × 80, 16) = 20.8, reached through the painter's scale.
    EXPECT_NEAR(texts[0].transform.m11() * texts[0].font.pixelSize(), 20.8, 1e-9);
  }
}

TEST(HeroPainter, TheLabelPopsInOver300Ms) {
  PainterRig rig;
  HeroBeat b = beat(true);
  b.counted = true;
  rig.add(b).streak = 3;
  // Gives the label's size as a share of its final 20.8 pixels, from font size times painter
  // scale. A frame without a label gives 0, which fails each of the checks below.
  auto scaleAt = [&](double x) {
    for (const PaintOp& op : rig.at(x)) {
      if (op.kind == PaintOp::Kind::text) return op.transform.m11() * op.font.pixelSize() / 20.8;
    }
    return 0.0;
  };
  // 0.15 s is halfway through the 0.3 s pop. The scale must already be above 1 there: the label
  // overshoots and then settles.
  EXPECT_NEAR(scaleAt(0.15), outBack(0.5, 2.4), 1e-9);
  EXPECT_GT(scaleAt(0.15), 1);
  EXPECT_NEAR(scaleAt(0.6), 1, 1e-9);
}

TEST(HeroPainter, HeartSparkAndCrownFillOnlyAfter95PercentOfTheDrawOn) {
  // g = 0.95 at 0.08 + 0.34 × (1 − 0.05^(1/3)) ≈ 0.2948 s.
  struct Case {
    HeroGlyph glyph;
    double age;
    bool filled;
  };
  // The heart's two ages lie on either side of the threshold: at 0.28 s the draw-on stands at
  // about 0.93 and at 0.31 s at about 0.97. Check and bubble stay unfilled even at 0.6 s, when the
  // outline is complete.
  const Case cases[] = {{HeroGlyph::heart, 0.28, false}, {HeroGlyph::heart, 0.31, true},
                        {HeroGlyph::spark, 0.31, true},  {HeroGlyph::crown, 0.6, true},
                        {HeroGlyph::check, 0.6, false},  {HeroGlyph::bubble, 0.6, false}};
  const Argb good = PackPalette::of(LiquidStyle::neon).good;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.glyph));
    PainterRig rig;
    HeroBeat b = beat(true);
    b.glyph = c.glyph;
    rig.add(b);
    const auto ops = rig.at(c.age);
    EXPECT_EQ(count(ops,
                    [&](const PaintOp& op) {
                      return op.fills() && sameColour(op.brush.color(), good) &&
                             std::abs(op.brush.color().alphaF() - 0.22) < 0.005;
                    }),
              c.filled ? 1 : 0);
  }
}

TEST(HeroPainter, TheGlyphDrawsOnAlongEveryContour) {
  PainterRig rig;
  HeroBeat b = beat(false);  // the cross: two strokes of equal length
  rig.add(b);
  // Finds the glyph by its round cap and its width of 3.2; particles are round-capped too but 2
  // wide. Gives an empty path when the glyph is not drawn.
  auto glyphStroke = [&](double x) -> QPainterPath {
    for (const PaintOp& op : rig.at(x)) {
      if (op.strokes() && op.pen.capStyle() == Qt::RoundCap && op.pen.widthF() == 3.2) {
        return op.path;
      }
    }
    return {};
  };
  const double x = 0.08 + 0.34 * 0.3;  // past neon's pop
  const double g = outCubic(0.3);
  const QPainterPath half = glyphStroke(x);
  // Scale 0.5 × 80: each bar is 40·√2 long and both draw their first g.
  ASSERT_FALSE(half.isEmpty());
  // g = 1 − 0.7³ = 0.657, so the two bars of 56.57 together show about 74.3 pixels.
  EXPECT_NEAR(half.length(), 2 * g * 40 * std::sqrt(2.0), 0.05);
  // The draw-on begins at 0.08 s, so at 0.05 s there must be no glyph stroke at all.
  EXPECT_TRUE(glyphStroke(0.05).isEmpty());
}

TEST(HeroPainter, ReducedMotionDrawsAStillPlateButKeepsCharges) {
  testing::TestPacks packs;
  RecordedStyle art(LiquidStyle::stained);
  PainterRig rig("stained_glass");
  // The flash is admitted below, yet reduced motion must still win: no bloom, no shards, no rings
  // and no scaling, just a fade in and out in place.
  rig.director.setReduceOverride(true);
  rig.add(beat(true)).flash = true;
  rig.choreo.charges.push_back({.at = {100, 100}, .start = 0, .duration = 0.4, .size = 70});
  struct Step {
    double age, alpha;
  };
  for (const Step s : {Step{0.075, 0.5}, Step{0.4, 1}, Step{0.75, 0.5}, Step{0.95, 0}}) {
    SCOPED_TRACE(s.age);
    // The recorder keeps adding calls, so it is emptied before each step; otherwise the glow count
    // would grow with every frame.
    art.calls.clear();
    const auto ops = rig.at(s.age);
    EXPECT_TRUE(art.named("paintStainedBloom").empty());
    EXPECT_TRUE(art.named("paintStainedShard").empty());
    const auto glow = art.named("paintStainedGlow");
    // The glow hook is called at opacity 0 as well: the last step expects one call, not none.
    ASSERT_EQ(glow.size(), 1u);
    ASSERT_EQ(glow[0]->args.size(), 4u);
    EXPECT_EQ(glow[0]->args[0], 100);  // unscaled
    EXPECT_EQ(glow[0]->args[1], 100);
    EXPECT_NEAR(glow[0]->args[3], s.alpha, 1e-12);
    EXPECT_EQ(glow[0]->at, QPointF(200, 150));
    EXPECT_EQ(count(ops, [](const PaintOp& op) { return isRing(op, LiquidStyle::stained); }), 0);
  }
  // Counts the last step's calls only, the list having been emptied before that frame.
  EXPECT_EQ(art.named("charge").size(), 1u);
}

TEST(HeroPainter, ChargesCloseInBrightenAndFadeAtTheEnd) {
  PainterRig rig;
  rig.choreo.charges.push_back(
      {.at = {100, 120}, .start = 0, .duration = 0.5, .size = 60, .good = false});
  struct Step {
    double age, progress;
  };
  for (const Step s : {Step{0.25, 0.5}, Step{0.48, 0.96}}) {
    SCOPED_TRACE(s.age);
    const auto ops = rig.at(s.age);
    ASSERT_EQ(ops.size(), 4u);  // four corner brackets
    const double p = s.progress;
    // The square closes from 2.5 times the plate's size to 1 time: halfway outCubic is 0.875, so
    // the side is 75 × 1.1875 = 89.1, and near the end about 75.
    const double side = 1.25 * 60 * (2.5 - 1.5 * outCubic(p));
    // Brightens steadily, then falls to nothing over the last 8 percent. At 0.96 the 0.726 reached
    // is halved to 0.363.
    const double alpha = (0.15 + 0.6 * p) * (p > 0.92 ? (1 - p) / 0.08 : 1);
    // The four brackets span the square only together, so their boxes are joined before its side
    // and centre are measured.
    const QRectF all = ops[0].path.boundingRect() | ops[1].path.boundingRect() |
                       ops[2].path.boundingRect() | ops[3].path.boundingRect();
    EXPECT_NEAR(all.width(), side, 1e-9);
    EXPECT_EQ(all.center(), QPointF(100, 120));
    EXPECT_NEAR(ops[0].path.boundingRect().width(), 0.22 * side, 1e-9);
    EXPECT_NEAR(ops[0].pen.widthF(), 1 + p, 1e-12);
    EXPECT_NEAR(ops[0].pen.color().alphaF(), alpha, 0.005);
    EXPECT_TRUE(sameColour(ops[0].pen.color(), PackPalette::of(LiquidStyle::neon).bad));
  }
}

TEST(HeroPainter, ChargeHooksGetSideProgressOpacityAndWidth) {
  struct Case {
    LiquidStyle style;
    bool outline;
    bool clamped;
  };
  const Case cases[] = {
      {LiquidStyle::ink, false, false},      {LiquidStyle::holo, true, false},
      {LiquidStyle::stained, false, true},   {LiquidStyle::sunset, true, false},
      {LiquidStyle::blueprint, false, true}, {LiquidStyle::origami, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.style)));
    testing::TestPacks packs;
    RecordedStyle art(c.style);
    PainterRig rig(idOf(c.style));
    rig.choreo.charges.push_back({.at = {90, 80}, .start = 0, .duration = 0.4, .size = 64});
    rig.at(0.1);
    const auto calls = art.named("charge");
    ASSERT_EQ(calls.size(), 1u);
    // 0.1 s of 0.4 s. This is before the closing fade at 0.92, so the opacity is plainly 0.15 +
    // 0.15 = 0.3 and the pen 1.25 line widths.
    const double p = 0.25;
    EXPECT_NEAR(calls[0]->args[0], 1.25 * 64 * (2.5 - 1.5 * outCubic(p)), 1e-9);
    EXPECT_DOUBLE_EQ(calls[0]->args[1], p);
    EXPECT_NEAR(calls[0]->args[2], 0.15 + 0.6 * p, 1e-12);
    EXPECT_NEAR(calls[0]->args[3], LiquidLang::of(c.style).strokeWidth * (1 + p), 1e-12);
    EXPECT_EQ(calls[0]->hasOutline, c.outline);
    EXPECT_EQ(calls[0]->at, QPointF(90, 80));
    EXPECT_EQ(calls[0]->colour, PackPalette::of(c.style).good);
  }
}

TEST(HeroPainter, AStageWithoutAStylePaintsExactlyLikeNeon) {
  // Puts a plate, flash, streak label and charge into one frame, so the comparison covers each of
  // these parts. Both rigs are built alike and the burst depends on the serial alone, so the
  // frames can be compared operation by operation.
  auto frame = [](std::string pack) {
    PainterRig rig(std::move(pack));
    HeroBeat b = beat(true);
    b.counted = true;
    HeroPlate& p = rig.add(b);
    p.streak = 3;
    p.flash = true;
    rig.choreo.charges.push_back({.at = {100, 100}, .start = 0, .duration = 0.4, .size = 70});
    return rig.at(0.2);
  };
  const auto flat = frame("flat"), neon = frame("neon");
  ASSERT_EQ(flat.size(), neon.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    EXPECT_EQ(flat[i].path, neon[i].path);
    EXPECT_EQ(flat[i].pen, neon[i].pen);
    EXPECT_EQ(flat[i].brush, neon[i].brush);
    EXPECT_EQ(flat[i].text, neon[i].text);
  }
}

TEST(HeroPainter, APlateBeforeItsStartDrawsNothingAndFadesOutBy1200Ms) {
  PainterRig rig;
  rig.add(beat(true), 0.5);
  EXPECT_TRUE(rig.at(0.4).empty());
  // Gives −1 when no rim is drawn, to keep a missing rim apart from one that has faded to 0.
  auto rimAlpha = [&](double clock) -> double {
    for (const PaintOp& op : rig.at(clock)) {
      // The rim: the verdict colour at width strokeWidth × emphasis.
      if (op.strokes() && op.pen.widthF() == 2 && op.pen.capStyle() == Qt::FlatCap) {
        return op.pen.color().alphaF();
      }
    }
    return -1.0;
  };
  // The plate starts at 0.5 s, so these are ages 0.03, 1.0 and 1.2 s: half faded in, half faded
  // out and gone. At the last one the rim is still drawn, at opacity 0.
  EXPECT_NEAR(rimAlpha(0.53), 0.5, 0.005);
  EXPECT_NEAR(rimAlpha(1.5), 0.5, 0.005);
  EXPECT_NEAR(rimAlpha(1.7), 0, 0.005);
}

}  // namespace
}  // namespace qv::stage

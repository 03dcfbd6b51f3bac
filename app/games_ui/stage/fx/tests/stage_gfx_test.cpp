/*
 * Runs the stage's effect router against virtual time and checks which effects a moment starts,
 * with which palette, strength and hold, and when they end. A moment is looked for in two places:
 * as a named instance in a host's pool, or, when the effect map declines it, as an event in a
 * layer controller. Steps that come later wait in the virtual scheduler until a test advances it,
 * and variety changes wait for `endFrame`. Placement level and map decisions are shared by the
 * whole process, so every rig puts both back when it goes.
 */
#include "games_ui/stage/fx/stage_gfx.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// A router over virtual time with its own flash limiter; post-frame work
// waits until the test runs it.
struct GfxRig {
  explicit GfxRig(std::string pack = "neon", std::string game = "tictactoe", std::int64_t seed = 5)
      : director(std::move(game), std::move(pack), seed, true) {
    gfx = std::make_unique<StageGfx>(
        director,
        StageGfxEnv{
            .scheduler = scheduler,
            .clock = scheduler.clock(),
            .flashes = &flashes,
            .flashTime = [this] { return watch.seconds(); },
            .afterFrame = [this](std::function<void()> f) { frames.push_back(std::move(f)); },
            .preloadPrograms = {},
            .loadDecisions = [] { return fx::FxDecisions{}; }});
  }
  // The router goes first: it reacts to level changes by switching the flash limiter, so the level
  // is restored only after it is gone.
  ~GfxRig() {
    gfx.reset();
    PlacementTune::level().set(PlacementIntensity::hero);
    FxMap::setDecisions({});
  }
  // Takes the list out before running it, so work that queues more work leaves it for the next
  // frame and can't disturb the loop.
  void endFrame() {
    auto pending = std::move(frames);
    frames.clear();
    for (auto& f : pending) f();
  }
  // Counts running instances only. One with a stop time set may still be fading in the pool, but
  // is left out here.
  int alive(fx::FxHostController& host, std::string_view name) const {
    const auto& pool = host.pool();
    return static_cast<int>(std::count_if(pool.begin(), pool.end(), [&](const fx::FxInstance& i) {
      return i.alive && i.name == name && i.stopAt < 0;
    }));
  }
  // Unlike `alive`, this also finds an instance that is already stopping. The pointer leads into
  // the host's pool, so read it before the host moves on.
  const fx::FxInstance* find(fx::FxHostController& host, std::string_view name) const {
    for (const auto& i : host.pool()) {
      if (i.alive && i.name == name) return &i;
    }
    return nullptr;
  }
  bool anyEvents() {
    for (auto& [key, c] : gfx->controllers()) {
      if (c->hasEvents()) return true;
    }
    return false;
  }

  // Declaration order matters: the stopwatch takes the scheduler's clock and the router uses the
  // members above it, so it is built after them.
  testing::TestPacks packs;
  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch{scheduler.clock()};
  StyleDirector director;
  std::vector<std::function<void()>> frames;
  std::unique_ptr<StageGfx> gfx;
};

// For "a" and "b" the text is {"a":{"decision":"reject"},"b":{"decision":"reject"}}. A size above
// 1 means an entry already follows the brace, so a comma is due.
fx::FxDecisions rejecting(std::initializer_list<const char*> names) {
  std::string text = "{";
  for (const char* n : names) {
    if (text.size() > 1) text += ",";
    text += std::string("\"") + n + "\":{\"decision\":\"reject\"}";
  }
  return fx::FxDecisions::parse(text + "}");
}

TEST(StageGfx, ReducedMotionShowsNothingSilencesScheduledStepsAndTurnsFlashesOff) {
  GfxRig rig;
  EXPECT_TRUE(rig.flashes.enabled);
  rig.gfx->celebrate();  // the win's later steps are scheduled
  rig.director.setReduceOverride(true);
  EXPECT_FALSE(rig.flashes.enabled);
  // Read after the switch to reduced motion, so any rise from here on would show that a moment or
  // a scheduled step still got through.
  const std::int64_t seeds = rig.gfx->seedCounter();
  rig.gfx->touch({0.5, 0.5});
  rig.gfx->kind(ReactionKind::good, {0.5, 0.5}, false);
  rig.gfx->impact({0.3, 0.3}, true);
  rig.gfx->lament();
  rig.gfx->warn();
  rig.scheduler.advance(4s);
  EXPECT_EQ(rig.gfx->seedCounter(), seeds);
  EXPECT_FALSE(rig.gfx->activeTouch());
  EXPECT_FALSE(rig.anyEvents());
  EXPECT_EQ(rig.alive(rig.gfx->host(), "sparkBurst"), 0);
  EXPECT_EQ(rig.alive(rig.gfx->host(), "victoryFinisher"), 0);
  rig.director.setReduceOverride(std::nullopt);
  EXPECT_TRUE(rig.flashes.enabled);
  PlacementTune::level().set(PlacementIntensity::calm);
  EXPECT_FALSE(rig.flashes.enabled);
}

// The trail and the touch moment are separate: the paper style has no trail and minimal quality
// drops neon's, yet each case still shows its moment once.
TEST(StageGfx, TouchesStartTheStyleTrailExceptWithoutOneOrAtLowQuality) {
  struct Case {
    const char* pack;
    std::optional<StageQuality> quality;
    bool trail;
    const char* moment;
  };
  const Case cases[] = {{"neon", std::nullopt, true, "fingerGlow"},
                        {"paper", std::nullopt, false, "ghostTouch"},
                        {"neon", StageQuality::minimal, false, "fingerGlow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pack) + (c.quality ? " minimal" : ""));
    GfxRig rig(c.pack);
    rig.director.setQualityOverride(c.quality);
    rig.gfx->touch({0.4, 0.6});
    EXPECT_EQ(rig.gfx->activeTouch().has_value(), c.trail);
    EXPECT_EQ(rig.alive(rig.gfx->host(), c.moment), 1);
  }
}

TEST(StageGfx, ATrailEndsAfterTwoAndAHalfQuietSecondsAndADragNeverStartsOne) {
  GfxRig rig;
  rig.gfx->drag({0.1, 0.1});
  EXPECT_FALSE(rig.gfx->activeTouch());
  rig.gfx->touch({0.2, 0.2});
  ASSERT_TRUE(rig.gfx->activeTouch());
  rig.scheduler.advance(2400ms);
  rig.gfx->drag({0.3, 0.3});  // rearms
  // 4,800 ms after the touch but 2,400 ms after the drag, so the trail lives only because the drag
  // restarted the wait; 100 ms more make 2,500 and end it.
  rig.scheduler.advance(2400ms);
  EXPECT_TRUE(rig.gfx->activeTouch());
  rig.scheduler.advance(100ms);
  EXPECT_FALSE(rig.gfx->activeTouch());
  rig.gfx->drag({0.4, 0.4});
  EXPECT_FALSE(rig.gfx->activeTouch());
}

TEST(StageGfx, ADeclinedMomentFallsBackButAnEmptyListShowsNothing) {
  {
    GfxRig rig;
    // Rejecting both names leaves the streak no hosted effect, so it falls back to the burst
    // controller. That path doesn't draw on the seed counter.
    FxMap::setDecisions(rejecting({"comboBurst", "sparkBurst"}));
    rig.gfx->kind(ReactionKind::streak2, {0.5, 0.5}, false);
    // The burst; the ripple right after it is the flash limiter's to refuse.
    EXPECT_TRUE(rig.gfx->controller("burstGood").hasEvents());
    EXPECT_EQ(rig.gfx->seedCounter(), 0);
  }
  {
    GfxRig rig("neon", "q36");  // silences bad moments
    rig.gfx->kind(ReactionKind::bad, {0.5, 0.5}, false);
    EXPECT_FALSE(rig.anyEvents());
    EXPECT_EQ(rig.gfx->seedCounter(), 0);
  }
}

TEST(StageGfx, FallbacksScaleByThePlacementIntensityAndCalmPlaysNone) {
  struct Case {
    PlacementIntensity level;
    std::optional<double> tap;
  };
  // The fallback's base is 0.7: standard scales it by 0.75 to 0.525, wild leaves it whole, and
  // calm sends no event.
  const Case cases[] = {{PlacementIntensity::standard, 0.7 * 0.75},
                        {PlacementIntensity::wild, 0.7},
                        {PlacementIntensity::calm, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(labelOf(c.level)));
    GfxRig rig("neon", "memory");
    PlacementTune::level().set(c.level);
    rig.flashes.enabled = true;  // calm turned it off; the trigger still must not come
    // With both effects refused the impact has to go through the tap controller, where its
    // intensity can be read.
    FxMap::setDecisions(rejecting({"shockwave", "sparkShower"}));
    rig.gfx->impact({0.25, 0.75}, true);
    const auto& events = rig.gfx->controller("tap").events();
    if (c.tap) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_DOUBLE_EQ(events[0].intensity, *c.tap);
      EXPECT_DOUBLE_EQ(events[0].x, 0.25);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST(StageGfx, ASecondWarningWithin999MsIsIgnored) {
  GfxRig rig;
  rig.gfx->warn();
  EXPECT_EQ(rig.gfx->seedCounter(), 1);
  rig.scheduler.advance(999ms);
  rig.gfx->warn();
  EXPECT_EQ(rig.gfx->seedCounter(), 1);
  // Only 1 ms after the refused warning, so this passes only if a refused one doesn't restart the
  // wait.
  rig.scheduler.advance(1ms);  // 1,000 ms after the accepted one
  rig.gfx->warn();
  EXPECT_EQ(rig.gfx->seedCounter(), 2);
}

TEST(StageGfx, AWinPlaysTheVariantsCelebrationInPlaceOfFireworksAsAOneShot) {
  // Seeds whose variant celebrates with something else, and with fireworks.
  std::optional<std::int64_t> other, fireworks;
  // Tries seeds until both kinds are found. Until then a later match overwrites an earlier one of
  // its kind, which does no harm as any will do.
  for (std::int64_t seed = 1; seed < 200 && (!other || !fireworks); ++seed) {
    StyleDirector d("tictactoe", "neon", seed);
    testing::TestPacks packs;
    (d.variant().celebration == "fireworks" ? fireworks : other) = seed;
  }
  ASSERT_TRUE(other && fireworks);
  {
    GfxRig rig("neon", "tictactoe", *other);
    const std::string celebration = rig.director.variant().celebration;
    rig.gfx->celebrate();
    rig.scheduler.advance(1150ms);  // neon's fireworks step is at 1,100 ms
    EXPECT_EQ(rig.alive(rig.gfx->host(), "fireworks"), 0);
    const fx::FxInstance* swapped = rig.find(rig.gfx->host(), celebration);
    ASSERT_NE(swapped, nullptr) << celebration;
    EXPECT_FALSE(swapped->held);
  }
  {
    GfxRig rig("neon", "tictactoe", *fireworks);
    rig.gfx->celebrate();
    rig.scheduler.advance(1150ms);
    EXPECT_NE(rig.find(rig.gfx->host(), "fireworks"), nullptr);
  }
}

TEST(StageGfx, ARemoteGoodMomentTakesTheOpponentsPalette) {
  for (const bool remote : {false, true}) {
    GfxRig rig;
    rig.gfx->kind(ReactionKind::good, {0.5, 0.5}, remote);
    const fx::FxInstance* i = rig.find(rig.gfx->host(), "feedbackGood");
    ASSERT_NE(i, nullptr);
    ASSERT_TRUE(i->palette);
    EXPECT_EQ(i->palette->name, remote ? "stage-neon-opp" : "stage-neon-good");
  }
}

TEST(StageGfx, ASustainedMomentFadesTheHeldOneAndStopsAfterItsHold) {
  GfxRig rig;
  rig.gfx->lament();  // neon: rainfall held 3,200 ms
  const auto first = rig.gfx->heldHandle();
  ASSERT_TRUE(first);
  rig.scheduler.advance(500ms);
  rig.gfx->kind(ReactionKind::draw, {0.5, 0.5}, false);  // mistBanks held 2,500 ms
  // The replaced effect is still in the pool with a fade of 0.4, so its handle resolves; one that
  // ends by its own hold gets a fade of 0.7.
  const fx::FxInstance* old = rig.gfx->host().resolve(*first);
  ASSERT_NE(old, nullptr);
  EXPECT_DOUBLE_EQ(old->fade, 0.4);
  const auto second = rig.gfx->heldHandle();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // The draw's hold counts from its own start. It ends at 3,000 ms overall, before the first
  // effect's 3,200 ms would have run out.
  rig.scheduler.advance(2499ms);
  EXPECT_EQ(rig.gfx->heldHandle(), second);
  rig.scheduler.advance(1ms);
  EXPECT_FALSE(rig.gfx->heldHandle());
  const fx::FxInstance* ended = rig.gfx->host().resolve(*second);
  ASSERT_NE(ended, nullptr);
  EXPECT_DOUBLE_EQ(ended->fade, 0.7);
}

TEST(StageGfx, VarietyShowsTheAmbientTheTurnRingAndTheSignatureAfterTheFrame) {
  GfxRig rig;
  const StyleVariant variant = rig.director.variant();
  rig.gfx->syncVariety(true, true);
  EXPECT_TRUE(rig.gfx->syncPending());
  rig.gfx->syncVariety(false, true);  // pending: held
  EXPECT_FALSE(rig.gfx->ambientHandle());
  rig.endFrame();
  EXPECT_FALSE(rig.gfx->syncPending());
  ASSERT_TRUE(rig.gfx->signatureHandle());
  EXPECT_EQ(rig.alive(rig.gfx->underHost(), "vortex"), 1);
  // The ring shows although the second call passed false: the first request is the one that was
  // kept.
  ASSERT_TRUE(rig.gfx->turnHandle());
  EXPECT_EQ(rig.alive(rig.gfx->underHost(), variant.ring), 1);
  if (variant.ambient) {
    const fx::FxInstance* ambient = rig.find(rig.gfx->underHost(), *variant.ambient);
    ASSERT_NE(ambient, nullptr);
    EXPECT_DOUBLE_EQ(ambient->strength, std::clamp(variant.ambientLevel, 0.0, 1.0));
    EXPECT_EQ(ambient->seed, 5);
  }
  // The turn passes: the ring fades out.
  rig.gfx->syncVariety(false, true);
  rig.endFrame();
  EXPECT_FALSE(rig.gfx->turnHandle());
  // `alive` skips stopping instances, so a ring that is still fading counts as gone.
  EXPECT_EQ(rig.alive(rig.gfx->underHost(), variant.ring), 0);
  // Lite: no signature. Reduced: nothing at all.
  rig.director.setQualityOverride(StageQuality::lite);
  rig.gfx->syncVariety(false, true);
  rig.endFrame();
  EXPECT_FALSE(rig.gfx->signatureHandle());
  rig.director.setReduceOverride(true);
  // Asks for the ring again, so its absence is due to reduced motion and not to the turn.
  rig.gfx->syncVariety(true, true);
  rig.endFrame();
  EXPECT_FALSE(rig.gfx->ambientHandle());
  EXPECT_FALSE(rig.gfx->turnHandle());
}

TEST(StageGfx, TheRevealTransitionPlaysOnTheFirstVarietyAtFullQualityOnly) {
  std::optional<std::int64_t> reveal;
  // The entrance depends on the seed, so search for one that gives a reveal.
  for (std::int64_t seed = 1; seed < 300 && !reveal; ++seed) {
    testing::TestPacks packs;
    StyleDirector d("tictactoe", "neon", seed);
    if (d.variant().entrance == StageEntrance::reveal) reveal = seed;
  }
  ASSERT_TRUE(reveal);
  for (const bool full : {true, false}) {
    GfxRig rig("neon", "tictactoe", *reveal);
    if (!full) rig.director.setQualityOverride(StageQuality::lite);
    const std::string transition = rig.director.variant().transition;
    rig.gfx->syncVariety(false, true);
    rig.endFrame();
    const fx::FxInstance* t = rig.find(rig.gfx->transitionHost(), transition);
    EXPECT_EQ(t != nullptr, full) << transition;
    if (t != nullptr) {
      EXPECT_DOUBLE_EQ(t->duration, 1.1);
    }
    rig.scheduler.advance(2s);
    // 2 s outlast the 1.1 s transition, so an instance found after this second sync would be a new
    // one.
    rig.gfx->syncVariety(true, true);
    rig.endFrame();
    EXPECT_EQ(rig.find(rig.gfx->transitionHost(), transition), nullptr);
  }
}

TEST(StageGfx, PalettesFollowThePackColoursAndTheFlatPackGetsTheDefault) {
  GfxRig rig;
  const PackPalette& p = PackPalette::of(LiquidStyle::neon);
  const fx::FxPalette& bad = rig.gfx->tonePalette(FxTone::bad);
  EXPECT_EQ(bad.name, "stage-neon-bad");
  EXPECT_EQ(bad.core(), p.bad);
  EXPECT_EQ(bad.glow(), lerpArgb(p.bad, p.secondary, 0.3));
  EXPECT_EQ(bad.accent(), p.secondary);
  EXPECT_EQ(bad.spark(), lerpArgb(p.bad, kWhite, 0.8));
  EXPECT_EQ(bad.shade(), lerpArgb(p.bad, p.background, 0.45));
  EXPECT_EQ(bad.ink(), p.background);
  // Compares addresses: a tone's palette is kept and handed out by reference, not rebuilt for each
  // call.
  EXPECT_EQ(&rig.gfx->tonePalette(FxTone::bad), &bad);
  const fx::FxPalette fxp = rig.gfx->fxPalette();
  EXPECT_EQ(fxp.name, "stage-neon");
  EXPECT_EQ(fxp.spark(), lerpArgb(p.primary, kWhite, 0.82));
  const fx::FxPalette hue = rig.gfx->huePalette();
  // A hue shift under 1 either way is not checked here, as its palette may keep the plain colours.
  if (std::abs(rig.director.variant().hue) >= 1) {
    EXPECT_EQ(hue.name, "stage-neon-mine-v");
    EXPECT_NE(hue.core(), p.primary);
    EXPECT_EQ(hue.spark(), rig.gfx->tonePalette(FxTone::mine).spark());
  }
  EXPECT_EQ(rig.gfx->settings().light, !p.dark());

  GfxRig flat("flat");
  EXPECT_FALSE(flat.gfx->style());
  EXPECT_EQ(flat.gfx->tonePalette(FxTone::good), fx::FxPalette::moonlit());
  EXPECT_EQ(flat.gfx->fxPalette(), fx::FxPalette::moonlit());
  flat.gfx->kind(ReactionKind::good, {0.5, 0.5}, false);
  flat.gfx->celebrate();
  EXPECT_FALSE(flat.anyEvents());
  EXPECT_FALSE(flat.gfx->win());
  for (const GfxLayerSpec& s : flat.gfx->specs()) EXPECT_FALSE(s.primary) << s.name;
}

TEST(StageGfx, LayerSpecsByStyleAndOutcomeState) {
  GfxRig neon;
  // Writes each layer as controller:name, with - where it has no controller, so names and list
  // order can be compared in one go.
  auto names = [](const std::vector<GfxLayerSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.controller.value_or("-") + ":" + s.name);
    return out;
  };
  EXPECT_EQ(
      names(neon.gfx->specs()),
      (std::vector<std::string>{"tap:ripple", "tapGood:ripple", "tapBad:ripple", "tapOpp:ripple",
                                "burst:nova", "burstGood:nova", "burstOpp:nova", "trail:trail"}));
  EXPECT_EQ(neon.gfx->specs()[0].params.at("double"), 1.0);

  GfxRig blueprint("blueprint");
  const auto bp = blueprint.gfx->specs();
  EXPECT_EQ(bp[0].params.at("double"), 0.0);
  EXPECT_EQ(bp[4].name, "ripple");
  EXPECT_EQ(bp[4].params, (fx::FxParamValues{{"double", 0.0}, {"width", 0.012}}));

  GfxRig paper("paper");
  // One fewer than neon's eight, as paper has no trail layer.
  EXPECT_EQ(paper.gfx->specs().size(), 7u);
  EXPECT_EQ(paper.gfx->specs()[4].name, "confetti");

  // Outcome states the map declines add their layers; each change bumps
  // the state tick.
  FxMap::setDecisions(rejecting({"sparkBurst", "victoryFinisher", "fireworks", "lightShafts",
                                 "edgeCrawl", "winWipe", "defeatFinisher", "rainfall"}));
  int ticks = 0;
  auto sub = neon.gfx->listenState([&] { ++ticks; });
  neon.gfx->celebrate();
  neon.gfx->lament();
  EXPECT_EQ(ticks, 2);
  const auto all = neon.gfx->specs();
  // Neon's 8 standing layers plus 4 that the win and the loss add.
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[8].name, "aura");
  EXPECT_EQ(all[8].seed, 2.0);
  EXPECT_EQ(all[9].name, "sparkle");
  EXPECT_EQ(all[10].name, "smoke");
  EXPECT_EQ(all[11].name, "rain");
  EXPECT_TRUE(neon.gfx->controller("burstGood").hasEvents());
  // Both outcomes began at the same virtual time. The loss is over at 3,200 ms, and the win still
  // shows then but is over by 3,800.
  neon.scheduler.advance(3200ms);
  EXPECT_FALSE(neon.gfx->lose());
  EXPECT_TRUE(neon.gfx->win());
  neon.scheduler.advance(600ms);
  EXPECT_FALSE(neon.gfx->win());
}

TEST(StageGfx, PreloadListsAndDisposalCancelsTheLaterSteps) {
  GfxRig rig;
  const auto under = rig.gfx->preloadUnder();
  const StyleVariant& v = rig.director.variant();
  EXPECT_EQ(under.back(), "vortex");
  // The ambient comes first only if the variant has one, which moves the ring to index 1; without
  // it the ring is at 0. The signature closes the list.
  EXPECT_EQ(under[v.ambient ? 1 : 0], v.ring);
  EXPECT_FALSE(rig.gfx->preload().empty());
  rig.gfx->celebrate();
  EXPECT_GT(rig.scheduler.pendingCount(), 0u);
  rig.gfx->dispose();
  rig.scheduler.advance(5s);
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace qv::stage

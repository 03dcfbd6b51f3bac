// Text slides on the stage's CPU side: styles from seeds, schedules,
// triggers, the transition's events, commit and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "visualizer_plugin/stage/background.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/text/slide_styles.h"
#include "visualizer_plugin/stage/text/text_slides.h"

namespace qvv {
namespace {

// ---- Styles ----

TEST(SlideStyle, OneSeedOneStyleAndTheOrderOnlyForOutgoingSlides) {
  for (std::uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
    const SlideStyle a = makeSlideStyle(seed, false);
    const SlideStyle b = makeSlideStyle(seed, false);
    EXPECT_EQ(a.weights, b.weights);
    EXPECT_EQ(a.hue, b.hue);
    EXPECT_EQ(a.order, b.order);
    EXPECT_NE(a.primary, a.secondary);
    EXPECT_DOUBLE_EQ(a.weights[static_cast<std::size_t>(a.primary)] +
                         a.weights[static_cast<std::size_t>(a.secondary)],
                     1.0);
    const SlideStyle in = makeSlideStyle(seed, true);
    EXPECT_EQ(in.order, kForward);
    EXPECT_EQ(in.hue, a.hue);  // the same sixteen draws
  }
  // Draw 7 of the seed chooses the outgoing order.
  Mulberry32 draws{42};
  // Six draws are thrown away, so the next call is the seventh. Its unit value times 5, floored,
  // gives an order from 0 to 4: a draw of 0.37 gives 1.85 and so order 1.
  for (int i = 0; i < 6; ++i) draws.next();
  EXPECT_EQ(makeSlideStyle(42, false).order, int(std::floor(5 * draws.next())));
}

// The override's five values are, in order, primary kind, material, motion, direction and order. A
// value of -1 leaves that part of the style as the seed made it.
TEST(SlideStyle, OverridesApplyValueByValueAndOnlyInRange) {
  SlideStyle s = makeSlideStyle(7, false);
  const int secondary = s.secondary;
  // Making the current secondary the primary would leave both kinds equal, so the secondary moves
  // on to the next kind, wrapping after the last, and the whole weight goes to the primary.
  applyStyleOverride(s, {secondary, -1, -1, -1, -1}, false);
  EXPECT_EQ(s.primary, secondary);
  EXPECT_EQ(s.secondary, (secondary + 1) % kFlowKinds);
  EXPECT_EQ(s.weights[static_cast<std::size_t>(secondary)], 1);

  SlideStyle m = makeSlideStyle(7, false);
  const SlideStyle before = m;
  // The modulo keeps this motion in range and different from the seed's own, so the wave frequency
  // really has to change its base below.
  const int other = (m.motion + 1) % kMotions;
  applyStyleOverride(m, {-1, 3, other, 9, 2}, false);
  EXPECT_EQ(m.material, 3);
  EXPECT_EQ(m.expansion, 1.5);
  EXPECT_EQ(m.motion, other);
  EXPECT_EQ(m.direction, before.direction);  // 9 is out of range
  EXPECT_EQ(m.order, kCenterOut);
  EXPECT_FALSE(m.orderPinned);  // an outgoing slide is never pinned
  // Each motion has its own base frequency, and a change of motion keeps the seed's variation
  // around it. A frequency of 3.3 on base 3 is a factor of 1.1, so on base 5 it becomes 5.5.
  const double waveBases[4] = {3, 5, 9, 16};
  EXPECT_NEAR(m.waveFrequency / waveBases[other], before.waveFrequency / waveBases[before.motion],
              1e-12);

  SlideStyle in = makeSlideStyle(7, true);
  // Direction 6 counts in eighths of a turn, 270 degrees, and order 4 is the scatter order. On an
  // incoming slide a valid order also pins it, unlike the outgoing slide above.
  applyStyleOverride(in, {-1, -1, -1, 6, 4}, true);
  EXPECT_TRUE(in.orderPinned);
  EXPECT_EQ(in.order, kScatter);
  EXPECT_DOUBLE_EQ(in.directionAngle, 6 * std::acos(-1.0) / 4);
}

TEST(SlideStyle, ColourShiftGivesGreyTheHueOfTheTurn) {
  // Grey has hue 0 and saturation 0, so the shifts themselves become its hue and saturation, while
  // its lightness goes from 0.5 to 0.6.
  const Vec3 grey = colourShift({0.5, 0.5, 0.5}, 0.25, 0.2, 0.1);
  const Rgb expected = hslToRgb(0.25, 0.2, 0.6);
  EXPECT_NEAR(grey[0], expected.r, 1e-12);
  EXPECT_NEAR(grey[1], expected.g, 1e-12);
  EXPECT_NEAR(grey[2], expected.b, 1e-12);
  // Without changes a colour comes back as it was.
  const Vec3 same = colourShift({0.26, 0.55, 0.79}, 0, 0, 0);
  EXPECT_NEAR(same[0], 0.26, 1e-9);
  EXPECT_NEAR(same[1], 0.55, 1e-9);
  EXPECT_NEAR(same[2], 0.79, 1e-9);
  // A third of a turn takes pure red to pure green, so the green channel must reach 1.
  const Vec3 turned = colourShift({1, 0, 0}, 1.0 / 3, 0, 0);
  EXPECT_NEAR(turned[1], 1, 1e-9);
  // The shift would push saturation below 0, but at lightness 0 the result must still be exactly
  // black, hence no tolerance.
  const Vec3 black = colourShift({0, 0, 0}, 0.5, -1, 0);
  EXPECT_EQ(black, (Vec3{0, 0, 0}));
}

// ---- Slides ----

TextLayoutSentence sentence(const std::vector<std::int32_t>& words, int pointsPerChar) {
  TextLayoutSentence s;
  s.charWordIds = words;
  for (std::size_t c = 0; c < words.size(); ++c) {
    for (int p = 0; p < pointsPerChar; ++p) {
      // The third value ties the point to its character. Characters sit 10 apart in x, so point 3
      // of character 2 lies at (23, 3).
      s.points.push_back({float(c * 10 + p), float(p), static_cast<std::int32_t>(c)});
    }
  }
  return s;
}

// A stage with three sentences installed: 6, 4 and 3 characters, making 30, 12 and 6 points. The
// random state is fixed, so a test draws the same seeds on each run.
struct Slides {
  StageState s;
  TextLayout layout;
  Slides() {
    s.random = {99, 0, 0};
    applyQualityDefaults(s, true);
    configureViewport(s, 800, 450, 1);
    resetTextLayers(s);
    layout.sentences.push_back(sentence({0, 0, 0, 1, 1, 2}, 5));
    layout.sentences.push_back(sentence({0, 1, 1, 1}, 3));
    layout.sentences.push_back(sentence({0, 0, 1}, 2));
    installTextLayout(s, &layout);
  }
  // The pointers refer into the pending list, so they must not be used once that list is cleared
  // or has grown.
  std::vector<const PendingWorkerEvent*> events(const std::string& label) const {
    std::vector<const PendingWorkerEvent*> out;
    for (const PendingWorkerEvent& e : s.pendingWorkerEvents) {
      if (e.label == label) out.push_back(&e);
    }
    return out;
  }
  // Moves the timelines in steps of 20 ms until the sum reaches the wanted time. Rounding in the
  // sum can add one more step, so tests leave a margin instead of relying on an exact end.
  void run(double seconds) {
    for (double t = 0; t < seconds; t += 0.02) advanceAll(s.timelines, 0.02);
  }
};

TEST(Slides, EntriesFollowTheLayout) {
  Slides st;
  ASSERT_EQ(st.s.text.entries.size(), 3u);
  EXPECT_EQ(st.s.text.entries[0].particleCount(), 30u);
  EXPECT_EQ(st.s.text.entries[0].charCount, 6);
  EXPECT_EQ(st.s.text.entries[1].charWordIds, (std::vector<std::int32_t>{0, 1, 1, 1}));
  installTextLayout(st.s, nullptr);
  EXPECT_TRUE(st.s.text.entries.empty());
  triggerSlide(st.s, 0, true, 0);
  EXPECT_FALSE(st.s.text.running);  // no entries: ignored
}

TEST(Slides, TriggersByIndexAndImmediateFlag) {
  struct Row {
    const char* name;
    int a;
    bool immediate;
    int b;
    std::size_t slides;  // 0: ignored
  };
  // The outgoing index b counts only when the flag is false: the first row passes -5 and is still
  // accepted.
  const std::vector<Row> table = {
      {"immediate", 1, true, -5, 1},     {"a pair", 1, false, 0, 2},
      {"b equal to a", 1, false, 1, 0},  {"b out of range", 1, false, 3, 0},
      {"a out of range", 3, true, 0, 0}, {"a negative", -1, true, 0, 0}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Slides st;
    triggerSlide(st.s, row.a, row.immediate, row.b);
    EXPECT_EQ(st.s.text.slides.size(), row.slides);
    EXPECT_EQ(st.s.text.running, row.slides > 0);
    if (row.slides == 0) {
      EXPECT_TRUE(st.events("layer-schedule").empty());
      continue;
    }
    EXPECT_TRUE(st.s.text.inflow.active);
    EXPECT_EQ(st.s.text.outflow.active, row.slides == 2);
    // Both accepted rows bring in sentence 1, with 4 characters of 3 points each.
    EXPECT_EQ(st.s.text.inflow.particleCount, 12);
    EXPECT_EQ(st.s.look.shockwaveTime, 0);
    // "layer-schedule": the count, then index, incoming, n, starts, durations.
    const auto schedules = st.events("layer-schedule");
    ASSERT_EQ(schedules.size(), 1u);
    const std::vector<float>& f = schedules[0]->floats;
    EXPECT_EQ(f[0], float(row.slides));
    // Each slide takes three header values plus two per character, so the cursor must land exactly
    // on the end. For the pair that is 1 + (3 + 12) + (3 + 8) = 27 floats.
    std::size_t at = 1;
    for (const ActiveSlide& slide : st.s.text.slides) {
      EXPECT_EQ(f[at], float(slide.slideIndex));
      EXPECT_EQ(f[at + 1], slide.incoming ? 1.0f : 0.0f);
      const auto n = static_cast<std::size_t>(f[at + 2]);
      EXPECT_EQ(n, slide.starts.size());
      at += 3 + 2 * n;
    }
    EXPECT_EQ(at, f.size());
    EXPECT_GT(schedules[0]->value, 0);
    // Opacities at progress 0: the outgoing text still shows, the incoming not yet.
    for (const PendingWorkerEvent* e : st.events("char-opacity")) {
      const bool incoming = e->integer == row.a;
      for (float o : e->floats) EXPECT_EQ(o, incoming ? 0.0f : 1.0f);
    }
  }
}

TEST(Slides, ATransitionCommitsAfterItsLengthAndOnlyThenTakesTheNext) {
  Slides st;
  triggerSlide(st.s, 1, false, 0);
  // The transition's timeline also moves the colours (1.8 s) when cycling.
  const double length = std::max(st.s.text.length, 1.8);
  triggerSlide(st.s, 2, true, 0);  // ignored while running
  // The outgoing slide comes first in the list and the incoming one second; still finding 1 here
  // shows that the refused trigger replaced nothing.
  EXPECT_EQ(st.s.text.slides[1].slideIndex, 1);
  // Drops the opacities sent by the trigger itself, so those found below come from the timeline's
  // steps.
  st.s.pendingWorkerEvents.clear();
  st.run(length * 0.5);
  EXPECT_TRUE(st.s.text.running);
  EXPECT_FALSE(st.events("char-opacity").empty());
  EXPECT_TRUE(st.events("slide-committed").empty());
  st.run(length * 0.5 + 0.1);
  const auto committed = st.events("slide-committed");
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0]->integer, 1);
  // The flag carries the index of the sentence that left, here 0, or -1 when there was none.
  EXPECT_EQ(committed[0]->integerFlag, 0);
  EXPECT_EQ(st.s.text.currentSlide, 1);
  EXPECT_FALSE(st.s.text.running);
  EXPECT_FALSE(st.s.text.inflow.active);
  EXPECT_FALSE(st.s.text.outflow.active);
  // The last opacities: the outgoing sentence gone, the incoming one landed.
  std::vector<float> lastIn;
  std::vector<float> lastOut;
  // Later events overwrite earlier ones, which leaves the final opacities of each sentence.
  for (const PendingWorkerEvent* e : st.events("char-opacity")) {
    (e->integer == 1 ? lastIn : lastOut) = e->floats;
  }
  for (float o : lastIn) EXPECT_EQ(o, 1.0f);
  for (float o : lastOut) EXPECT_EQ(o, 0.0f);

  triggerSlide(st.s, 2, true, 0);
  EXPECT_TRUE(st.s.text.running);
  st.s.pendingWorkerEvents.clear();
  st.run(std::max(st.s.text.length, 1.8) + 0.1);
  const auto second = st.events("slide-committed");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]->integer, 2);
  EXPECT_EQ(second[0]->integerFlag, -1);  // nothing flew out
}

TEST(Slides, CancelStopsWithoutAnEventAndAllowsTheNextTrigger) {
  Slides st;
  triggerSlide(st.s, 1, false, 0);
  st.run(0.2);
  // Taken in mid-transition; a background timeline that survived the cancel would move this value
  // during the ten seconds below.
  const double crossfade = st.s.look.crossfade;
  st.s.pendingWorkerEvents.clear();
  cancelTransition(st.s);
  st.run(10);
  EXPECT_TRUE(st.s.pendingWorkerEvents.empty());
  EXPECT_FALSE(st.s.text.running);
  EXPECT_FALSE(st.s.text.inflow.active);
  EXPECT_EQ(st.s.look.crossfade, crossfade);  // the slide's background change stopped too
  triggerSlide(st.s, 2, true, 0);
  EXPECT_TRUE(st.s.text.running);
}

TEST(Slides, ThePaletteRotatesWithEveryAcceptedSlide) {
  Slides st;
  // Six slides go past the four colour sets, so the index itself keeps counting while the set
  // wraps: slide 5 uses set 1.
  for (int n = 0; n < 6; ++n) {
    triggerSlide(st.s, n % 3, true, 0);
    EXPECT_EQ(st.s.text.paletteIndex, n);
    const Vec3& mist = colourSets()[static_cast<std::size_t>(n % 4)][2];
    EXPECT_EQ(st.s.text.inflow.uMistColor, mist);
    // Without the cancel the next trigger would be ignored, as a transition would still be
    // running.
    cancelTransition(st.s);
  }
  // With cycling off a slide is still accepted, but the index stays at the 5 left by the loop.
  st.s.backgroundCycling = false;
  triggerSlide(st.s, 0, true, 0);
  EXPECT_EQ(st.s.text.paletteIndex, 5);
}

TEST(Slides, AnEmptySentenceCommitsOnTheNextStep) {
  StageState s;
  s.random = {5, 0, 0};
  applyQualityDefaults(s, true);
  configureViewport(s, 800, 450, 1);
  resetTextLayers(s);
  // The 1.8 s colour change would otherwise keep the transition running past the single step
  // below.
  s.backgroundCycling = false;
  TextLayout layout;
  layout.sentences.emplace_back();  // no points, no characters
  installTextLayout(s, &layout);
  triggerSlide(s, 0, true, 0);
  ASSERT_TRUE(s.text.running);
  // With no characters there is no last end time, so the length stays at minus infinity and any
  // step forward is already past it.
  EXPECT_EQ(s.text.length, -std::numeric_limits<double>::infinity());
  bool scheduled = false;
  for (const PendingWorkerEvent& e : s.pendingWorkerEvents) {
    if (e.label == "layer-schedule") {
      scheduled = true;
      EXPECT_EQ(e.value, -std::numeric_limits<double>::infinity());
    }
  }
  EXPECT_TRUE(scheduled);
  advanceAll(s.timelines, 0.016);
  EXPECT_FALSE(s.text.running);
}

TEST(Slides, ReadingOrderSchedulesWithWordGapsAndOtherOrdersSpreadByPace) {
  ActiveSlide slide;
  slide.seed = 1234;
  slide.incoming = true;
  slide.charWordIds = {0, 0, 1, 1, 1, 2};
  buildSchedule(slide, true, kForward, 3.2, 1.0);
  EXPECT_EQ(slide.starts[0], 0.45);
  for (std::size_t i = 1; i < 6; ++i) {
    const double gap = slide.starts[i] - slide.starts[i - 1];
    const bool boundary = slide.charWordIds[i] != slide.charWordIds[i - 1];
    // Within a word a gap is 0.054 s give or take 15 %, so 0.0459 to 0.0621 s. A new word adds
    // 0.055 s, making 0.1009 to 0.1171 s.
    EXPECT_GE(gap, (boundary ? 0.055 : 0) + 0.85 * 0.054 - 1e-12) << i;
    EXPECT_LE(gap, (boundary ? 0.055 : 0) + 1.15 * 0.054 + 1e-12) << i;
    EXPECT_GE(slide.durations[i], 0.9 * 3.2 - 1e-12);
    EXPECT_LE(slide.durations[i], 1.1 * 3.2 + 1e-12);
  }
  // Reverse: later characters start earlier (the pace spreads them).
  slide.incoming = false;
  slide.charWordIds = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  buildSchedule(slide, false, kReverse, 2.3, 1.5);
  EXPECT_GT(slide.starts.front(), slide.starts.back() + 1.0);
  // An outgoing character shows until it starts and is gone 12 % into its flight.
  const std::vector<float> early = characterOpacities(slide, 0);
  // Outgoing slides play their schedule at double speed, so starts and durations are halved in
  // real time. A start of 1.0 s with a duration of 2.3 s begins at 0.5 s and is invisible from 0.5
  // + 0.12 * 1.15 = 0.638 s.
  const double start = slide.starts.back() / 2;
  const double span = slide.durations.back() / 2;
  const std::vector<float> later = characterOpacities(slide, start + 0.12 * span + 1e-9);
  EXPECT_EQ(early.back(), 1.0f);
  EXPECT_EQ(later.back(), 0.0f);
}

TEST(Slides, SlideSeedTriplesComeFromTheSlidesOwnStream) {
  Slides st;
  triggerSlide(st.s, 0, true, 0);
  const ActiveSlide& slide = st.s.text.slides.back();
  // The mixed-in constant gives the points a stream apart from the one that the bare seed starts
  // for the style.
  std::uint32_t state = slide.seed ^ 0x5EED1234u;
  // Each call advances the state, so the three draws must stay in this order. The first two are
  // stretched from 0..1 to -1..1, where 0.75 becomes 0.5; the third stays as drawn.
  const float a = static_cast<float>(2 * mulberry32Unit(state) - 1);
  const float b = static_cast<float>(2 * mulberry32Unit(state) - 1);
  const float c = static_cast<float>(mulberry32Unit(state));
  EXPECT_EQ(st.s.text.inflow.seeds[0], a);
  EXPECT_EQ(st.s.text.inflow.seeds[1], b);
  EXPECT_EQ(st.s.text.inflow.seeds[2], c);
  // A new layout while running rebinds the slide to the new geometry.
  st.layout.sentences[0] = sentence({0, 1}, 7);
  // The running slide now has 2 characters of 7 points instead of its former 30 points, and the
  // transition goes on.
  installTextLayout(st.s, &st.layout);
  EXPECT_EQ(st.s.text.inflow.particleCount, 14);
  EXPECT_TRUE(st.s.text.running);
}

}  // namespace
}  // namespace qvv

/*
 * Flies sentences in and out as particles, character by character, and queues events that tell the
 * application how far each transition has got. A trigger picks a colour set, builds one or two
 * slides, each with a seeded style and schedule, and starts a linear tween of the shared progress
 * value. Each step of that tween queues fresh opacities for the active slides; its end commits,
 * which queues the closing events and drops the slides. The running flag, set by a trigger and
 * cleared by commit or cancel, admits one transition at a time.
 */
#include "visualizer_plugin/stage/text/text_slides.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "visualizer_plugin/stage/background.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/frame_driver.h"
#include "visualizer_plugin/stage/text/slide_styles.h"

namespace qvv {

namespace {

bool validEntry(const StageState& state, std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < state.text.entries.size();
}

// The lift gain is read again on each call, so a tuning change reaches a transition already under
// way.
void postOpacity(StageState& state, const ActiveSlide& slide, double x) {
  TextLayer& layer = state.text.layer(slide.layer);
  layer.uTime = x;
  layer.uProgress = x;
  layer.uParticleLiftGain = state.tuning.particleLiftGain;
  PendingWorkerEvent e;
  e.label = "char-opacity";
  e.integer = slide.slideIndex;
  e.floats = characterOpacities(slide, x);
  state.pendingWorkerEvents.push_back(std::move(e));
}

// Copies an entry's particles into the slide's layer, cut to the layer's capacity. An index that
// names no entry leaves the layer as it was, which can happen when a new layout has fewer
// sentences than the one the slide was built from.
void bind(StageState& state, const ActiveSlide& slide) {
  if (!validEntry(state, slide.slideIndex)) return;
  const SentenceEntry& entry = state.text.entries[static_cast<std::size_t>(slide.slideIndex)];
  TextLayer& layer = state.text.layer(slide.layer);
  const std::size_t n = std::min(entry.particleCount(), layer.capacity());
  std::copy(entry.positions.begin(), entry.positions.begin() + static_cast<long>(n * 3),
            layer.positions.begin());
  for (std::size_t i = 0; i < n; ++i) {
    const float index = entry.charIndex[i];
    layer.charIndex[i] = index;
    layer.kind[i] = entry.kind[i];
    layer.sizes[i] = entry.sizes[i];
    const auto c = static_cast<std::size_t>(index);
    // After a layout change the entry may have more characters than the slide has schedule slots.
    // Those characters get start 0 and duration 0 instead of a read past the arrays.
    const bool scheduled = index >= 0 && c < slide.starts.size();
    layer.charStart[i] = scheduled ? static_cast<float>(slide.starts[c]) : 0.0f;
    layer.charDuration[i] = scheduled ? static_cast<float>(slide.durations[c]) : 0.0f;
  }
  layer.particleCount = static_cast<std::int32_t>(n);
  layer.changed = true;
}

// The index must already be valid; triggerSlide checks it. One random word becomes the slide's
// seed, which feeds the style, the particle seeds and the schedule.
void buildSlide(StageState& state, std::int32_t index, int which, bool incoming,
                const std::array<Vec3, 4>& colours) {
  const SentenceEntry& entry = state.text.entries[static_cast<std::size_t>(index)];
  ActiveSlide slide;
  slide.slideIndex = index;
  slide.layer = which;
  slide.incoming = incoming;
  slide.charWordIds = entry.charWordIds;
  slide.seed = nextRandomWord(state.random);
  SlideStyle style = makeSlideStyle(slide.seed, incoming);
  applyStyleOverride(style, incoming ? state.incomingOverride : state.outgoingOverride, incoming);

  TextLayer& layer = state.text.layer(which);
  const double pitch = state.voice.pitchPosition;
  // Voice pitch tilts the style's direction around its middle position: at 0.75 it adds 0.1
  // radians, at 0.5 nothing.
  const double theta = (pitch - 0.5) * 0.4 + style.directionAngle;
  layer.uIncoming = incoming ? 1 : 0;
  layer.uProgress = layer.uTime = 0;
  layer.uFade = 1;
  layer.uGlobalVector = {std::cos(theta), std::sin(theta), 0};
  layer.uTurbulenceScale = style.turbulence;
  layer.uWaveFrequency = style.waveFrequency;
  layer.uTotalChars = entry.charCount;
  layer.uVortexWeight = style.weights[0];
  layer.uJetWeight = style.weights[1];
  layer.uThermalWeight = style.weights[2];
  layer.uRadialWeight = style.weights[3];
  layer.uTidalWeight = style.weights[4];
  layer.uAttractorWeight = style.weights[5];
  layer.uCurlScale = style.curlScale;
  layer.uDepth = style.depth;
  layer.uExpansion = style.expansion;
  layer.uSoftness = style.softness;
  layer.uDistance = style.distance;
  layer.uTurns = style.turns;
  layer.uMotionPower = style.motionPower;
  layer.uTimeScale = style.timeScale;
  layer.uPhase = style.phase;
  layer.uSizeScale = style.sizeScale;
  layer.uColorVariance = style.colourVariance;
  layer.uAlphaScale = style.alphaScale;
  layer.uMistColor = colours[2];
  layer.uBgBlendColor = colours[0];
  // The hue in degrees becomes a fraction of a turn before pitch shifts it: hue 450 at pitch 0.7
  // gives 0.25 + 0.03 = 0.28.
  layer.uPaletteColor =
      colourShift(colours[2], std::fmod(style.hue, 360.0) / 360 + (pitch - 0.5) * 0.15, 0.2, 0.1);
  layer.uPixelRatio = state.camera.drawnScale();
  layer.uParticleLiftGain = state.tuning.particleLiftGain;

  // Seed triples of the slide's own stream.
  std::uint32_t s = slide.seed ^ 0x5EED1234u;
  // Fills the whole capacity, not just this entry's particles, because bind can later bring in a
  // larger entry and does not write seeds.
  for (std::size_t i = 0; i < layer.capacity(); ++i) {
    layer.seeds[i * 3] = static_cast<float>(2 * mulberry32Unit(s) - 1);
    layer.seeds[i * 3 + 1] = static_cast<float>(2 * mulberry32Unit(s) - 1);
    layer.seeds[i * 3 + 2] = static_cast<float>(mulberry32Unit(s));
  }
  layer.changed = true;

  // A pinned order in the style wins over reading order. The schedule must exist before bind,
  // which copies its starts and durations into the layer.
  const bool readingOrder = incoming && !style.orderPinned;
  buildSchedule(slide, readingOrder, style.order, style.durationBase, style.pace);
  state.text.slides.push_back(std::move(slide));
  // The local slide has been moved from, so the remaining steps use the stored one.
  const ActiveSlide& added = state.text.slides.back();
  bind(state, added);
  layer.active = true;
  postOpacity(state, added, 0);
}

// Runs as the timeline's completion call. The final opacities, taken at the full length, must be
// queued before the slides are cleared, since they are computed from them.
void commit(StageState& state) {
  TextState& t = state.text;
  for (const ActiveSlide& slide : t.slides) postOpacity(state, slide, t.length);
  t.outflow.active = false;
  t.inflow.active = false;
  t.slides.clear();
  t.currentSlide = t.targetSlide;
  t.running = false;
  PendingWorkerEvent e;
  e.label = "slide-committed";
  e.integer = t.targetSlide;
  e.integerFlag = t.sourceSlide;
  state.pendingWorkerEvents.push_back(std::move(e));
}

}  // namespace

// The random stream starts from the slide's seed, so equal inputs give an equal schedule. The
// order of the draws matters: one more or one fewer shifts the values of all later characters.
void buildSchedule(ActiveSlide& slide, bool readingOrder, int order, double D, double P) {
  std::uint32_t s = slide.seed ^ 0x19AB32CDu;
  const std::vector<std::int32_t>& w = slide.charWordIds;
  const std::size_t n = w.size();
  slide.starts.assign(n, 0);
  slide.durations.assign(n, 0);
  if (n == 0) return;
  if (readingOrder) {
    double d = (0.9 + 0.2 * mulberry32Unit(s)) * D;
    double start = 0.45;
    slide.starts[0] = start;
    slide.durations[0] = d;
    for (std::size_t i = 1; i < n; ++i) {
      // With P = 1 a gap is 0.054 times 0.85 to 1.15, so about 0.046 to 0.062.
      double gap = (0.85 + 0.3 * mulberry32Unit(s)) * (0.032 + 0.022 * P);
      if (w[i] != w[i - 1]) gap += 0.055;  // a word boundary
      start += gap;
      // The duration wanders from the previous character's by at most 0.3 of the gap and stays
      // within a tenth of D, which must not be negative for the clamp bounds to be in order.
      d = std::clamp(d + (mulberry32Unit(s) - 0.5) * gap * 0.6, 0.9 * D, 1.1 * D);
      slide.starts[i] = start;
      slide.durations[i] = d;
    }
    return;
  }
  // Both divisors are at least 1, so a single character or word ids that are all 0 cause no
  // division by zero.
  const double k = std::max<double>(1, static_cast<double>(n) - 1);
  const double largest = std::max<double>(1, *std::max_element(w.begin(), w.end()));
  for (std::size_t i = 0; i < n; ++i) {
    // g runs from 0 at the first character to 1 at the last, and h is the place in the chosen
    // order. For five characters, kCenterOut gives 1, 0.5, 0, 0.5, 1, so the middle one leaves
    // first.
    const double g = i / k;
    double h = g;
    switch (order) {
      case kReverse:
        h = 1 - g;
        break;
      case kCenterOut:
        h = std::abs(g - 0.5) * 2;
        break;
      case kEdgesIn:
        h = 1 - std::abs(g - 0.5) * 2;
        break;
      case kScatter:
        h = mulberry32Unit(s);
        break;
      default:
        break;
    }
    // Word, order, lead-in and jitter add up. Word id 2 with a largest id of 4, h = 0.5 and P = 1
    // on an incoming slide starts at 0.1 + 0.5 + 0.45 = 1.05, plus the jitter.
    slide.starts[i] =
        w[i] / largest * 0.2 + h * P + (slide.incoming ? 0.45 : 0) + 0.12 * mulberry32Unit(s);
    slide.durations[i] = (0.9 + 0.2 * mulberry32Unit(s)) * D;
  }
}

// An outgoing character fades out over the first 12 percent of its span; an incoming one runs the
// same curve backwards and appears over the last 12 percent. At 6 percent of an outgoing span k is
// 0.5 and the opacity 0.5. The schedule is halved to compare it with seconds.
std::vector<float> characterOpacities(const ActiveSlide& slide, double x) {
  std::vector<float> out(slide.starts.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double start = slide.starts[i] / 2;
    const double span = slide.durations[i] / 2;
    // Without a span the character switches at its start, which also avoids dividing by zero.
    double a = span > 0 ? std::clamp((x - start) / span, 0.0, 1.0) : (x >= start ? 1.0 : 0.0);
    if (slide.incoming) a = 1 - a;
    const double k = std::clamp(a / 0.12, 0.0, 1.0);
    out[i] = static_cast<float>(1 - k * k * (3 - 2 * k));
  }
  return out;
}

void installTextLayout(StageState& state, const TextLayout* layout) {
  TextState& t = state.text;
  t.entries.clear();
  if (layout) {
    t.entries.reserve(layout->sentences.size());
    for (const TextLayoutSentence& sentence : layout->sentences) {
      SentenceEntry entry =
          buildSentenceEntry(state, sentence.points.data(), sentence.points.size(),
                             static_cast<std::int32_t>(sentence.charWordIds.size()));
      entry.charWordIds = sentence.charWordIds;
      t.entries.push_back(std::move(entry));
    }
  }
  // Slides in flight keep their old schedule and word ids; only the particle data is replaced.
  for (const ActiveSlide& slide : t.slides) bind(state, slide);
}

// Brings in slide a and, unless immediate, sends out slide b. Both indices are checked before
// anything changes, so a refused call leaves the state untouched.
void triggerSlide(StageState& state, std::int32_t a, bool immediate, std::int32_t b) {
  TextState& t = state.text;
  if (t.running || t.entries.empty() || !validEntry(state, a)) return;
  if (!immediate && (!validEntry(state, b) || b == a)) return;
  t.running = true;
  state.look.shockwaveTime = 0;
  state.look.shockwaveCenter = {0.5, 0.5};
  if (state.backgroundCycling) t.paletteIndex += 1;
  // The index starts at -1, so the first cycling transition uses set 0, and index 5 uses set 1.
  // Without cycling the current set stays in use.
  const int set = t.paletteIndex < 0 ? 0 : t.paletteIndex % 4;
  const std::array<Vec3, 4>& colours = colourSets()[static_cast<std::size_t>(set)];
  t.slides.clear();
  t.targetSlide = a;
  t.sourceSlide = immediate ? -1 : b;
  // The outgoing slide is built first: it takes the earlier random word, and the incoming one ends
  // up last in the list, where the background record below looks for its seed.
  if (!immediate) buildSlide(state, b, 0, false, colours);
  buildSlide(state, a, 1, true, colours);

  double longest = -std::numeric_limits<double>::infinity();
  for (const ActiveSlide& slide : t.slides) {
    for (std::size_t i = 0; i < slide.starts.size(); ++i) {
      longest = std::max(longest, slide.starts[i] + slide.durations[i]);
    }
  }
  t.length = longest / 2;

  PendingWorkerEvent schedule;
  schedule.label = "layer-schedule";
  schedule.value = t.length;
  schedule.value64 = static_cast<std::uint64_t>(std::max(0.0, t.renderTime) * 1e6);
  // The floats hold the slide count, then per slide its index, incoming flag, character count,
  // starts and durations. Slides of 3 and 5 characters make 1 + 9 + 13 = 23 floats. The times stay
  // in half-seconds, while the event's value is in seconds.
  schedule.floats.push_back(static_cast<float>(t.slides.size()));
  for (const ActiveSlide& slide : t.slides) {
    schedule.floats.push_back(static_cast<float>(slide.slideIndex));
    schedule.floats.push_back(slide.incoming ? 1.0f : 0.0f);
    schedule.floats.push_back(static_cast<float>(slide.starts.size()));
    for (double v : slide.starts) schedule.floats.push_back(static_cast<float>(v));
    for (double v : slide.durations) schedule.floats.push_back(static_cast<float>(v));
  }
  state.pendingWorkerEvents.push_back(std::move(schedule));

  // Must be reset before the first step, when the tween takes its starting value from here.
  t.progress = 0;
  StageState* s = &state;
  // The callables hold a plain pointer to the state, so the timeline must be gone before the state
  // is.
  t.transition = Timeline::create(state.timelines, [s] { commit(*s); });
  t.transition->addTween(&t.progress, {{&t.progress, t.length}}, t.length, kLinear, false, 0, {},
                         [s] {
                           for (const ActiveSlide& slide : s->text.slides) {
                             postOpacity(*s, slide, s->text.progress);
                           }
                         });
  if (state.backgroundCycling) {
    tweenBackgroundColours(state, *t.transition, set, 1.8, kEaseInOutCubic);
    const BackgroundRecord record = buildBackgroundRecord(
        t.slides.back().seed, state.presetChoice, state.flowStyleChoice, state.directionChoice);
    startBackgroundChange(state, record, *t.transition, t.length);
  }
}

// Stopping the timeline skips commit, so currentSlide keeps its value and no final opacities are
// queued. Clearing the running flag lets the next trigger through.
void cancelTransition(StageState& state) {
  TextState& t = state.text;
  if (t.transition) t.transition->stop();
  t.slides.clear();
  t.running = false;
  t.outflow.active = false;
  t.inflow.active = false;
}

}  // namespace qvv

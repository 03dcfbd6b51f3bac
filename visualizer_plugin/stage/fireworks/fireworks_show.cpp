/*
 * Turns a seed and a duration into a list of timed firework cues and plays it back. buildShowPlan
 * fills the list, startShow stores it in the stage state at a given position, and runShow advances
 * the clock by each time step, launches the cues that are due and posts the countdown. syncShow
 * corrects the clock and stopShow drops the plan. Cue times rise through the list, which the
 * search in startShow and the launch loop in runShow both rely on.
 */
#include "visualizer_plugin/stage/fireworks/fireworks_show.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "visualizer_plugin/stage/fireworks/explosions.h"
#include "visualizer_plugin/stage/frame_driver.h"

namespace qvv {

ShowPlan buildShowPlan(StageState& state, std::uint32_t seed, double duration) {
  ShowPlan plan;
  plan.duration = duration;
  StageRandom& r = state.random;
  // The number and order of the draws below decide the plan: one draw more or less shifts what all
  // later cues get.
  SeededScope scope(r, seed);
  const double finaleStart = 0.8 * duration;
  double t = 0;
  // A show of 1.5 s or less has no cues (t = 0 would fit at exactly 1.5).
  while (duration > 1.5 && t <= duration - 1.5 && plan.cues.size() < kMaxShowCues) {
    ShowCue cue;
    const std::size_t index = plan.cues.size();
    cue.time = t;
    cue.finale = t >= finaleStart;
    cue.feature = cue.finale || index % 5 == 2;
    drawShell(r, cue.shell);
    if (cue.feature) {
      static const int featureKinds[3] = {4, 5, 7};
      cue.shell.kind = featureKinds[std::min(2, static_cast<int>(std::floor(3 * nextRandom(r))))];
      cue.shell.size = 0.14 + 0.025 * nextRandom(r);
      cue.shell.speed = 1.15 + 0.2 * nextRandom(r);
      cue.shell.life = 6 + 2 * nextRandom(r);
    }
    cue.pattern = static_cast<std::int32_t>(std::floor(10 * nextRandom(r)));
    shellColour(r, cue.shell.kind, cue.pattern, cue.shell);
    const double r0 = nextRandom(r);
    cue.shell.layerHues = {r0, std::fmod(r0 + 0.25 + 0.5 * nextRandom(r), 1.0), 0.12};
    const double maxAngle = cue.finale || index % 10 == 9 ? 30 : 15;
    cue.launchAngle = (2 * nextRandom(r) - 1) * maxAngle;
    if (cue.shell.kind == 6) {
      cue.height = 0.18 + 0.11 * nextRandom(r);
    } else if (cue.finale) {
      cue.height = 0.6 + 0.18 * nextRandom(r);
    } else {
      cue.height = 0.42 + 0.34 * nextRandom(r);
    }
    cue.silent = nextRandom(r) < 0.1;
    cue.subBurstInterval = 0.32 + 0.14 * nextRandom(r);
    plan.cues.push_back(cue);
    // The halved gap is 0.14 to 0.22 s in the finale and 0.7 to 1.3 s before it.
    t += 0.5 * (cue.finale ? 0.28 + 0.16 * nextRandom(r) : 1.4 + 1.2 * nextRandom(r));
  }
  plan.clock = 0;
  plan.nextCue = 0;
  plan.lastRemaining = -1;
  return plan;
}

void startShow(StageState& state, std::uint32_t seed, double duration, double position) {
  ShowPlan plan = buildShowPlan(state, seed, duration);
  plan.clock = std::max(position, -0.5);
  // A late start skips what is past: at position 10 the next cue is the first at 10 s or later.
  // With none left, nextCue equals the cue count and runShow just counts down.
  const auto first = std::find_if(plan.cues.begin(), plan.cues.end(),
                                  [&](const ShowCue& c) { return c.time >= plan.clock; });
  plan.nextCue = static_cast<std::size_t>(first - plan.cues.begin());
  state.fireworks.show = std::move(plan);  // a running show is replaced silently
  postWorkerEvent(state, "fireworks-show-status", "", true);
}

// nextCue stays put, so a step back repeats no cue, while a jump forward makes the next runShow
// launch the cues in between.
void syncShow(StageState& state, double position) {
  if (state.fireworks.show) state.fireworks.show->clock = position;
}

void stopShow(StageState& state, bool stopped) {
  FireworksState& f = state.fireworks;
  f.show.reset();
  postWorkerEvent(state, "fireworks-show-status", stopped ? "Show stopped" : "Show complete",
                  false);
  if (stopped) {
    std::erase_if(f.launchQueue, [](const auto& e) { return e->fromShow; });
  }
}

void runShow(StageState& state, double dt) {
  FireworksState& f = state.fireworks;
  if (!f.show) return;
  ShowPlan& plan = *f.show;
  plan.clock += dt;
  const double W = state.width;
  const double H = state.height;
  while (plan.nextCue < plan.cues.size() && plan.clock >= plan.cues[plan.nextCue].time) {
    const ShowCue cue = plan.cues[plan.nextCue++];
    const double a = std::tan(cue.launchAngle * std::numbers::pi / 180);
    // Limits the climb so that the burst stays within 0.46 W of the centre. With W = 1000, H =
    // 2000, 30 degrees and height 0.7, the wanted 1400 becomes 460 / 0.577 = 797. The 0.001 avoids
    // dividing by zero on a vertical launch.
    const double rise = std::min(0.46 * W / std::max(std::abs(a), 0.001), H * cue.height);
    createExplosion(state, 0.5 * W + a * rise, 0.99 * H - rise, false, &cue);
  }
  const double remaining = std::max(0.0, std::ceil(plan.duration - plan.clock));
  // Posts once per whole second; the initial -1 can't equal a remaining time, so the first pass
  // posts too.
  if (remaining != plan.lastRemaining) {
    plan.lastRemaining = remaining;
    const auto whole = static_cast<long long>(remaining);
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld:%02lld",
                  plan.clock >= 0.8 * plan.duration ? "Finale \xC2\xB7 " : "Show \xC2\xB7 ",
                  whole / 60, whole % 60);
    postWorkerEvent(state, "fireworks-show-status", text, true);
  }
  if (plan.clock >= plan.duration) {
    // plan refers into f.show, so nothing may read it after this reset.
    f.show.reset();
    postWorkerEvent(state, "fireworks-show-status", "Show complete", false);
  }
}

}  // namespace qvv

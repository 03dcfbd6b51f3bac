/*
 * Moves the stage's flights forward frame by frame and turns their elapsed time into a pose. A
 * flight waits out its delay, winds up at its start, travels along a bent path, then settles and
 * fades at its target. Each step poses the flights first, reports landings next and removes
 * finished flights last, so callbacks run when no loop over the list is open.
 */
#include "games_ui/stage/choreo/choreo_host.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/choreo/choreo_stage.h"

namespace qv::stage {

ChoreoStage::ChoreoStage() = default;
ChoreoStage::~ChoreoStage() = default;

ChoreoHost& ChoreoStage::choreoHost() {
  if (!host_) host_ = std::make_unique<ChoreoHost>();
  return *host_;
}

void ChoreoHost::attachLayer() {
  ++layers_;
  hadLayer_ = true;
}

void ChoreoHost::detachLayer() {
  layers_ = std::max(0, layers_ - 1);
}

void ChoreoHost::add(Flight flight) {
  // Overwrites any id the caller set; step relies on ids being unique to find flights again.
  flight.id = nextId_++;
  flights.push_back(std::move(flight));
  notify();
}

void ChoreoHost::later(base::Scheduler& scheduler, base::Millis delay, std::function<void()> fn) {
  // Fired timers leave the list, so it does not grow with the stage's life.
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  timers_.push_back(scheduler.after(delay, std::move(fn)));
}

std::size_t ChoreoHost::pendingTimers() {
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  return timers_.size();
}

// The phase follows from elapsed alone, but the trail grows with each call in flight, so posing
// twice at the same time adds the point twice.
void poseFlight(Flight& f) {
  const ChoreoSig& s = f.sig;
  if (f.elapsed < s.windUpMs) {
    const double p = std::clamp(f.elapsed / s.windUpMs, 0.0, 1.0);
    const double sn = std::sin(p * std::numbers::pi / 2);
    f.position = f.from;
    if (s.squash > 0.2) {
      f.scale = 1 - 0.06 * sn - 0.04 * p;
      f.squash = {1 + 0.05 * p, 1 - 0.05 * p};
    } else {
      f.scale = 1 - 0.06 * sn;
      f.squash = {1, 1};
    }
    f.rotation = 0;
    f.opacity = 1;
    return;
  }
  // A travel time of zero counts as arrived, which avoids the division and goes straight to
  // settling.
  const double e =
      s.travelMs > 0 ? std::clamp((f.elapsed - s.windUpMs) / s.travelMs, 0.0, 1.0) : 1.0;
  if (e < 1) {
    const double u = e == 0 ? 0 : s.curve.transform(e);
    const QPointF d = f.to - f.from;
    const QPointF base = f.from + u * d;
    const double h = std::hypot(d.x(), d.y());
    // The unit vector across the path. Below 1 px there is no useful direction, so bend and
    // rotation drop out.
    const QPointF n = h >= 1 ? QPointF(-d.y() / h, d.x() / h) : QPointF(0, 0);
    const double sn = std::sin(e * std::numbers::pi);
    // With an arc of 0.12, a 200 px flight is 24 px off the straight line at mid-flight; the
    // opponent's bends to the other side.
    double bend = s.arc * sn * h;
    if (f.role == ChoreoRole::opponent) bend = -bend;
    f.position = base + n * bend;
    f.scale = 1 + (s.peakScale - 1) * sn * (1 - 0.25 * e);
    f.rotation = h >= 1 ? std::atan2(d.y(), d.x()) * s.stretch * 0.2 * sn : 0;
    f.squash = {1 + s.stretch * sn, 1 - 0.6 * s.stretch * sn};
    f.opacity = 1;
    if (s.trail > 0) {
      f.trail.push_back(f.position);
      if (f.trail.size() > static_cast<std::size_t>(s.trail)) f.trail.erase(f.trail.begin());
    }
    return;
  }
  const double t = (f.elapsed - s.windUpMs - s.travelMs) / 1000;
  const double w = std::exp(-s.damping * t) * std::cos(s.wobble * t);
  f.position = f.to;
  f.scale = 1;
  f.rotation = 0;
  f.squash = {1 + 0.7 * s.squash * w, 1 - s.squash * w};
  // Fades over the settling time of 0.14 s: 0.07 s after landing the opacity is 0.5.
  f.opacity = std::clamp(1 - t / ChoreoHost::kSettleS, 0.0, 1.0);
  f.trail.clear();
}

void ChoreoHost::step(double dt, const OnLanded& onLanded) {
  std::vector<std::uint64_t> landed, finished;
  for (Flight& f : flights) {
    if (f.delayLeft > 0) {
      // The delay runs on the frame clock: `fast` does not shorten it.
      f.delayLeft -= dt;
      f.position = f.from;
      f.opacity = 0;
      // Skips the rest even if the delay ran out in this frame, so the flight starts moving in the
      // next one.
      continue;
    }
    f.elapsed += f.fast * dt;
    poseFlight(f);
    const double sinceLanding = f.elapsed - f.sig.windUpMs - f.sig.travelMs;
    if (sinceLanding < 0) continue;
    if (!f.landed) {
      f.landed = true;
      landed.push_back(f.id);
    }
    if (sinceLanding / 1000 > kSettleS) finished.push_back(f.id);
  }
  for (const std::uint64_t id : landed) {
    // A landing callback may launch new flights: look each one up again.
    const auto it = std::find_if(flights.begin(), flights.end(),
                                 [id](const Flight& f) { return f.id == id; });
    if (it == flights.end()) continue;
    // A copy, because a callback that adds a flight may reallocate the vector and leave a
    // reference dangling.
    const Flight copy = *it;
    if (onLanded) onLanded(copy);
  }
  // Comes after the callbacks, so a flight that lands and finishes settling within one long step
  // is still reported.
  std::erase_if(flights, [&](const Flight& f) {
    return std::find(finished.begin(), finished.end(), f.id) != finished.end();
  });
}

}  // namespace qv::stage

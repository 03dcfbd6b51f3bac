// The staging of hero moments: choosing the beat, counting streaks,
// yielding, delaying, placing and sizing it, and its impact.
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/choreo/choreo_stage.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/hero_profiles.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {
namespace {

// Reaches back 5 ms from the yielding hit, so a stronger beat that came just before it also wins.
constexpr std::int64_t kYieldWindowUs = 5000;

}  // namespace

bool HeroChoreo::active() const {
  return style().has_value();
}

bool HeroChoreo::owns(StageEvent event) const {
  return active() && HeroProfiles::of(director.gameId().value_or(""), event).has_value();
}

bool HeroChoreo::reduced() const {
  return director.reducedMotion();
}

QSizeF HeroChoreo::stageSize() const {
  return placement != nullptr ? placement->stageSize() : QSizeF();
}

// Keeps the handle in `timers`, the list that pendingTimers counts.
void HeroChoreo::later(base::Millis delay, std::function<void()> fn) {
  // Fired timers leave the list, so it does not grow with the stage's life.
  std::erase_if(timers, [](const base::TimerHandle& t) { return !t.active(); });
  timers.push_back(view.heroScheduler().after(delay, std::move(fn)));
}

std::size_t HeroChoreo::pendingTimers() {
  std::erase_if(timers, [](const base::TimerHandle& t) { return !t.active(); });
  return timers.size();
}

// A key already in the list keeps its place, so anchoring it again does not make it the newest one
// for anchorPoint.
void HeroChoreo::anchor(const std::string& name, QWidget* key) {
  auto& list = anchors[name];
  std::erase_if(list, [](const QPointer<QWidget>& w) { return w.isNull(); });
  if (std::find(list.begin(), list.end(), key) == list.end()) list.emplace_back(key);
}

void HeroChoreo::unanchor(const std::string& name, QWidget* key) {
  const auto it = anchors.find(name);
  if (it == anchors.end()) return;
  std::erase_if(it->second,
                [key](const QPointer<QWidget>& w) { return w.isNull() || w.data() == key; });
}

// The order of the steps matters. A round start resets the streak before the return for events
// without a beat, since no profile lists it. Counting comes before the silent return, so a rhythm
// miss breaks the streak without being staged.
void HeroChoreo::onHit(const StageHit& hit) {
  if (disposed || !active()) return;
  const auto beat = HeroProfiles::of(director.gameId().value_or(""), hit.event);
  if (hit.event == StageEvent::roundStart) streak = 0;
  if (!beat) return;
  if (beat->counted && !hit.remote) streak = beat->good ? streak + 1 : 0;
  if (beat->silent) return;
  const std::int64_t now = view.heroClock().monotonicUs();
  // Silent beats and events without a beat never get here, so nothing can yield to them.
  lastEventAt[hit.event] = now;
  if (!beat->yieldTo) {
    stage(hit, *beat);
    return;
  }
  // After the hits of this turn of the loop: a beat it yields to may come.
  later(base::Millis(0), [this, hit, b = *beat, now] {
    if (disposed) return;
    // `now` is the time of the yielding hit, not of this check. A combo recorded 5 ms before the
    // reveal, or after it but before this runs, suppresses the reveal.
    const auto it = lastEventAt.find(*b.yieldTo);
    if (it != lastEventAt.end() && it->second >= now - kYieldWindowUs) return;
    stage(hit, b);
  });
}

// Expects onHit to have updated the streak already. A 240 ms beat stays 240 at full strength and
// becomes 144 when k is below 0.6. From the third good one in a row the extra 60 ms comes on top,
// unscaled: 300 or 204.
int HeroChoreo::delayOf(const HeroBeat& beat) const {
  if (reduced()) return 0;
  double a = beat.delayMs;
  if (PlacementTune::k() < 0.6) a = std::round(a * 0.6);
  int ms = static_cast<int>(a);
  if (streak > 2 && beat.good) ms += 60;
  return ms;
}

// Runs in two timed steps: find the spot and start the charge, then land the impact. The delay and
// the streak are taken now, because further hits may change the streak before the impact.
void HeroChoreo::stage(const StageHit& hit, const HeroBeat& beat) {
  const QSizeF size = stageSize();
  // Without a placement stageSize gives an invalid QSizeF of -1 by -1, so that case stops here
  // too.
  if (!(size.width() > 0 && size.height() > 0)) return;
  const int a = delayOf(beat);
  const int streakNow = streak;
  // After the next frame: the anchors have their laid-out places by then.
  later(base::Millis(0), [this, hit, beat, a, streakNow, size] {
    if (disposed) return;
    const QPointF spot = spotFor(hit, beat, size);
    // A beat with no delay or no plate has nothing to charge up and goes straight to its impact.
    if (a > 0 && beat.plate) {
      charges.push_back(HeroCharge{.at = spot,
                                   .start = clock.value(),
                                   .duration = a / 1000.0,
                                   .size = plateSize(beat),
                                   .good = beat.good});
      if (placement != nullptr) {
        if (games::GameSounds* s = placement->sounds()) s->whoosh();
      }
      kick();
    }
    // The delay counts from this step, so the impact comes as the charge reaches its full
    // duration.
    later(base::Millis(a), [this, beat, spot, hit, streakNow] {
      if (disposed) return;
      impact(beat, spot, hit.remote, hit.event, streakNow);
    });
  });
}

// The newest live key decides alone: if it has no rectangle the result is nullopt, and older keys
// are not tried.
std::optional<QPointF> HeroChoreo::anchorPoint(const std::string& name) const {
  if (placement == nullptr) return std::nullopt;
  const auto it = anchors.find(name);
  if (it == anchors.end()) return std::nullopt;
  // The most recently added key that is still there.
  for (auto k = it->second.rbegin(); k != it->second.rend(); ++k) {
    if (k->isNull()) continue;
    const auto r = placement->rectOf(k->data());
    if (!r) return std::nullopt;
    // The point sits 35 % of the width, at most 90 px, in from the right edge. A box from 100 to
    // 500 gives 410, one from 300 to 400 gives 365.
    const double x = std::max(r->center().x(), r->right() - std::min(0.35 * r->width(), 90.0));
    return QPointF(x, r->center().y());
  }
  return std::nullopt;
}

// Tries the anchor for the outcome, then "picked", "prompt", a recent press and mid-stage. A
// remote hit skips the press, which belongs to the local player. The clamp keeps an 800 × 600
// stage's spots within 64 to 736 across and 60 to 540 down.
QPointF HeroChoreo::spotFor(const StageHit& hit, const HeroBeat& beat, QSizeF size) const {
  std::optional<QPointF> p = anchorPoint(beat.good ? "correct" : "wrong");
  if (!p) p = anchorPoint("picked");
  if (!p) p = anchorPoint("prompt");
  if (!p && !hit.remote) p = recentPointer();
  const QPointF at = p.value_or(QPointF(size.width() / 2, 0.45 * size.height()));
  return {std::clamp(at.x(), 0.08 * size.width(), 0.92 * size.width()),
          std::clamp(at.y(), 0.1 * size.height(), 0.9 * size.height())};
}

// On an 800 × 600 stage the base is 0.17 × 600 = 102. With intensity 0.85 and k at 1 the plate is
// 102 × 1.125 = 114.75.
double HeroChoreo::plateSize(const HeroBeat& beat) const {
  const QSizeF s = stageSize();
  const double base = std::clamp(0.17 * std::min(s.width(), s.height()), 56.0, 118.0);
  return base * (0.7 + 0.5 * beat.intensity * std::clamp(PlacementTune::k(), 0.45, 1.45));
}

// The base is the hold at k = 1, and styles not listed get 34 ms. For retro at k = 0.6 it is 66 ×
// 0.84 = 55.44, so 55 ms.
int HeroChoreo::hitStopMs(LiquidStyle style, double k) {
  double base = 34;
  switch (style) {
    case LiquidStyle::paper: base = 78; break;
    case LiquidStyle::neon: base = 56; break;
    case LiquidStyle::retro: base = 66; break;
    case LiquidStyle::stained:
    case LiquidStyle::ink: base = 60; break;
    case LiquidStyle::candy: base = 42; break;
    case LiquidStyle::cosmic: base = 40; break;
    case LiquidStyle::holo: base = 30; break;
    case LiquidStyle::clay: base = 28; break;
    case LiquidStyle::sunset:
    case LiquidStyle::origami: base = 24; break;
    default: break;
  }
  return static_cast<int>(std::round(base * (0.6 + 0.4 * k)));
}

// Under reduced motion the placement is not even asked.
bool HeroChoreo::admitFlash() {
  if (reduced() || placement == nullptr) return false;
  return placement->admitSoftFlash();
}

void HeroChoreo::impact(const HeroBeat& beat, QPointF spot, bool remote, StageEvent event,
                        int streakNow) {
  const QSizeF size = stageSize();
  // Also guards the unchecked uses of `placement` below, as the size is invalid without one. The
  // size is read afresh because the stage may have changed during the delay.
  if (!(size.width() > 0 && size.height() > 0)) return;
  const auto look = style();
  const double f = PlacementTune::k();
  // A trivia hit at 0.85 is crowned from a streak of 3, a pictionary hit at 0.95 at once.
  const bool crowned = beat.grand && beat.good &&
                       (event == StageEvent::win || streakNow > 2 || beat.intensity >= 0.9);
  if (games::GameSounds* s = placement->sounds()) {
    if (beat.good) {
      s->cue(landingCue(look.value_or(LiquidStyle::neon)));
      // streakNow counts local hits, so a remote hit must not chime for it. A win chimes from
      // either side.
      if ((streakNow > 2 && !remote) || event == StageEvent::win) s->chime();
    } else {
      s->cue(games::GameCue::thud);
    }
  }
  if (!reduced()) {
    // stageKind takes the spot as a fraction of the stage, while placement->impact takes it in
    // pixels.
    const QPointF n(spot.x() / size.width(), spot.y() / size.height());
    // The shared lose beat, at exactly 0.45, still passes; a rhythm hit at 0.3 does not.
    if (beat.intensity >= 0.45) {
      placement->impact(spot, !remote, beat.grand && f >= 0.6,
                        std::min(size.width(), size.height()) / 6, false);
    }
    // A weak good beat reacts only once it repeats: the first rhythm hit sends nothing, the second
    // sends streak2.
    if (beat.good && (beat.intensity >= 0.6 || streakNow > 1)) {
      const ReactionKind kind = streakNow > 2 || crowned ? ReactionKind::streak3
                                : streakNow == 2         ? ReactionKind::streak2
                                                         : ReactionKind::streak1;
      placement->stageKind(kind, n, remote);
    } else if (!beat.good) {
      placement->stageKind(ReactionKind::bad, n, remote);
    }
    if (f >= 0.6 && beat.intensity >= 0.6 && beat.good && look) {
      const int g = hitStopMs(*look, f);
      // The same hold goes to this clock in seconds and to the stage view in milliseconds.
      freeze = g / 1000.0;
      if (onHitStop) onHitStop(base::Millis(g));
    }
    HeroPlate p{beat, spot, clock.value(), plateSize(beat), remote, streakNow, nextSerial++,
                admitFlash(), crowned};
    // Added even when beat.plate is false, unlike in the reduced branch, where such a beat leaves
    // nothing to draw.
    plates.push_back(p);
  } else if (beat.plate) {
    plates.push_back(HeroPlate{beat, spot, clock.value(), 0.9 * plateSize(beat), remote,
                               streakNow, nextSerial++, false, false});
  }
  kick();
}

}  // namespace qv::stage

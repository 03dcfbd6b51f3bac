/*
 * Turns what happens on a game board into flights, sounds and stage effects. fly() hands a piece
 * to the stage's host, stepFlights() moves it frame by frame, and its landing comes back as an
 * impact() through a newly made StageChoreo. Work put off until later captures the stage and the
 * director rather than the value itself, and so picks up the pack of that moment. Reduced motion,
 * a closed host, an unsized stage and a refused flash stop a moment at different points, so the
 * order of the checks decides what is still heard.
 */
#include "games_ui/stage/choreo/stage_choreo.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

games::GameCue landingCue(LiquidStyle style) noexcept {
  switch (style) {
    case LiquidStyle::neon:
    case LiquidStyle::blueprint:
    case LiquidStyle::retro:
    case LiquidStyle::origami:
    case LiquidStyle::holo:
      return games::GameCue::snap;
    case LiquidStyle::candy:
    case LiquidStyle::sunset:
      return games::GameCue::plop;
    default:
      return games::GameCue::thud;
  }
}

// The style is copied out of the pack here, so a value kept across a pack change goes on with the
// old style.
std::optional<StageChoreo> StageChoreo::make(ChoreoStage& stage, StyleDirector& director) {
  const auto spec = director.pack().liquid();
  if (!spec) return std::nullopt;
  return StageChoreo(stage, director, spec->style);
}

bool StageChoreo::reduced() const {
  return director_->reducedMotion();
}

const PackPalette& StageChoreo::palette() const {
  return PackPalette::of(style_);
}

std::optional<QPointF> StageChoreo::centreOf(const QWidget* view) const {
  const auto r = rectOf(view);
  if (!r) return std::nullopt;
  return r->center();
}

// Near the top right corner: (736, 24) on a stage of 800 × 600.
QPointF StageChoreo::opponentSide() const {
  const QSizeF s = stageSize();
  return {0.92 * s.width(), 0.04 * s.height()};
}

// Reduced motion is asked first, so that it uses up no flash slot.
bool StageChoreo::flashOk() const {
  if (reduced()) return false;
  return placement_->admitSoftFlash();
}

games::GameCue StageChoreo::impactCue() const noexcept {
  return landingCue(style_);
}

void StageChoreo::sound(games::GameCue cue) const {
  if (games::GameSounds* s = placement_->sounds()) s->cue(cue);
}

void StageChoreo::haptic(HapticKind, double) const {
  (void)reduced();
}

bool StageChoreo::sized() const {
  const QSizeF s = stageSize();
  return s.width() > 0 && s.height() > 0;
}

// Needs sized() to hold, since the division has no guard. On 800 × 600 the point (200, 300)
// becomes (0.25, 0.5).
QPointF StageChoreo::normalised(QPointF at) const {
  const QSizeF s = stageSize();
  return {at.x() / s.width(), at.y() / s.height()};
}

// The cap keeps retro's 66 ms at 60 at the hero level.
int StageChoreo::hitStopMs() const {
  const double a = std::round(sig().hitStopMs * PlacementTune::k());
  return static_cast<int>(std::clamp(a, 0.0, 60.0));
}

// `from` and `to` are centres: the layer draws the picture around the flight's position.
void StageChoreo::fly(QWidget* child, QPointF from, QSizeF size, QPointF to,
                      FlyOptions o) const {
  ChoreoHost& h = host();
  // Without a layer to step it a flight would never land: the views that
  // wait for its landing get it as under reduced motion.
  if (reduced() || !h.live()) {
    // Only the delay is waited for, not the travel time; a negative delay counts as 0.
    if (o.onLand) {
      h.later(placement_->scheduler(), base::Millis(std::max(0, o.delayMs)),
              [land = std::move(o.onLand)] { land(); });
    }
    // The cue sounds at once, even when `onLand` is still waiting for its delay.
    if (!o.quiet) sound(impactCue());
    return;
  }
  Flight f;
  f.from = from;
  f.to = to;
  f.size = size;
  f.child = child;
  // Without a picture the flight still runs, sounds and lands; the layer just draws no piece for
  // it.
  if (child != nullptr && size.width() >= 1 && size.height() >= 1) {
    // A widget cannot be drawn under a transform live: it flies as a grab.
    f.picture = child->grab().toImage();
  }
  f.role = o.role;
  f.strong = o.strong;
  f.cell = o.cell;
  f.sig = sig();
  f.onLand = std::move(o.onLand);
  f.quiet = o.quiet;
  f.fast = o.fast;
  f.delayLeft = o.delayMs;
  const bool quiet = o.quiet;
  h.add(std::move(f));
  // Heard at the call, before delayMs has passed.
  if (!quiet) sound(games::GameCue::whoosh);
}

// Closed is checked here because a hold can outlast the layer. The stage is told to play no audio,
// as impact() has already sounded the cue.
void StageChoreo::visuals(QPointF at, ChoreoRole role, bool big, double size) const {
  if (host().closed()) return;
  placement_->impact(at, role != ChoreoRole::opponent, big, size, false);
  if (role == ChoreoRole::good) {
    placement_->stageKind(ReactionKind::good, normalised(at), false);
  } else if (role == ChoreoRole::opponent) {
    placement_->stageKind(ReactionKind::opponentMove, normalised(at), true);
  }
}

void StageChoreo::impact(QPointF at, ChoreoRole role, bool strong, double size) const {
  if (role == ChoreoRole::bad) {
    reject(at, strong);
    return;
  }
  if (!sized()) return;
  // Asked once and kept, since a yes uses up a slot. A refusal also makes a strong impact count as
  // gentle, so a good one plays the style's cue instead of the chime.
  const bool flash = flashOk();
  const bool big = strong && flash;
  sound(role == ChoreoRole::good && big ? games::GameCue::chime : impactCue());
  haptic(big ? HapticKind::heavy : HapticKind::light, 1);
  if (reduced()) return;
  // A refused flash drops the moment's visuals, not its sound.
  if (!flash) return;
  const int a = big ? hitStopMs() : 0;
  if (a < 16) {
    visuals(at, role, big, size);
    return;
  }
  // The effects wait until the hold is over. By then this value may be gone, hence the copied
  // pointers; if the pack has turned flat, make() gives none and nothing shows.
  placement_->hitStop(a);
  ChoreoStage* stage = placement_;
  StyleDirector* director = director_;
  host().later(placement_->scheduler(), base::Millis(a), [stage, director, at, role, big, size] {
    if (const auto c = make(*stage, *director)) c->visuals(at, role, big, size);
  });
}

// The jolt and the thud need no stage size; only the effect does, as its point is a fraction.
void StageChoreo::reject(QPointF at, bool push) const {
  if (host().closed()) return;
  if (push && !reduced()) placement_->pushStage();
  sound(games::GameCue::thud);
  haptic(HapticKind::heavy, 0.75);
  if (reduced() || !sized()) return;
  if (flashOk()) placement_->stageKind(ReactionKind::bad, normalised(at), false);
}

// Counts below 1 show as the first streak and counts above 3 as the third. Unlike celebrate(), an
// unsized stage gets no chime.
void StageChoreo::streak(QPointF at, int count) const {
  if (host().closed() || !sized()) return;
  sound(games::GameCue::chime);
  haptic(HapticKind::medium, 0.75);
  if (reduced()) return;
  if (!flashOk()) return;
  const int n = std::max(1, count);
  const ReactionKind kind = n == 1   ? ReactionKind::streak1
                            : n == 2 ? ReactionKind::streak2
                                     : ReactionKind::streak3;
  placement_->stageKind(kind, normalised(at), false);
}

void StageChoreo::celebrate(QPointF at) const {
  if (host().closed()) return;
  sound(games::GameCue::chime);
  haptic(HapticKind::heavy, 1);
  if (reduced() || !sized()) return;
  if (flashOk()) placement_->stageKind(ReactionKind::streak3, normalised(at), false);
}

void StageChoreo::opponentRing(QPointF at) const {
  if (host().closed() || !sized() || reduced()) return;
  if (flashOk()) placement_->stageKind(ReactionKind::opponentMove, normalised(at), true);
}

void StageChoreo::tick() const {
  if (games::GameSounds* s = placement_->sounds()) s->tap();
  haptic(HapticKind::selection, 0.4);
}

void stepFlights(ChoreoStage& stage, StyleDirector& director, double dtMs) {
  if (stage.frozen()) return;
  stage.choreoHost().step(std::min(dtMs, ChoreoHost::kMaxStepMs), [&](const Flight& f) {
    // Runs before the quiet check, so that quiet flights report their landing too.
    if (f.onLand) f.onLand();
    if (f.quiet) return;
    if (const auto c = StageChoreo::make(stage, director)) c->impact(f.to, f.role, f.strong, f.cell);
  });
}

}  // namespace qv::stage

/*
 * Turns recipes into live particles and moves them until their life runs out. A burst first has to
 * pass the spacing and per-second limits, then draws its particles from the seeded generator.
 * Stepping ages and moves them, and both report to the listeners. After disposal bursts are
 * refused and listeners hear nothing more.
 */
#include "games_ui/stage/particles/particle_controller.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "base/clock.h"

namespace qv::stage {

namespace {

std::uint64_t freshSeed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

FxController::FxController(std::function<StageQuality()> qualityOf, const base::Clock& clock)
    : FxController(std::move(qualityOf), clock, freshSeed()) {}

FxController::FxController(std::function<StageQuality()> qualityOf, const base::Clock& clock,
                           std::uint64_t seed)
    : qualityOf_(std::move(qualityOf)), clock_(clock), random_(seed) {}

bool FxController::burst(const FxRecipe& recipe, double x, double y,
                         const std::vector<Argb>& colours) {
  if (colours.empty() || disposed_) return false;
  // A burst exactly 1000 ms old still counts against the limit; at 1001 ms it leaves the window.
  const std::int64_t now = clock_.monotonicMs();
  while (!bursts_.empty() && bursts_.front() < now - kWindowMs) bursts_.pop_front();
  if (!bursts_.empty() && now - bursts_.back() < kMinGapMs) return false;
  if (static_cast<int>(bursts_.size()) >= std::min(maxBursts, 3)) return false;
  // Recorded before any particle is made, so a burst that finds the layer full still uses up a
  // slot.
  bursts_.push_back(now);

  const FxRecipe* r = &recipe;
  // Needs a stock recipe named ripple, as r is dereferenced below.
  if (reduced && recipe.shape != FxShape::ring) r = FxRecipes::byName("ripple");
  const QualityBudget budget = budgetOf(qualityOf_ ? qualityOf_() : StageQuality::full);
  const int n = std::max(1, static_cast<int>(std::lround(r->count * budget.countFactor)));
  const auto cap = static_cast<std::size_t>(budget.maxParticles);
  for (int i = 0; i < n && particles_.size() < cap; ++i) {
    // The order and number of draws decide what a given seed produces; moving one changes the
    // particles.
    const double r1 = random_.nextDouble();
    const double r2 = random_.nextDouble();
    const double r3 = random_.nextDouble();
    const double r4 = random_.nextDouble();
    const int colour = random_.nextInt(static_cast<int>(colours.size()));
    const double r5 = random_.nextDouble();
    const double angle = r->direction + (r1 - 0.5) * r->spread;
    const double speed = r->speed * (0.5 + 0.7 * r2);
    Particle p;
    p.x = x;
    p.y = y;
    p.vx = std::cos(angle) * speed;
    p.vy = std::sin(angle) * speed;
    p.life = r->life * (0.7 + 0.5 * r3);
    p.size = r->size * (0.7 + 0.6 * r4);
    p.colour = colours[static_cast<std::size_t>(colour)];
    p.rotation = 2 * std::numbers::pi * r5;
    p.gravity = r->gravity;
    p.drag = r->drag;
    p.grow = r->grow;
    p.shape = r->shape;
    particles_.push_back(p);
  }
  notify();
  return true;
}

void FxController::step(double dt) {
  if (particles_.empty()) return;
  for (auto& p : particles_) {
    p.age += 1000 * dt;
    // Held at 0 so that a large drag × dt stops a particle instead of reversing it.
    const double damp = std::max(0.0, 1 - p.drag * dt);
    p.vx *= damp;
    p.vy = (p.vy + p.gravity * dt) * damp;
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.size += p.grow * dt;
    p.rotation += 3 * dt;
  }
  // The notification still follows when the last particle goes, so that its final image is
  // cleared.
  std::erase_if(particles_, [](const Particle& p) { return p.age >= p.life; });
  notify();
}

void FxController::notify() {
  if (!disposed_) changed_.emit();
}

}  // namespace qv::stage

/*
 * Gathers pointer events and touch button states between ticks and folds them with the held keys
 * into one CookInput. down() ties a pointer to the stick, the mouse walk or A, and move() and up()
 * then follow it by its id. read() settles the direction first, then A and B under the control
 * aids, then auto-aim, and packs the button bits last. It also updates the edge and latch state,
 * so a second call in one tick would miss a fresh press.
 */
#include "games_engine_cook/controls/cook_controls.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "base/clock.h"
#include "games_engine_cook/controls/cook_settings.h"

namespace qv::games::cook {

namespace {

int axis(double v) {
  // lround takes halves away from zero.
  return static_cast<int>(std::clamp<long>(std::lround(v), -127, 127));
}

}  // namespace

CookControls::CookControls(const base::Clock& clock, const HeldKeys& held)
    : clock_(clock), held_(held), startMs_(clock.monotonicMs()) {}

std::int64_t CookControls::nowMs() const noexcept {
  return clock_.monotonicMs() - startMs_;
}

bool CookControls::down(const CookPointer& p, double width) {
  bool first = false;
  if (p.touch && !touchSeen_) {
    touchSeen_ = true;
    first = true;
  }
  if (!p.touch) {
    if (!CookSettings::mouseWalk()) return false;
    if (p.buttons & CookPointer::secondary) {
      rightPointer_ = p.id;
      mouseA_ = true;
    } else if (p.buttons & CookPointer::primary) {
      mousePointer_ = p.id;
      mouseX_ = p.x;
      mouseY_ = p.y;
    }
    return false;
  }
  // One finger owns the stick; later touches leave it alone until up() frees it. In a 1000 px area
  // the zone is x <= 500 by default, 190 < x <= 600 for setting 1 and 400 <= x < 810 for setting
  // 2.
  if (!stickPointer_) {
    const double x = p.x;
    bool inZone = false;
    switch (CookSettings::oneHand()) {
      case 1:
        inZone = x > 190 && x <= std::max(0.6 * width, 320.0);
        break;
      case 2:
        inZone = x >= std::min(width - 320, 0.4 * width) && x < width - 190;
        break;
      default:
        inZone = x <= width / 2;
        break;
    }
    if (inZone) {
      stickPointer_ = p.id;
      stickOriginX_ = p.x;
      stickOriginY_ = p.y;
      stickX_ = stickY_ = 0;
    }
  }
  return first;
}

void CookControls::move(const CookPointer& p) {
  if (mousePointer_ == p.id) {
    mouseX_ = p.x;
    mouseY_ = p.y;
  }
  if (stickPointer_ == p.id) {
    double x = p.x - stickOriginX_, y = p.y - stickOriginY_;
    // A long pull is shortened along its own direction: (60, 80) is 100 px and becomes (33.6,
    // 44.8).
    const double length = std::hypot(x, y);
    if (length > kStickMax) {
      x *= kStickMax / length;
      y *= kStickMax / length;
    }
    stickX_ = x;
    stickY_ = y;
  }
}

void CookControls::up(const CookPointer& p) {
  if (mousePointer_ == p.id) mousePointer_.reset();
  if (rightPointer_ == p.id) {
    rightPointer_.reset();
    mouseA_ = false;
  }
  if (stickPointer_ == p.id) {
    stickPointer_.reset();
    stickX_ = stickY_ = 0;
  }
}

void CookControls::setTouchB(bool held) noexcept {
  // The press is remembered until read() takes it, so a tap that starts and ends between two ticks
  // still flips the tap-for-B latch.
  if (held && !touchB_) touchBPressed_ = true;
  touchB_ = held;
}

void CookControls::emote(int n) {
  emote_ = n;
  emoteUntil_ = nowMs() + kEmoteMs;
}

void CookControls::setChefScreen(int chef, double x, double y) noexcept {
  if (chef == 0 || chef == 1) chefScreen_[chef] = std::pair{x, y};
}

CookInput CookControls::read(int chef, const CookSim* sim) {
  const std::int64_t now = nowMs();
  const auto key = [&](CookAction a) { return CookSettings::pressed(a, held_) ? 1 : 0; };

  int dx = 127 * (key(CookAction::right) - key(CookAction::left));
  int dy = 127 * (key(CookAction::down) - key(CookAction::up));
  // A held stick replaces the keys entirely, even in its dead zone, where the direction is zero.
  // The mouse differs: within kMouseDead of the chef it leaves the key direction as it is.
  if (stickPointer_) {
    if (std::hypot(stickX_, stickY_) < kStickDead) {
      dx = dy = 0;
    } else {
      dx = axis(stickX_ / kStickMax * 127);
      dy = axis(stickY_ / kStickMax * 127);
    }
  } else if (mousePointer_ && CookSettings::mouseWalk() && (chef == 0 || chef == 1) &&
             chefScreen_[chef]) {
    const double vx = mouseX_ - chefScreen_[chef]->first;
    const double vy = mouseY_ - chefScreen_[chef]->second;
    const double d = std::hypot(vx, vy);
    if (d > kMouseDead) {
      dx = axis(vx / d * 127);
      dy = axis(vy / d * 127);
    }
  }

  bool a = key(CookAction::a) == 1 || touchA_ || mouseA_;
  const bool keyB = key(CookAction::b) == 1;
  bool b = keyB || touchB_;

  if (CookSettings::tapForB()) {
    // The flip comes before the movement test, so a press while walking leaves the latch off.
    // Auto-aim must stay below this test, or its nudge would count as walking and end the latch.
    if ((keyB && !prevKeyB_) || touchBPressed_) latchB_ = !latchB_;
    if (dx != 0 || dy != 0) latchB_ = false;
    b = latchB_;
  } else {
    latchB_ = false;
  }
  prevKeyB_ = keyB;
  touchBPressed_ = false;

  // Saved before one-button play rewrites a. If prevA_ took the rewritten value, the next read
  // would see a new press, restart the timer and fall back to A.
  const bool heldA = a;
  if (CookSettings::oneButton()) {
    if (heldA && !prevA_) aPressedAt_ = now;
    if (heldA && now - aPressedAt_ > kOneButtonMs) {
      a = false;
      b = true;
    }
  }
  prevA_ = heldA;

  if (CookSettings::autoAim() && sim != nullptr && dx == 0 && dy == 0 && (a || b)) {
    std::tie(dx, dy) = aim(*sim, chef);
  }

  int buttons = (a ? 1 : 0) + (b ? 2 : 0);
  if (key(CookAction::dash) == 1 || touchDash_) buttons += 8;
  if (key(CookAction::throwIt) == 1 || touchThrow_) buttons += 16;

  int emote = 0;
  if (held_.contains(keys::k3)) {
    emote = 3;
  } else if (held_.contains(keys::k2)) {
    emote = 2;
  } else if (held_.contains(keys::k1)) {
    emote = 1;
  } else if (now < emoteUntil_) {
    emote = emote_;
  }
  // Wraps any number into 0..3 (5 gives 1, -1 gives 3), so the emote fits the two bits above
  // throw.
  buttons += 32 * (((emote % 4) + 4) % 4);
  return CookInput{dx, dy, buttons};
}

std::pair<int, int> CookControls::aim(const CookSim& sim, int chef) noexcept {
  if (chef != 0 && chef != 1) return {0, 0};
  const CookChef& c = sim.chefs[chef];
  if (c.busy || sim.targetCell(chef) >= 0) return {0, 0};
  const CookLevel& level = sim.level();
  const int cx = c.x >> 8, cy = c.y >> 8;
  static constexpr int kDirs[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  double best = std::numeric_limits<double>::infinity();
  std::pair<int, int> kept{0, 0};
  for (const auto& dir : kDirs) {
    const int nx = cx + dir[0], ny = cy + dir[1];
    if (nx < 0 || ny < 0 || nx >= level.width || ny >= level.height) continue;
    const int kind = sim.tileAt(nx + ny * level.width);
    if (kind == kFloor || kind == kWall) continue;
    // Positions are in 1/256 cells. With y centred, a chef at x = 14.75 scores 0.75 for the right
    // cell and 1.25 for the left. Equal scores keep the earlier entry of kDirs, so up comes first
    // from the exact middle.
    const double d = std::abs(nx + 0.5 - c.x / 256.0) + std::abs(ny + 0.5 - c.y / 256.0);
    if (d < best) {
      best = d;
      kept = {kAimNudge * dir[0], kAimNudge * dir[1]};
    }
  }
  return kept;
}

}  // namespace qv::games::cook

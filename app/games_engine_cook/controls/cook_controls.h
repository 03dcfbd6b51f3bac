#pragma once
// One player's keyboard, mouse and touch, turned into one kitchen input per
// tick. The page feeds it the pointer events of its play area and the touch
// buttons' states; the keyboard layer keeps the held keys it reads. Also
// the control aids of the settings: tap for B, one-button play, mouse walk
// and auto-aim, and the emotes.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "games_engine_cook/controls/cook_keys.h"
#include "games_engine_cook/sim/cook_sim.h"

namespace qv::base {
class Clock;
}

namespace qv::games::cook {

// A pointer event in play-area pixels.
struct CookPointer {
  enum Button { primary = 1, secondary = 2 };
  int id = 0;
  bool touch = false;
  int buttons = 0;  // Button bits, for a mouse
  double x = 0;
  double y = 0;
};

class CookControls {
 public:
  static constexpr double kStickMax = 56;
  static constexpr double kStickDead = 6.72;
  static constexpr double kMouseDead = 14;
  static constexpr std::int64_t kOneButtonMs = 250;
  static constexpr std::int64_t kEmoteMs = 220;
  static constexpr int kAimNudge = 15;

  CookControls(const base::Clock& clock, const HeldKeys& held);

  // True when this is the first touch seen (the page then shows the touch
  // buttons). `width` is the play area's.
  bool down(const CookPointer& pointer, double width);
  void move(const CookPointer& pointer);
  // A lifted or cancelled pointer.
  void up(const CookPointer& pointer);
  // Once per tick: the input of chef `chef`; without a kitchen no auto-aim.
  CookInput read(int chef, const CookSim* sim);
  void emote(int n);

  void setTouchA(bool held) noexcept { touchA_ = held; }
  void setTouchB(bool held) noexcept;
  void setTouchDash(bool held) noexcept { touchDash_ = held; }
  void setTouchThrow(bool held) noexcept { touchThrow_ = held; }
  bool touchB() const noexcept { return touchB_; }
  bool touchSeen() const noexcept { return touchSeen_; }
  bool mouseA() const noexcept { return mouseA_; }
  bool stickActive() const noexcept { return stickPointer_.has_value(); }
  std::pair<double, double> stick() const noexcept { return {stickX_, stickY_}; }
  // Where the painter drew each chef, for mouse walking.
  void setChefScreen(int chef, double x, double y) noexcept;

  // The nudge toward the nearest station beside a standing chef that faces
  // none: 15 in that direction, else (0, 0).
  static std::pair<int, int> aim(const CookSim& sim, int chef) noexcept;

 private:
  std::int64_t nowMs() const noexcept;

  const base::Clock& clock_;
  const HeldKeys& held_;
  std::int64_t startMs_;
  bool touchSeen_ = false;
  std::optional<int> stickPointer_;
  std::optional<int> mousePointer_;
  std::optional<int> rightPointer_;
  double stickOriginX_ = 0, stickOriginY_ = 0;
  double stickX_ = 0, stickY_ = 0;
  double mouseX_ = 0, mouseY_ = 0;
  bool touchA_ = false;
  bool touchB_ = false;
  bool touchBPressed_ = false;
  bool touchDash_ = false;
  bool touchThrow_ = false;
  bool mouseA_ = false;
  int emote_ = 0;
  std::int64_t emoteUntil_ = 0;
  std::array<std::optional<std::pair<double, double>>, 2> chefScreen_;
  bool latchB_ = false;
  bool prevKeyB_ = false;
  bool prevA_ = false;
  std::int64_t aPressedAt_ = 0;
};

}  // namespace qv::games::cook

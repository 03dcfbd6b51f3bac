#pragma once
// The player's cook options and key bindings. Nothing is kept here: every
// read goes to the personal-bests table (keys "cook:set:<name>" and
// "cook:key:<action>:<slot>"), so a change holds at the next read anywhere,
// and every write goes through GameBests::set.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "games_engine_cook/controls/cook_keys.h"

namespace qv::games::cook {

enum class CookAction { up, down, left, right, a, b, dash, throwIt };
inline constexpr int kCookActionCount = 8;
inline constexpr std::array<CookAction, kCookActionCount> kCookActions = {
    CookAction::up, CookAction::down, CookAction::left, CookAction::right,
    CookAction::a,  CookAction::b,    CookAction::dash, CookAction::throwIt};

// "up", ..., "throwIt": the action's part of its key names.
std::string_view actionName(CookAction action) noexcept;
// "Move up", ..., "Throw".
std::string_view actionLabel(CookAction action) noexcept;

// One switch of the settings screen, in screen order.
struct CookOption {
  std::string_view section;
  std::string_view title;
  std::string_view subtitle;
  std::string_view name;
};
const std::array<CookOption, 11>& cookOptions();

class CookSettings {
 public:
  CookSettings() = delete;

  static std::int64_t get(std::string_view name);  // 0 when absent
  static bool on(std::string_view name);           // exactly 1
  static void set(std::string_view name, std::int64_t value);
  // Stores 0 when on, else 1 (a stored 2 counts as off and becomes 1).
  static void flip(std::string_view name);

  static bool reduceMotion() { return on("reduce"); }
  static bool highContrast() { return on("contrast"); }
  static bool muted() { return on("mute"); }
  static bool tapForB() { return on("tapb"); }
  static bool autoAim() { return on("aim"); }
  static bool mouseWalk() { return on("mouse"); }
  static bool bigHighlight() { return on("bighl"); }
  static bool nextOrderPreview() { return on("preview"); }
  static bool burnGrace() { return on("grace"); }
  static bool slowAccel() { return on("slow"); }
  static bool oneButton() { return on("one"); }
  static void toggleReduceMotion() { flip("reduce"); }
  static void toggleHighContrast() { flip("contrast"); }
  static void toggleMuted() { flip("mute"); }
  static void toggleTapForB() { flip("tapb"); }
  static void toggleAutoAim() { flip("aim"); }
  static void toggleMouseWalk() { flip("mouse"); }
  static void toggleBigHighlight() { flip("bighl"); }
  static void toggleNextOrderPreview() { flip("preview"); }
  static void toggleBurnGrace() { flip("grace"); }
  static void toggleSlowAccel() { flip("slow"); }
  static void toggleOneButton() { flip("one"); }
  // Touch layout: 0 both sides, 1 left, 2 right; both ways clamped.
  static int oneHand();
  static void setOneHand(int value);

  // "cook:key:" + action name + ":" + slot.
  static std::string keyName(CookAction action, int slot);
  static std::optional<LogicalKey> defaultKey(CookAction action, int slot) noexcept;
  // The stored key when above 0, else the default (which may be none).
  static std::optional<LogicalKey> keyOf(CookAction action, int slot);
  // Escape, Tab and the main-row digits 1, 2 and 3.
  static bool reserved(LogicalKey key) noexcept;
  // Whether a key of the action is held. Right Shift stands in for a
  // Left Shift binding only while no slot is bound to Right Shift, so one
  // key never drives two actions.
  static bool pressed(CookAction action, const HeldKeys& held);
  // None when stored; else the refusal, and nothing is stored.
  static std::optional<std::string> bind(CookAction action, int slot, LogicalKey key);
  // Every slot back to its default (0 under all sixteen keys).
  static void resetKeys();
};

}  // namespace qv::games::cook

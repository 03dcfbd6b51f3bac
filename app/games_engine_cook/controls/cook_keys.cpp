/*
 * Folds raw keysyms into the ids that bindings use, and turns an id into display text, by a table
 * first and by key ranges after it. Neither function keeps any state.
 */
#include "games_engine_cook/controls/cook_keys.h"

#include <string_view>
#include <utility>

namespace qv::games::cook::keys {

LogicalKey fromKeysym(std::uint32_t keysym) noexcept {
  if (keysym >= 'A' && keysym <= 'Z') return keysym + ('a' - 'A');
  // Latin-1 capitals (0xc0..0xde, without the multiplication sign).
  if (keysym >= 0xc0 && keysym <= 0xde && keysym != 0xd7) return keysym + 0x20;
  if (keysym == kLeftTab) return kTab;
  return keysym;
}

std::string label(LogicalKey key) {
  static constexpr std::pair<LogicalKey, std::string_view> kNamed[] = {
      {kSpace, "Space"},
      {kTab, "Tab"},
      {kReturn, "Enter"},
      {kEscape, "Escape"},
      {0xff08, "Backspace"},
      {0xffff, "Delete"},
      {0xff63, "Insert"},
      {0xff50, "Home"},
      {0xff57, "End"},
      {0xff55, "Page Up"},
      {0xff56, "Page Down"},
      {kLeft, "Arrow Left"},
      {kUp, "Arrow Up"},
      {kRight, "Arrow Right"},
      {kDown, "Arrow Down"},
      {kShiftL, "Left Shift"},
      {kShiftR, "Right Shift"},
      {0xffe3, "Left Ctrl"},
      {0xffe4, "Right Ctrl"},
      {0xffe9, "Left Alt"},
      {0xffea, "Right Alt"},
      {0xffe7, "Left Meta"},
      {0xffe8, "Right Meta"},
      {0xffeb, "Left Super"},
      {0xffec, "Right Super"},
      {0xfe03, "Alt Gr"},
      {0xffe5, "Caps Lock"},
      {0xff7f, "Num Lock"},
      {0xff14, "Scroll Lock"},
      {0xff13, "Pause"},
      {0xff61, "Print Screen"},
      {0xff67, "Menu"},
      {0xff8d, "Numpad Enter"},
      {0xffaa, "Numpad Multiply"},
      {0xffab, "Numpad Add"},
      {0xffad, "Numpad Subtract"},
      {0xffae, "Numpad Decimal"},
      {0xffaf, "Numpad Divide"},
  };
  for (const auto& [k, name] : kNamed) {
    if (k == key) return std::string(name);
  }
  // Both ranges run in sequence: 0xffb4 gives "Numpad 4", 0xffbe gives "F1" and 0xffd5 gives
  // "F24".
  if (key >= 0xffb0 && key <= 0xffb9) return "Numpad " + std::to_string(key - 0xffb0);
  if (key >= 0xffbe && key <= 0xffd5) return "F" + std::to_string(key - 0xffbe + 1);
  // Printable ASCII without the space, which the table names. Ids hold letters in lower case but
  // labels show capitals, so 0x77 gives "W".
  if (key > 0x20 && key < 0x7f) {
    char c = static_cast<char>(key);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(1, c);
  }
  // Reached by folded Latin-1 letters such as 0xe9, and by ids with kToolkitKey or kKeypad set,
  // which lie above every range tested here.
  return {};
}

}  // namespace qv::games::cook::keys

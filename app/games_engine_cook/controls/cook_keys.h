#pragma once
// Logical keys of the cook controls. A key is its X keysym as the keyboard
// layer reports it (letters in lower case, so Shift does not change the
// key); a key the platform gives no keysym for is its toolkit key code with
// kToolkitKey set, and kKeypad for keys of the number pad. The ids are
// stored in the key bindings, so they must not change.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::games::cook {

using LogicalKey = std::uint64_t;

namespace keys {

inline constexpr LogicalKey kToolkitKey = 1ull << 32;
inline constexpr LogicalKey kKeypad = 1ull << 33;

inline constexpr LogicalKey kSpace = 0x20;
inline constexpr LogicalKey k1 = 0x31;
inline constexpr LogicalKey k2 = 0x32;
inline constexpr LogicalKey k3 = 0x33;
inline constexpr LogicalKey kA = 0x61;
inline constexpr LogicalKey kD = 0x64;
inline constexpr LogicalKey kE = 0x65;
inline constexpr LogicalKey kF = 0x66;
inline constexpr LogicalKey kQ = 0x71;
inline constexpr LogicalKey kR = 0x72;
inline constexpr LogicalKey kS = 0x73;
inline constexpr LogicalKey kW = 0x77;
inline constexpr LogicalKey kTab = 0xff09;
inline constexpr LogicalKey kLeftTab = 0xfe20;  // Shift+Tab
inline constexpr LogicalKey kReturn = 0xff0d;
inline constexpr LogicalKey kEscape = 0xff1b;
inline constexpr LogicalKey kLeft = 0xff51;
inline constexpr LogicalKey kUp = 0xff52;
inline constexpr LogicalKey kRight = 0xff53;
inline constexpr LogicalKey kDown = 0xff54;
inline constexpr LogicalKey kShiftL = 0xffe1;
inline constexpr LogicalKey kShiftR = 0xffe2;

// The key a keysym stands for: upper-case letters fold to lower case and
// Shift+Tab's keysym to Tab.
LogicalKey fromKeysym(std::uint32_t keysym) noexcept;

// Our label of a key ("W", "Arrow Up", "Left Shift", "Numpad 4"); empty
// when the table has none (the keyboard layer then asks the toolkit).
std::string label(LogicalKey key);

}  // namespace keys

// The keys held at this moment, as the keyboard layer reports them. Small
// and fixed: more than kMax held keys keep the first kMax.
class HeldKeys {
 public:
  static constexpr std::size_t kMax = 16;

  bool contains(LogicalKey key) const noexcept {
    return std::find(keys_.begin(), keys_.begin() + count_, key) != keys_.begin() + count_;
  }
  void press(LogicalKey key) noexcept {
    if (contains(key) || count_ == kMax) return;
    keys_[count_++] = key;
  }
  void release(LogicalKey key) noexcept {
    auto* end = keys_.begin() + count_;
    auto* at = std::find(keys_.begin(), end, key);
    if (at == end) return;
    std::copy(at + 1, end, at);
    --count_;
  }
  void clear() noexcept { count_ = 0; }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

 private:
  std::array<LogicalKey, kMax> keys_{};
  std::size_t count_ = 0;
};

}  // namespace qv::games::cook

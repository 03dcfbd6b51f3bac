// Names of the toy engine's enumerations. Every enumeration prints as its
// type name, a point and the value name ("ToyFeatureKind.vibrate") and
// travels in JSON by its value name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::toys {

// Specialised next to each enumeration: `type` is the type's name and
// `names` the value names in declaration order.
template <class E>
struct EnumInfo;

template <class E>
constexpr std::string_view nameOf(E value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < EnumInfo<E>::names.size() ? EnumInfo<E>::names[i] : std::string_view("?");
}

template <class E>
std::string toString(E value) {
  std::string text(EnumInfo<E>::type);
  text += '.';
  text += nameOf(value);
  return text;
}

// The value whose name equals the text exactly, or none.
template <class E>
constexpr std::optional<E> tryParse(std::string_view text) noexcept {
  for (std::size_t i = 0; i < EnumInfo<E>::names.size(); ++i) {
    if (EnumInfo<E>::names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace qv::toys

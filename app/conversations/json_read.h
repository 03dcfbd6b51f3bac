// Reading the compact forms: typed member access that never throws.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace qv::conv::detail {

// Reads typed values out of JSON, giving an empty optional or a null pointer where a value is
// missing or has the wrong type. The member readers look the key up through one helper and then
// check the type. Unsigned numbers are tested first because is_number_integer holds for them too,
// and 9223372036854775808, one above the signed maximum, must give none instead of wrapping to a
// negative number.
template <class Json>
std::optional<std::int64_t> intOf(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  return std::nullopt;
}

// The result points into object and is valid only while that lives unchanged. A value that is no
// object finds nothing and gives null.
template <class Json>
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <class Json>
std::optional<std::int64_t> intMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? intOf(*v) : std::nullopt;
}

template <class Json>
std::optional<std::string> stringMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->template get<std::string>();
}

// Absent or null: none; an integer: its value; anything else: unreadable.
template <class Json>
bool optionalIntMember(const Json& object, const char* key, std::optional<std::int64_t>& out) {
  const Json* v = member(object, key);
  // Cleared before the early return, so an absent or null member leaves no earlier value in out.
  out.reset();
  if (!v || v->is_null()) return true;
  out = intOf(*v);
  return out.has_value();
}

}  // namespace qv::conv::detail

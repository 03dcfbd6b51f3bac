#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/export.h"

namespace qv::engine {

class EncodableValue;

// Map keys are ordered by this (first by alternative, then by value; NaN
// after every number). std::less cannot be used: in C++20 `a < b` on a
// class derived from std::variant also considers the variant's
// constrained operator<=>, whose constraint recurses through the list and
// map alternatives and does not compile. Order values with this or
// compareEncodable(), never with `<`.
struct QV_ENGINE_EXPORT EncodableValueLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableValueLess>;

// The values that travel over channels. The alternatives' order is fixed:
// it defines the ordering of map keys (first by alternative, then by value).
using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<float>,
                 std::vector<double>, EncodableList, EncodableMap>;

class QV_ENGINE_EXPORT EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // A string literal is text, never bool.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  // Either integer alternative as int64; throws std::bad_variant_access otherwise.
  int64_t longValue() const;

  // Pointers to the alternative, or null.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(static_cast<const EncodableVariant*>(this));
  }

  // Equal alternative and equal value (int32 5 and int64 5 differ).
  friend QV_ENGINE_EXPORT bool operator==(const EncodableValue& a, const EncodableValue& b);
};

// <0, 0 or >0, in the order EncodableValueLess uses.
QV_ENGINE_EXPORT int compareEncodable(const EncodableValue& a, const EncodableValue& b);

// Convenience for map look-ups by text key; null when absent.
QV_ENGINE_EXPORT const EncodableValue* findKey(const EncodableMap& map, const std::string& key);

}  // namespace qv::engine

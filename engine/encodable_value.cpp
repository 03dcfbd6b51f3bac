/*
 * Gives channel values one three-way ordering, on which map keys, equality and key look-ups all
 * rest. compareValues settles differing alternatives by their index and otherwise compares
 * contents, recursing through lists and maps. Equality and the map order share it, so two values
 * are equal exactly when neither sorts before the other.
 */
#include "engine/encodable_value.h"

#include <cmath>

namespace qv::engine {
namespace {

template <typename T>
int compareScalar(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A total order for doubles so that NaN keys cannot break a map: NaN sorts
// after every number and equals itself.
template <typename F>
int compareFloat(F a, F b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // NaN is neither less nor greater than a number, so compareScalar would call it equal to all of
  // them. Here NaN against 1.0 gives 1, 1.0 against NaN gives -1, and two NaNs give 0.
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return compareScalar(a, b);
}

int compareValues(const EncodableValue& a, const EncodableValue& b);

template <typename Seq, typename Cmp>
int compareSequences(const Seq& a, const Seq& b, Cmp cmp) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = cmp(a[i], b[i])) return c;
  }
  // Reached when the common prefix is equal, so the shorter sorts first: {1, 2} against {1, 2, 0}
  // gives -1.
  return compareScalar(a.size(), b.size());
}

int compareMaps(const EncodableMap& a, const EncodableMap& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // Both maps iterate in key order, so the first differing pair decides, its key before its
    // value.
    if (int c = compareValues(ia->first, ib->first)) return c;
    if (int c = compareValues(ia->second, ib->second)) return c;
  }
  return compareScalar(a.size(), b.size());
}

int compareValues(const EncodableValue& a, const EncodableValue& b) {
  // An int32 9 sorts before an int64 1. Past this line both hold the same alternative, which the
  // std::get calls below need.
  if (a.index() != b.index()) return compareScalar(a.index(), b.index());
  const auto& va = static_cast<const EncodableVariant&>(a);
  const auto& vb = static_cast<const EncodableVariant&>(b);
  // The case numbers are positions in EncodableVariant; a change to its alternatives must be
  // matched here.
  switch (a.index()) {
    case 0:
      return 0;
    case 1:
      return compareScalar(std::get<bool>(va), std::get<bool>(vb));
    case 2:
      return compareScalar(std::get<int32_t>(va), std::get<int32_t>(vb));
    case 3:
      return compareScalar(std::get<int64_t>(va), std::get<int64_t>(vb));
    case 4:
      return compareFloat(std::get<double>(va), std::get<double>(vb));
    case 5: {
      int c = std::get<std::string>(va).compare(std::get<std::string>(vb));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 6:
      return compareSequences(std::get<std::vector<uint8_t>>(va),
                              std::get<std::vector<uint8_t>>(vb), compareScalar<uint8_t>);
    case 7:
      return compareSequences(std::get<std::vector<int32_t>>(va),
                              std::get<std::vector<int32_t>>(vb), compareScalar<int32_t>);
    case 8:
      return compareSequences(std::get<std::vector<int64_t>>(va),
                              std::get<std::vector<int64_t>>(vb), compareScalar<int64_t>);
    case 9:
      return compareSequences(std::get<std::vector<float>>(va), std::get<std::vector<float>>(vb),
                              compareFloat<float>);
    case 10:
      return compareSequences(std::get<std::vector<double>>(va), std::get<std::vector<double>>(vb),
                              compareFloat<double>);
    case 11:
      return compareSequences(std::get<EncodableList>(va), std::get<EncodableList>(vb),
                              compareValues);
    case 12:
      return compareMaps(std::get<EncodableMap>(va), std::get<EncodableMap>(vb));
  }
  return 0;
}

}  // namespace

int64_t EncodableValue::longValue() const {
  if (const auto* small = get<int32_t>()) return *small;
  return std::get<int64_t>(static_cast<const EncodableVariant&>(*this));
}

bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  return compareValues(a, b) < 0;
}

int compareEncodable(const EncodableValue& a, const EncodableValue& b) {
  return compareValues(a, b);
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return compareValues(a, b) == 0;
}

const EncodableValue* findKey(const EncodableMap& map, const std::string& key) {
  // Only a std::string key can match. An entry holding a null value still gives a non-null
  // pointer, which points into the map and lasts as long as the entry.
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace qv::engine

#pragma once
// Little-endian fields of native records at fixed offsets.
#include <cstdint>
#include <cstring>

namespace qv::lean::record {

template <class T>
inline void put(uint8_t* record, size_t offset, T value) {
  std::memcpy(record + offset, &value,
              sizeof value);  // the records are little-endian, as is x86-64
}

template <class T>
inline T get(const uint8_t* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

inline void putPointer(uint8_t* record, size_t offset, const void* p) {
  std::memcpy(record + offset, &p, sizeof p);
}

}  // namespace qv::lean::record

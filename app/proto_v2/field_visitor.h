// A run-time view of a message's fields, in declaration order, for code that
// handles every message alike (the protocol tool, tests, fuzzers). The
// compiled read and write paths do not go through it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "proto_v2/bytes.h"
#include "proto_v2/proto_str.h"

namespace qv::proto {

struct EnumValue {
  std::string_view name;
  uint8_t wire;
};

struct EnumInfo {
  std::string_view name;
  std::span<const EnumValue> values;

  const EnumValue* find(uint8_t wire) const noexcept {
    for (const auto& v : values) {
      if (v.wire == wire) return &v;
    }
    return nullptr;
  }
  const EnumValue* find(std::string_view valueName) const noexcept {
    for (const auto& v : values) {
      if (v.name == valueName) return &v;
    }
    return nullptr;
  }
};

enum class FieldType : uint8_t {
  u8,
  u16,
  u32,
  u64,
  i8,
  f32,
  f64,
  boolean,
  varint,
  str,
  blob,
  fixed,
  rest,
  enumeration,
  list,
  body,
};

struct FieldInfo {
  std::string_view name;  // the list's name for its elements
  FieldType type;
  uint64_t cap = 0;  // strings, blobs and lists: the cap; fixed: its size
  const EnumInfo* enumInfo = nullptr;
};

// Every callback may change the value it is given; readers of a message
// leave it alone.
class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;
  // u8, u16, u32, u64, varint, and an enumeration's wire number.
  virtual void unsignedField(const FieldInfo& f, uint64_t& v) = 0;
  virtual void signedField(const FieldInfo& f, int64_t& v) = 0;
  virtual void floatField(const FieldInfo& f, double& v) = 0;
  virtual void boolField(const FieldInfo& f, bool& v) = 0;
  virtual void strField(const FieldInfo& f, ProtoStr& v) = 0;
  // blob, fixed and rest.
  virtual void bytesField(const FieldInfo& f, Bytes& v) = 0;
  // Before an optional field; returns whether it is present from now on. The
  // field itself is visited next when it is.
  virtual bool optionalField(const FieldInfo& f, bool present) = 0;
  // Returns the element count from now on; the elements follow, then endList.
  virtual size_t beginList(const FieldInfo& f, size_t count) = 0;
  virtual void endList() = 0;
  virtual void beginBody(const FieldInfo& f) = 0;
  virtual void endBody() = 0;
};

}  // namespace qv::proto

/*
 * Generates the readers, writers and name lookups for the enumerations listed in enums.h. One
 * macro expands each list three ways, into a name table, switch labels and functions, so the list
 * stays the one place to edit.
 */
#include "proto_v2/enums.h"

#include "proto_v2/reader.h"
#include "proto_v2/writer.h"

namespace qv::proto {

namespace {
// Drops one trailing underscore: "delete_" becomes "delete", while "replay" is unchanged.
constexpr std::string_view valueNameOf(std::string_view ident) {
  return ident.ends_with('_') ? ident.substr(0, ident.size() - 1) : ident;
}
}  // namespace

#define QV_PROTO_ENUM_ENTRY_(ident, wire) EnumValue{valueNameOf(#ident), wire},
#define QV_PROTO_ENUM_CASE_(ident, wire) case wire:
// The reader accepts only listed bytes: for ResumeMode, 2 gives soft and 3 goes to failBadEnum,
// which must not return because no return statement follows it. The writer does not check its
// value. For an unlisted value, valueName is empty and toString ends at the dot.
#define QV_PROTO_ENUM_DEFINE_(Name, LIST)                               \
  namespace {                                                           \
  constexpr EnumValue k##Name##Values[] = {LIST(QV_PROTO_ENUM_ENTRY_)}; \
  constexpr EnumInfo k##Name##Info{#Name, k##Name##Values};             \
  }                                                                     \
  Name read##Name(Reader& r) {                                          \
    const uint8_t b = r.u8();                                           \
    switch (b) {                                                        \
      LIST(QV_PROTO_ENUM_CASE_)                                         \
      return static_cast<Name>(b);                                      \
      default:                                                          \
        detail::failBadEnum(#Name, b);                                  \
    }                                                                   \
  }                                                                     \
  void write##Name(Writer& w, Name v) {                                 \
    w.u8(static_cast<uint8_t>(v));                                      \
  }                                                                     \
  std::string_view valueName(Name v) noexcept {                         \
    const EnumValue* e = k##Name##Info.find(static_cast<uint8_t>(v));   \
    return e ? e->name : std::string_view{};                            \
  }                                                                     \
  std::string toString(Name v) {                                        \
    return #Name "." + std::string(valueName(v));                       \
  }                                                                     \
  const EnumInfo& EnumTraits<Name>::info() noexcept {                   \
    return k##Name##Info;                                               \
  }

QV_PROTO_ENUMS(QV_PROTO_ENUM_DEFINE_)

uint8_t readClientKind(Reader& r) {
  // No switch here, so values without a name pass through unchanged.
  return r.u8();
}
uint16_t readErrorCode(Reader& r) {
  // Takes two bytes, unlike the enumerations.
  return r.u16();
}

}  // namespace qv::proto

// Declaring messages and body types.
//
// A message is declared once, as a list of (name, wire type) pairs:
//
//   #define QV_SYS_ACK(F) F(channel, u8) F(seq, u32)
//   QV_PROTO_MESSAGE(SysAck, SysMessage, QV_SYS_ACK)
//
// and its family's source file defines it with its metadata through
// QV_PROTO_DEFINE_FAMILY. From the one list come the members, `read`,
// `write`, `bodyLength`, the run-time field view and equality, so the three
// cannot disagree.
//
// Wire types, as the field tables write them:
//   u8 u16 u32 u64 i8 f32 f64 bool varint
//   str<N> (str<> uncapped)   blob<N>   fixed<N>   rest
//   list<N, T>                opt<T>
//   an enumeration's name     a body type's name
// Optional fields own the presence bits in declaration order (the first
// `opt` is bit 0). A trailing underscore on a name keeps a C++ keyword out of
// the way ("friend_" is the field "friend").
//
// The templates here are instantiated only by the definition macros, one
// family source file at a time; headers that merely declare messages stay
// cheap to include.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto_v2/any_message.h"
#include "proto_v2/enums.h"
#include "proto_v2/field_visitor.h"
#include "proto_v2/list.h"
#include "proto_v2/message.h"
#include "proto_v2/reader.h"
#include "proto_v2/registry.h"
#include "proto_v2/writer.h"

namespace qv::proto {

namespace wire {

// A type that no specialisation matches is its own descriptor, so u8 or str<8> pass straight
// through. The specialisations below send bool to `boolean`, an enumeration E to `enumeration<E>`
// and a body type T to `body<T>`.
template <class T>
struct DescOfT {
  using type = T;
};
// The descriptor of a declared wire type: enumerations and body types are
// written by their own names.
template <class T>
using DescOf = typename DescOfT<T>::type;
// The C++ type of the member a field gets: ProtoStr for str<8>, std::optional<uint16_t> for
// opt<u16>.
template <class T>
using ValueOf = typename DescOf<T>::Value;

// `name` is at once the struct, the FieldType enumerator and the Reader and Writer method, so all
// of them must be spelled alike. visit hands the visitor a widened copy and stores the result
// back; the cast keeps the low bits, so a visitor that edits values has to stay within CType's
// range.
#define QV_WIRE_UNSIGNED_(name, CType, width)                                  \
  struct name {                                                                \
    using Value = CType;                                                       \
    static constexpr bool kViews = false;                                      \
    static FieldInfo info(std::string_view n) { return {n, FieldType::name}; } \
    static void read(Reader& r, Value& v) { v = r.name(); }                    \
    static void write(Writer& w, const Value& v) { w.name(v); }                \
    static size_t length(const Value&) { return width; }                       \
    static void visit(FieldVisitor& fv, std::string_view n, Value& v) {        \
      uint64_t x = v;                                                          \
      fv.unsignedField(info(n), x);                                            \
      v = static_cast<Value>(x);                                               \
    }                                                                          \
  };
QV_WIRE_UNSIGNED_(u8, uint8_t, 1)
QV_WIRE_UNSIGNED_(u16, uint16_t, 2)
QV_WIRE_UNSIGNED_(u32, uint32_t, 4)
QV_WIRE_UNSIGNED_(u64, uint64_t, 8)
#undef QV_WIRE_UNSIGNED_

struct varint {
  using Value = uint64_t;
  static constexpr bool kViews = false;
  static FieldInfo info(std::string_view n) { return {n, FieldType::varint}; }
  static void read(Reader& r, Value& v) { v = r.varint(); }
  static void write(Writer& w, const Value& v) { w.varint(v); }
  // The size depends on the value: 300 takes two bytes, where the other integer types have a
  // constant width.
  static size_t length(const Value& v) { return varintLen(v); }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) {
    // The member is already a uint64_t, so the visitor works on it directly, without the copy that
    // narrower types need.
    fv.unsignedField(info(n), v);
  }
};

struct i8 {
  using Value = int8_t;
  static constexpr bool kViews = false;
  static FieldInfo info(std::string_view n) { return {n, FieldType::i8}; }
  static void read(Reader& r, Value& v) { v = r.i8(); }
  static void write(Writer& w, const Value& v) { w.i8(v); }
  static size_t length(const Value&) { return 1; }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) {
    // Widened with its sign, so -2 reaches the visitor as -2 and not as 254.
    int64_t x = v;
    fv.signedField(info(n), x);
    v = static_cast<Value>(x);
  }
};

// Same scheme as the unsigned types, with double as the common type for visitors. Every finite
// float fits a double exactly, so a value the visitor leaves alone is unchanged after the cast
// back.
#define QV_WIRE_FLOAT_(name, CType, width)                                     \
  struct name {                                                                \
    using Value = CType;                                                       \
    static constexpr bool kViews = false;                                      \
    static FieldInfo info(std::string_view n) { return {n, FieldType::name}; } \
    static void read(Reader& r, Value& v) { v = r.name(); }                    \
    static void write(Writer& w, const Value& v) { w.name(v); }                \
    static size_t length(const Value&) { return width; }                       \
    static void visit(FieldVisitor& fv, std::string_view n, Value& v) {        \
      double x = v;                                                            \
      fv.floatField(info(n), x);                                               \
      v = static_cast<Value>(x);                                               \
    }                                                                          \
  };
QV_WIRE_FLOAT_(f32, float, 4)
QV_WIRE_FLOAT_(f64, double, 8)
#undef QV_WIRE_FLOAT_

struct boolean {
  using Value = bool;
  static constexpr bool kViews = false;
  static FieldInfo info(std::string_view n) { return {n, FieldType::boolean}; }
  static void read(Reader& r, Value& v) { v = r.boolean(); }
  static void write(Writer& w, const Value& v) { w.boolean(v); }
  static size_t length(const Value&) { return 1; }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) { fv.boolField(info(n), v); }
};
// `bool` is a keyword and cannot name a descriptor struct, so a field list's `bool` is sent to
// `boolean` here.
template <>
struct DescOfT<bool> {
  using type = boolean;
};

template <uint64_t Cap = kNoCap>
struct str {
  using Value = ProtoStr;
  // Marks values that can point into the received bytes. The flag passes up through list, opt and
  // body to the message's kHasViews, which decides whether readMessageOf must keep the bytes
  // alive.
  static constexpr bool kViews = true;
  static FieldInfo info(std::string_view n) { return {n, FieldType::str, Cap}; }
  // Goes through ReaderAccess and not the public r.str, so that inside a BorrowScope the view
  // borrows from the block the message holds instead of taking a count.
  static void read(Reader& r, Value& v) { detail::ReaderAccess::strInto(r, v, Cap); }
  static void write(Writer& w, const Value& v) { w.str(v, Cap); }
  // Length prefix plus contents: "ab" takes three bytes, `02 61 62`. The cap plays no part in the
  // length; write checks it.
  static size_t length(const Value& v) { return blobLen(v.size()); }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) { fv.strField(info(n), v); }
};

template <uint64_t Cap>
struct blob {
  using Value = Bytes;
  static constexpr bool kViews = true;
  static FieldInfo info(std::string_view n) { return {n, FieldType::blob, Cap}; }
  // The length prefix is read and held against Cap before any content is taken.
  static void read(Reader& r, Value& v) { detail::ReaderAccess::takeInto(r, v, r.varintCap(Cap)); }
  static void write(Writer& w, const Value& v) { w.blob(v, Cap); }
  static size_t length(const Value& v) { return blobLen(v.size()); }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) { fv.bytesField(info(n), v); }
};

// N bytes with no length prefix, so both sides must know N. A new message starts with an empty
// value here, and length answers N whatever the value holds; the field has to be set to exactly N
// bytes before write, which rejects one byte for fixed<2>.
template <uint64_t N>
struct fixed {
  using Value = Bytes;
  static constexpr bool kViews = true;
  static FieldInfo info(std::string_view n) { return {n, FieldType::fixed, N}; }
  static void read(Reader& r, Value& v) { detail::ReaderAccess::takeInto(r, v, N); }
  static void write(Writer& w, const Value& v) { w.fixed(v, N); }
  static size_t length(const Value&) { return N; }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) { fv.bytesField(info(n), v); }
};

// Everything up to the end of the body, without a length. It therefore has to be the last field:
// whatever followed would find no bytes left. The same holds for a nested body, where it would
// also swallow the outer message's later fields. Empty is valid and takes no bytes.
struct rest {
  using Value = Bytes;
  static constexpr bool kViews = true;
  static FieldInfo info(std::string_view n) { return {n, FieldType::rest}; }
  static void read(Reader& r, Value& v) { detail::ReaderAccess::takeInto(r, v, r.remaining()); }
  static void write(Writer& w, const Value& v) { w.put(v.span()); }
  static size_t length(const Value& v) { return v.size(); }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) { fv.bytesField(info(n), v); }
};

template <class E>
struct enumeration {
  using Value = E;
  static constexpr bool kViews = false;
  static FieldInfo info(std::string_view n) {
    return {n, FieldType::enumeration, 0, &EnumTraits<E>::info()};
  }
  static void read(Reader& r, Value& v) { v = EnumTraits<E>::read(r); }
  static void write(Writer& w, const Value& v) { EnumTraits<E>::write(w, v); }
  static size_t length(const Value&) { return 1; }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) {
    uint64_t x = static_cast<uint8_t>(v);
    const FieldInfo fi = info(n);
    fv.unsignedField(fi, x);
    // The range test must come before the lookup, because the cast would turn 258 into 2 and let
    // it pass as a listed value. The lookup also covers a value the visitor did not touch: a new
    // message has 0 in the field, which passes only if the enumeration lists 0.
    if (x > 0xFF || fi.enumInfo->find(static_cast<uint8_t>(x)) == nullptr) {
      detail::failBadEnum(fi.enumInfo->name, static_cast<uint8_t>(x));
    }
    v = static_cast<E>(x);
  }
};
template <class T>
requires std::is_enum_v<T>
struct DescOfT<T> {
  using type = enumeration<T>;
};

template <class T>
struct body {
  using Value = T;
  static constexpr bool kViews = T::kHasViews;
  static FieldInfo info(std::string_view n) { return {n, FieldType::body}; }
  static void read(Reader& r, Value& v) { T::readInto(r, v); }
  static void write(Writer& w, const Value& v) { v.write(w); }
  static size_t length(const Value& v) { return v.bodyLength(); }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) {
    fv.beginBody(info(n));
    v.visitFields(fv);
    fv.endBody();
  }
};
// A type without kIsBody fails the constraint quietly and falls back to the primary template.
// Since the constraint looks inside T, a body type must be fully declared before a field list that
// names it.
template <class T>
requires(T::kIsBody) struct DescOfT<T> {
  using type = body<T>;
};

template <uint64_t Cap, class T>
struct list {
  using Elem = DescOf<T>;
  static_assert(Cap < kNoCap, "every list has a cap");
  static_assert(!std::is_same_v<typename Elem::Value, bool>, "no lists of bool");
  static constexpr uint64_t kFirstStep = 16;
  using Value = List<typename Elem::Value>;
  static constexpr bool kViews = Elem::kViews;
  static FieldInfo info(std::string_view n) { return {n, FieldType::list, Cap}; }
  static void read(Reader& r, Value& v) {
    // A count above Cap fails here, before the old contents are dropped. The clear makes reading
    // replace a used list rather than append to it. For the reserve below, a count of 1000 with 5
    // bytes left gives 5, and with 400 bytes left gives 16.
    const uint64_t n = r.varintCap(Cap);
    v.clear();
    // Grows as elements arrive; the count decides at most a small first
    // step, never an allocation of its own size. Elements moved by the
    // growth stay inside the message being read.
    v.reserve(static_cast<size_t>(std::min<uint64_t>({n, kFirstStep, r.remaining()})));
    // Opened while the list is still empty and held over the whole loop, so any growth that moves
    // elements already read happens inside it.
    detail::RelocationScope growing;
    for (uint64_t i = 0; i < n; ++i) Elem::read(r, v.emplace_back());
  }
  static void write(Writer& w, const Value& v) {
    w.list(v, Cap, [](Writer& ww, const auto& e) { Elem::write(ww, e); });
  }
  static size_t length(const Value& v) {
    return lenList(v, [](const auto& e) { return Elem::length(e); });
  }
  static void visit(FieldVisitor& fv, std::string_view n, Value& v) {
    // The visitor's answer becomes the new size: a smaller one cuts the list, a larger one adds
    // default elements, which are then visited like the others. Elements are visited under the
    // list's own name. Cap goes to the visitor in info and is not applied here; write enforces it.
    v.resize(fv.beginList(info(n), v.size()));
    for (auto& e : v) Elem::visit(fv, n, e);
    fv.endList();
  }
};

// Has no read, write or length, because presence lives in the enclosing body's bitmap and the
// field visitors below unwrap Inner themselves. For that reason `opt` works only as the outermost
// type of a field: in list<3, opt<u8>> the element would have no read to call.
template <class T>
struct opt {
  using Inner = DescOf<T>;
  using Value = std::optional<typename Inner::Value>;
  static constexpr bool kViews = Inner::kViews;
};

template <class T>
inline constexpr bool kIsOptional = false;
// Matches `opt` itself and nothing that merely contains one, so a body with optional fields counts
// as a plain field of its parent.
template <class T>
inline constexpr bool kIsOptional<opt<T>> = true;
template <class T>
inline constexpr bool kHasViews = DescOf<T>::kViews;

}  // namespace wire

namespace detail {

// Drops one underscore at most: "friend_" gives "friend", "a__" gives "a_". The result points into
// the argument, here a string literal.
constexpr std::string_view wireName(std::string_view ident) {
  return ident.ends_with('_') ? ident.substr(0, ident.size() - 1) : ident;
}

// Picks out the field called `rid`. N counts the closing zero, hence 4 for three letters. The
// value type must be exactly uint32_t, so an optional or a varint of that name is passed over, and
// for other fields the call compiles to nothing.
template <class V, size_t N>
constexpr void ridInto(const char (&name)[N], const V& v, std::optional<uint32_t>& out) {
  if constexpr (std::is_same_v<V, uint32_t> && N == 4) {
    if (name[0] == 'r' && name[1] == 'i' && name[2] == 'd') out = v;
  }
}

// To be used just with visitors whose `field` takes a const V&, as the length, presence and write
// visitors do.
template <class T>
T& mut(const T& t) {
  // The field lists are written once for reading and writing; the writing
  // visitors only look.
  return const_cast<T&>(t);
}

// Fields arrive in declaration order, which is also the wire order. `k` moves on at each `opt`
// only, so with bits = 2 a message with two optionals skips the first and reads the second.
struct ReadFields {
  Reader& r;
  uint16_t bits;
  unsigned k = 0;
  template <class T, class V>
  void field(std::string_view, V& v) {
    using D = wire::DescOf<T>;
    if constexpr (wire::kIsOptional<D>) {
      if ((bits >> k++) & 1u) {
        D::Inner::read(r, v.emplace());
      } else {
        // Clears what a reused value may still hold, since the bitmap says the field is absent.
        v.reset();
      }
    } else {
      D::read(r, v);
    }
  }
};

// An absent optional writes nothing and leaves no gap; the reader learns of it from the bitmap
// alone, which writeBodyOf must already have written.
struct WriteFields {
  Writer& w;
  template <class T, class V>
  void field(std::string_view, const V& v) {
    using D = wire::DescOf<T>;
    if constexpr (wire::kIsOptional<D>) {
      if (v) D::Inner::write(w, *v);
    } else {
      D::write(w, v);
    }
  }
};

// Has to take the same branches as WriteFields, or the sum and the bytes written drift apart. The
// bitmap is not included; bodyLengthOf adds it.
struct LengthFields {
  size_t n = 0;
  template <class T, class V>
  void field(std::string_view, const V& v) {
    using D = wire::DescOf<T>;
    if constexpr (wire::kIsOptional<D>) {
      if (v) n += D::Inner::length(*v);
    } else {
      n += D::length(v);
    }
  }
};

struct PresenceFields {
  uint16_t bits = 0;
  unsigned k = 0;
  template <class T, class V>
  void field(std::string_view, const V& v) {
    if constexpr (wire::kIsOptional<wire::DescOf<T>>) {
      if (v) bits |= static_cast<uint16_t>(1u << k);
      // Advances for absent optionals too, so each keeps its own bit: first absent and second
      // present gives 2. The limit of 16 optionals keeps the shift within `bits`.
      ++k;
    }
  }
};

struct DynamicFields {
  FieldVisitor& fv;
  template <class T, class V>
  void field(std::string_view name, V& v) {
    using D = wire::DescOf<T>;
    if constexpr (wire::kIsOptional<D>) {
      // The visitor decides on presence. False drops a value that was there; true for an absent
      // field creates a default one, which the visit below can then fill in.
      if (!fv.optionalField(D::Inner::info(name), v.has_value())) {
        v.reset();
        return;
      }
      if (!v) v.emplace();
      D::Inner::visit(fv, name, *v);
    } else {
      D::visit(fv, name, v);
    }
  }
};

template <class T>
size_t bodyLengthOf(const T& m) {
  LengthFields v;
  mut(m).fields(v);
  return bitmapLen(T::kOptionals) + v.n;
}

// Makes two passes over the fields, because the bitmap stands before them and must be known in
// full first. A type without optionals has no bitmap at all, and readFieldsOf uses the same
// condition to know that.
template <class T>
void writeBodyOf(Writer& w, const T& m) {
  if constexpr (T::kOptionals > 0) {
    PresenceFields p;
    mut(m).fields(p);
    w.bitmap(T::kOptionals, p.bits);
  }
  WriteFields v{w};
  mut(m).fields(v);
}

// strictBitmap decides about set bits above the optional count: body types pass true and fail with
// badBitmap, messages pass false and ignore them. With two optionals, fc is refused or read as 00
// accordingly.
template <class T>
void readFieldsOf(Reader& r, T& m, bool strictBitmap) {
  uint16_t bits = 0;
  if constexpr (T::kOptionals > 0) bits = r.bitmap(T::kOptionals, strictBitmap);
  ReadFields v{r, bits};
  m.fields(v);
}

// Switches the reader to borrowing views and puts the earlier setting back on every way out,
// including a throw from a field. Storing that setting lets scopes nest; copying is barred because
// a second destructor would restore it again.
class BorrowScope {
 public:
  explicit BorrowScope(Reader& r) noexcept : r_(r), was_(ReaderAccess::setBorrow(r, true)) {}
  ~BorrowScope() { ReaderAccess::setBorrow(r_, was_); }
  BorrowScope(const BorrowScope&) = delete;
  BorrowScope& operator=(const BorrowScope&) = delete;

 private:
  Reader& r_;
  bool was_;
};

// Message bodies read their bitmap leniently. The message takes one count on
// the received bytes and its fields borrow them.
template <class T>
void readMessageOf(Reader& r, T& m) {
  if constexpr (T::kHasViews) {
    // The count is taken before the first field is read, so no borrowed view exists without its
    // block being held, even if a later field throws. Nested bodies and list elements read through
    // the same reader and borrow too.
    MessageAccess::keep(m, ReaderAccess::block(r));
    BorrowScope borrow(r);
    readFieldsOf(r, m, false);
  } else {
    // No field can point into the received bytes, so the message takes no count and does not keep
    // them in memory.
    readFieldsOf(r, m, false);
  }
}

// Takes the message as non-const because whatever the visitor changes is stored back into the
// fields.
template <class T>
void visitFieldsOf(FieldVisitor& fv, T& m) {
  DynamicFields v{fv};
  m.fields(v);
}

// The delivery words of a catalogue. The definition macro turns them into two flags, critical and
// lossy; `plain` sets neither.
enum class Delivery { plain, critical, lossy };

// Builds the message inside `out` and reads it in place, so it is never moved. If reading throws,
// `out` is emptied before the exception goes on, and the caller does not find a half-read message;
// `m` is invalid from then on.
template <class T>
void parseEntry(AnyMessage& out, const Bytes& body) {
  Reader r(body);
  T& m = out.template emplace<T>();
  try {
    readMessageOf(r, m);
  } catch (...) {
    out.reset();
    throw;
  }
}

// Leaves the fields at their defaults: numbers zero, optionals absent, lists empty.
template <class T>
void createEntry(AnyMessage& out) {
  out.template emplace<T>();
}

// Field equality for messages and body types. Floats compare by their bits,
// so a decoded NaN equals itself and -0 differs from 0: equal fields are
// fields that write the same bytes.
template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  } else {
    // A body type lands here, but its own operator== is built from sameValue for each field, so
    // floats inside it are compared by bits too.
    return a == b;
  }
}
// Stands in for std::optional's own ==, which would compare floats by value. Two absent values are
// equal; an absent one never equals a present one.
template <class T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
}
// Element by element and in order, for the same reason as with optionals.
template <class T>
bool sameValue(const List<T>& a, const List<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameValue(a[i], b[i])) return false;
  }
  return true;
}

// Holds for {1, 2, 3}; {1, 3} and {1, 1} both fail at index 1. It also rules out a catalogue in
// the wrong order, so the entry for type t stands at index t - 1.
template <size_t N>
constexpr bool typesFromOne(const uint8_t (&types)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (types[i] != i + 1) return false;
  }
  return true;
}

}  // namespace detail

// ---- declaration -----------------------------------------------------------

#define QV_PROTO_MEMBER_(ident, ...) ::qv::proto::wire::ValueOf<__VA_ARGS__> ident{};
// Each field adds one term to a sum that starts with 0u in QV_PROTO_FIELDS_. The view, triviality
// and equality macros chain in the same way, from false or true.
#define QV_PROTO_OPTCOUNT_(ident, ...) +(::qv::proto::wire::kIsOptional<__VA_ARGS__> ? 1u : 0u)
#define QV_PROTO_HASVIEWS_(ident, ...) || ::qv::proto::wire::kHasViews<__VA_ARGS__>
#define QV_PROTO_TRIVIAL_(ident, ...) \
  &&std::is_trivially_destructible_v<::qv::proto::wire::ValueOf<__VA_ARGS__>>
// One call for each field, in list order. That order fixes the wire layout and the presence bits,
// so moving a field in its list changes the format.
#define QV_PROTO_VISIT_(ident, ...) \
  qvVisitor_.template field<__VA_ARGS__>(::qv::proto::detail::wireName(#ident), ident);
#define QV_PROTO_EQ_(ident, ...) &&::qv::proto::detail::sameValue(ident, qvOther_.ident)
// At most one field can match, as two members named `rid` would not compile.
#define QV_PROTO_RID_(ident, ...) ::qv::proto::detail::ridInto(#ident, ident, qvRid_);

// Expands LIST once for each thing derived from it. Parameters and locals are named qv..._ to stay
// clear of field names, which share their scope. [[maybe_unused]] covers an empty list. The cap of
// 16 optionals matches the uint16_t that carries the bits in ReadFields and PresenceFields.
#define QV_PROTO_FIELDS_(Name, LIST)                                   \
  LIST(QV_PROTO_MEMBER_)                                               \
  static constexpr unsigned kOptionals = 0u LIST(QV_PROTO_OPTCOUNT_);  \
  static constexpr bool kHasViews = false LIST(QV_PROTO_HASVIEWS_);    \
  /* Nothing to release: holders may skip the destructor. */           \
  static constexpr bool kTrivialFields = true LIST(QV_PROTO_TRIVIAL_); \
  static_assert(kOptionals <= 16, "at most 16 optional fields");       \
  template <class QvVisitor>                                           \
  void fields([[maybe_unused]] QvVisitor& qvVisitor_){                 \
      LIST(QV_PROTO_VISIT_)} std::optional<uint32_t>                   \
  ridField() const {                                                   \
    std::optional<uint32_t> qvRid_;                                    \
    LIST(QV_PROTO_RID_)                                                \
    return qvRid_;                                                     \
  }                                                                    \
  bool operator==([[maybe_unused]] const Name& qvOther_) const {       \
    return true LIST(QV_PROTO_EQ_);                                    \
  }

// A body type: a plain value nested in messages, with a strict bitmap.
#define QV_PROTO_BODY(Name, LIST)                            \
  namespace fields {                                         \
  using namespace ::qv::proto::wire;                         \
  struct Name {                                              \
    QV_PROTO_FIELDS_(Name, LIST)                             \
    static constexpr bool kIsBody = true;                    \
    static Name read(::qv::proto::Reader& r);                \
    /* Into a default-constructed value. */                  \
    static void readInto(::qv::proto::Reader& r, Name& out); \
    void write(::qv::proto::Writer& w) const;                \
    size_t bodyLength() const;                               \
    void visitFields(::qv::proto::FieldVisitor& v);          \
  };                                                         \
  }                                                          \
  using fields::Name;

// A message of the family whose base is Base. Build one with its fields in
// order, or by name: SysAck{{.channel = 1, .seq = 7}}.
#define QV_PROTO_MESSAGE(Name, Base, LIST)                                       \
  namespace fields {                                                             \
  using namespace ::qv::proto::wire;                                             \
  struct Name##Fields {                                                          \
    QV_PROTO_FIELDS_(Name##Fields, LIST)                                         \
  };                                                                             \
  }                                                                              \
  class Name final : public Base, public fields::Name##Fields {                  \
   public:                                                                       \
    using Fields = fields::Name##Fields;                                         \
    static const ::qv::proto::MsgMeta meta;                                      \
    Name() = default;                                                            \
    Name(Fields f) : Fields(std::move(f)) {}                                     \
    static Name read(::qv::proto::Reader& r);                                    \
    static Name parse(const ::qv::proto::Bytes& body);                           \
    const ::qv::proto::MsgMeta& info() const override { return meta; }           \
    size_t bodyLength() const override;                                          \
    void write(::qv::proto::Writer& w) const override;                           \
    std::optional<uint32_t> requestId() const override { return ridField(); }    \
    void visitFields(::qv::proto::FieldVisitor& v) override;                     \
    bool equals(const ::qv::proto::Message& o) const override;                   \
    bool operator==(const Name& o) const {                                       \
      return static_cast<const Fields&>(*this) == static_cast<const Fields&>(o); \
    }                                                                            \
  };

// ---- definition (in the family's source file) -------------------------------

#define QV_PROTO_DEFINE_BODY(Name)                                 \
  Name fields::Name::read(::qv::proto::Reader& r) {                \
    Name out;                                                      \
    readInto(r, out);                                              \
    return out;                                                    \
  }                                                                \
  void fields::Name::readInto(::qv::proto::Reader& r, Name& out) { \
    ::qv::proto::detail::readFieldsOf(r, out, true);               \
  }                                                                \
  void fields::Name::write(::qv::proto::Writer& w) const {         \
    ::qv::proto::detail::writeBodyOf(w, *this);                    \
  }                                                                \
  size_t fields::Name::bodyLength() const {                        \
    return ::qv::proto::detail::bodyLengthOf(*this);               \
  }                                                                \
  void fields::Name::visitFields(::qv::proto::FieldVisitor& v) {   \
    ::qv::proto::detail::visitFieldsOf(v, *this);                  \
  }

// Messages read through readMessageOf, so their bitmap is lenient and their views borrow; since
// the message holds its own count, what parse returns outlives both the reader and the caller's
// `body`. `equals` compares the addresses of the metadata first: each class has a single `meta`,
// so a match proves the type and makes the static_cast valid.
#define QV_PROTO_DEFINE_MESSAGE(familyNo, typeNo, Name, wname, dir, kind, delivery, replay) \
  const ::qv::proto::MsgMeta Name::meta{                                                    \
      wname,                                                                                \
      familyNo,                                                                             \
      typeNo,                                                                               \
      ::qv::proto::MsgDir::dir,                                                             \
      ::qv::proto::MsgKind::kind,                                                           \
      ::qv::proto::detail::Delivery::delivery == ::qv::proto::detail::Delivery::critical,   \
      ::qv::proto::detail::Delivery::delivery == ::qv::proto::detail::Delivery::lossy,      \
      ::qv::proto::MsgReplay::replay};                                                      \
  Name Name::read(::qv::proto::Reader& r) {                                                 \
    Name m;                                                                                 \
    ::qv::proto::detail::readMessageOf(r, m);                                               \
    return m;                                                                               \
  }                                                                                         \
  Name Name::parse(const ::qv::proto::Bytes& body) {                                        \
    ::qv::proto::Reader r(body);                                                            \
    return read(r);                                                                         \
  }                                                                                         \
  size_t Name::bodyLength() const {                                                         \
    return ::qv::proto::detail::bodyLengthOf(*this);                                        \
  }                                                                                         \
  void Name::write(::qv::proto::Writer& w) const {                                          \
    ::qv::proto::detail::writeBodyOf(w, *this);                                             \
  }                                                                                         \
  void Name::visitFields(::qv::proto::FieldVisitor& v) {                                    \
    ::qv::proto::detail::visitFieldsOf(v, *this);                                           \
  }                                                                                         \
  bool Name::equals(const ::qv::proto::Message& o) const {                                  \
    return &o.info() == &meta && *this == static_cast<const Name&>(o);                      \
  }

// A family's catalogue lists (type, class, "wire name", dir, kind,
// plain|critical|lossy, replay) in type order from 1; this defines every
// message in it and the family's dispatch table.
#define QV_PROTO_FAMILY_MESSAGE_(...) QV_PROTO_DEFINE_MESSAGE(qvFamilyNumber_, __VA_ARGS__)
// Uses the class name and swallows the remaining columns. The type number is not stored in the
// entry, so position alone ties the two together.
#define QV_PROTO_FAMILY_ENTRY_(type, Name, ...)                                      \
  ::qv::proto::detail::MsgEntry{&Name::meta, &::qv::proto::detail::parseEntry<Name>, \
                                &::qv::proto::detail::createEntry<Name>},
#define QV_PROTO_FAMILY_TYPE_(type, ...) type,
// A big family may define its messages in several source files, each with
// QV_PROTO_DEFINE_MESSAGES over a part of the catalogue, and its table in
// one of them with QV_PROTO_DEFINE_FAMILY_TABLE over the whole catalogue.
#define QV_PROTO_DEFINE_MESSAGES(number, CATALOGUE) \
  namespace {                                       \
  constexpr uint8_t qvFamilyNumber_ = number;       \
  }                                                 \
  CATALOGUE(QV_PROTO_FAMILY_MESSAGE_)
// Takes `number` directly, because qvFamilyNumber_ exists only in files that define messages. The
// static_assert guards the positions of the entries that follow. constinit has the table built at
// compile time, so it is ready before any run-time initialiser in another source file. The table's
// name is qualified, so `detail` must already declare it.
#define QV_PROTO_DEFINE_FAMILY_TABLE(lower, number, CATALOGUE)                           \
  namespace {                                                                            \
  constexpr uint8_t qvFamilyTypes_[] = {CATALOGUE(QV_PROTO_FAMILY_TYPE_)};               \
  static_assert(::qv::proto::detail::typesFromOne(qvFamilyTypes_),                       \
                "types are numbered from 1 without gaps");                               \
  constexpr ::qv::proto::detail::MsgEntry qvFamilyEntries_[] = {                         \
      CATALOGUE(QV_PROTO_FAMILY_ENTRY_)};                                                \
  }                                                                                      \
  constinit const ::qv::proto::detail::FamilyTable detail::lower##Family{number, #lower, \
                                                                         qvFamilyEntries_};
// For a family whose messages all fit in one source file; both steps get the same number and
// catalogue.
#define QV_PROTO_DEFINE_FAMILY(lower, number, CATALOGUE) \
  QV_PROTO_DEFINE_MESSAGES(number, CATALOGUE)            \
  QV_PROTO_DEFINE_FAMILY_TABLE(lower, number, CATALOGUE)

}  // namespace qv::proto

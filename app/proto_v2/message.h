// The common shape of every protocol message and its constant metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "proto_v2/bytes.h"

namespace qv::proto {

class Reader;
class Writer;
class FieldVisitor;

enum class MsgDir : uint8_t { c2s, s2c, both };
enum class MsgKind : uint8_t { req, rsp, evt, none };
enum class MsgReplay : uint8_t { none, drop, state, resend };

std::string_view toString(MsgDir v) noexcept;
std::string_view toString(MsgKind v) noexcept;
std::string_view toString(MsgReplay v) noexcept;

struct MsgMeta {
  std::string_view name;  // "sys.hello"
  uint8_t family;
  uint8_t type;
  MsgDir dir;
  MsgKind kind;
  bool critical;
  bool lossy;
  MsgReplay replay;
};

namespace detail {
struct MessageAccess;
}

// Every message is a value with the same operations; each family derives
// its own base from this one.
class Message {
 public:
  virtual ~Message() = default;

  // The same object for every instance of a message class.
  virtual const MsgMeta& info() const = 0;
  // Exactly the number of bytes `write` produces.
  virtual size_t bodyLength() const = 0;
  virtual void write(Writer& w) const = 0;
  // The field named `rid`, for the messages that carry one.
  virtual std::optional<uint32_t> requestId() const = 0;
  virtual void visitFields(FieldVisitor& v) = 0;
  // Same class and equal fields.
  virtual bool equals(const Message& other) const = 0;

 protected:
  Message() = default;
  Message(const Message&) = default;
  Message(Message&&) noexcept = default;
  Message& operator=(const Message&) = default;
  Message& operator=(Message&&) noexcept = default;

 private:
  friend struct detail::MessageAccess;
  // The received bytes that the fields of a decoded message borrow.
  detail::BlockRef keep_;
};

namespace detail {
struct MessageAccess {
  static void keep(Message& m, Block* block) { m.keep_ = BlockRef(block); }
};
}  // namespace detail

// The families: number, name, base.
#define QV_PROTO_FAMILIES(X) \
  X(0, sys, Sys)             \
  X(1, ctl, Ctl)             \
  X(2, sig, Sig)             \
  X(3, audio, Audio)         \
  X(4, live, Live)           \
  X(5, safety, Safety)       \
  X(6, toy, Toy)             \
  X(7, admin, Admin)         \
  X(8, fx, Fx)               \
  X(9, stat, Stat)           \
  X(10, conv, Conv)          \
  X(11, game, Game)          \
  X(12, doc, Doc)

inline constexpr unsigned kFamilyCount = 13;

#define QV_PROTO_FAMILY_BASE_(number, lower, Upper) \
  class Upper##Message : public Message {           \
   protected:                                       \
    Upper##Message() = default;                     \
  };
QV_PROTO_FAMILIES(QV_PROTO_FAMILY_BASE_)
#undef QV_PROTO_FAMILY_BASE_

}  // namespace qv::proto

// Holds any one message by value. Messages up to kInlineSize bytes live
// inside the holder, so decoding a small message allocates nothing.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "proto_v2/list.h"
#include "proto_v2/message.h"

namespace qv::proto {

class AnyMessage;

namespace detail {
// One table of plain function pointers per message class, which lets the holder copy, move and
// destroy a message it knows only as a Message.
struct AnyOps {
  Message* (*copy)(const Message& src, void* storage);
  Message* (*move)(Message& src, void* storage);  // inline messages only
  // Null when destroying the class would release nothing, so callers test it first.
  void (*destroy)(Message* m) noexcept;
};
}  // namespace detail

class AnyMessage {
 public:
  static constexpr size_t kInlineSize = 320;

  AnyMessage() noexcept = default;
  template <class T>
  requires std::is_base_of_v<Message, std::decay_t<T>> &&
      (!std::is_same_v<std::decay_t<T>, AnyMessage>)
          AnyMessage(T&& msg) {  // NOLINT: converting on purpose
    emplace<std::decay_t<T>>(std::forward<T>(msg));
  }
  AnyMessage(const AnyMessage& o) : ops_(o.ops_), inline_(o.inline_) {
    // The copy goes through ops_, which the initializer list has already set; an empty source
    // leaves msg_ null.
    if (o.msg_) msg_ = ops_->copy(*o.msg_, storage_);
  }
  AnyMessage(AnyMessage&& o) noexcept { takeFrom(o); }
  AnyMessage& operator=(const AnyMessage& o) {
    if (this != &o) {
      // Copying first means a copy that throws leaves the old message in place; the two steps
      // after it cannot throw.
      AnyMessage copy(o);
      reset();
      takeFrom(copy);
    }
    return *this;
  }
  AnyMessage& operator=(AnyMessage&& o) noexcept {
    if (this != &o) {
      reset();
      takeFrom(o);
    }
    return *this;
  }
  ~AnyMessage() { reset(); }

  template <class T, class... Args>
  T& emplace(Args&&... args) {
    // The old message is destroyed before the new one is built, so the arguments must not refer
    // into it. If the constructor throws, the holder is left empty.
    reset();
    T* p;
    if constexpr (fitsInline<T>()) {
      p = new (storage_) T(std::forward<Args>(args)...);
      inline_ = true;
    } else {
      p = new T(std::forward<Args>(args)...);
      inline_ = false;
    }
    ops_ = &opsFor<T>;
    msg_ = p;
    return *p;
  }
  void reset() noexcept {
    if (msg_ && ops_->destroy) ops_->destroy(msg_);
    msg_ = nullptr;
    ops_ = nullptr;
  }

  bool empty() const noexcept { return msg_ == nullptr; }
  explicit operator bool() const noexcept { return msg_ != nullptr; }
  const Message& operator*() const noexcept { return *msg_; }
  const Message* operator->() const noexcept { return msg_; }
  const Message* get() const noexcept { return msg_; }
  Message* get() noexcept { return msg_; }
  const MsgMeta& info() const { return msg_->info(); }

  // The message as class T, or null when it is another one.
  template <class T>
  const T* as() const noexcept {
    // Compares the address of the metadata, so this matches the exact class and makes the cast
    // valid without a dynamic_cast.
    return msg_ && &msg_->info() == &T::meta ? static_cast<const T*>(msg_) : nullptr;
  }
  template <class T>
  bool is() const noexcept {
    return as<T>() != nullptr;
  }

  friend bool operator==(const AnyMessage& a, const AnyMessage& b) {
    // Two empty holders are equal; an empty one never equals a full one.
    if (!a.msg_ || !b.msg_) return !a.msg_ && !b.msg_;
    return a.msg_->equals(*b.msg_);
  }

 private:
  template <class T>
  static constexpr bool fitsInline() {
    // A class of 320 bytes fits, one of 321 goes to the heap. The nothrow move is required because
    // moving a holder is noexcept and has to move an inline message along with it.
    return sizeof(T) <= kInlineSize && alignof(T) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<T>;
  }
  using DestroyFn = void (*)(Message*) noexcept;
  template <class T>
  static constexpr DestroyFn destroyFor() {
    if constexpr (fitsInline<T>() && trivialFields<T>()) {
      return nullptr;  // a decoded scalar message has nothing to release
    } else {
      return [](Message* m) noexcept {
        if constexpr (fitsInline<T>()) {
          static_cast<T*>(m)->~T();
        } else {
          delete static_cast<T*>(m);
        }
      };
    }
  }
  template <class T>
  static constexpr bool trivialFields() {
    if constexpr (requires { T::kTrivialFields; }) {
      // A class that does not declare kTrivialFields counts as not trivial, so its destructor
      // runs.
      return T::kTrivialFields && !T::kHasViews;
    } else {
      return false;
    }
  }

  template <class T>
  static constexpr detail::AnyOps opsFor{
      [](const Message& src, void* storage) -> Message* {
        const auto& t = static_cast<const T&>(src);
        if constexpr (fitsInline<T>()) {
          return new (storage) T(t);
        } else {
          return new T(t);
        }
      },
      [](Message& src, void* storage) -> Message* {
        if constexpr (fitsInline<T>()) {
          return new (storage) T(std::move(static_cast<T&>(src)));
        } else {
          (void)storage;
          return &src;  // heap messages change hands by pointer
        }
      },
      destroyFor<T>(),
  };
  // Overwrites ops_ and msg_ without destroying anything, so this holder must be empty on entry.
  // The source ends up empty.
  void takeFrom(AnyMessage& o) noexcept {
    ops_ = o.ops_;
    inline_ = o.inline_;
    if (!o.msg_) {
      msg_ = nullptr;
    } else if (o.inline_) {
      {
        // The message moves whole, with the block its fields borrow.
        detail::RelocationScope relocating;
        msg_ = ops_->move(*o.msg_, storage_);
      }
      if (ops_->destroy) ops_->destroy(o.msg_);
    } else {
      // A heap message only changes owner, so its address stays the same.
      msg_ = o.msg_;
    }
    o.msg_ = nullptr;
    o.ops_ = nullptr;
  }

  alignas(std::max_align_t) std::byte storage_[kInlineSize];
  const detail::AnyOps* ops_ = nullptr;
  Message* msg_ = nullptr;
  // Tells where msg_ lives; it has meaning only while msg_ is set, as reset leaves it unchanged.
  bool inline_ = false;
};

}  // namespace qv::proto

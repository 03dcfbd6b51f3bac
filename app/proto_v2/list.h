// The read-only list of a message field.
//
// Like std::vector, but moving a list out of a decoded message makes its
// elements hold their own counts on the received bytes (a raw vector move
// would carry borrowed elements away from the message that keeps them).
#pragma once

#include <initializer_list>
#include <optional>
#include <type_traits>
#include <vector>

#include "proto_v2/bytes.h"
#include "proto_v2/proto_str.h"

namespace qv::proto {

template <class T>
class List;

namespace detail {

// Set while views move without leaving the message that keeps their block
// (a whole message relocated by AnyMessage, a list growing as it is read):
// borrowed views may stay borrowed then.
inline thread_local bool tlsRelocating = false;

class RelocationScope {
 public:
  RelocationScope() noexcept : was_(tlsRelocating) { tlsRelocating = true; }
  ~RelocationScope() { tlsRelocating = was_; }
  RelocationScope(const RelocationScope&) = delete;
  RelocationScope& operator=(const RelocationScope&) = delete;

 private:
  bool was_;
};

// Turns borrowed views inside a value into counted ones.
inline void claim(Bytes& b) noexcept {
  BytesAccess::claim(b);
}
void claim(ProtoStr& s) noexcept;
template <class T>
void claim(List<T>& l) noexcept;
template <class T>
void claim(std::optional<T>& o) noexcept;
template <class T>
requires(std::is_arithmetic_v<T> || std::is_enum_v<T>) void claim(T&) noexcept {}
template <class T>
requires(T::kIsBody) void claim(T& body) noexcept;

struct ClaimFields {
  template <class D, class V>
  void field(std::string_view, V& v) noexcept {
    claim(v);
  }
};

template <class T>
void claim(std::optional<T>& o) noexcept {
  if (o) claim(*o);
}
template <class T>
requires(T::kIsBody) void claim(T& body) noexcept {
  ClaimFields c;
  body.fields(c);
}

template <class T>
constexpr bool mayBorrow() {
  return !std::is_arithmetic_v<T> && !std::is_enum_v<T>;
}

}  // namespace detail

template <class T>
class List {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = typename std::vector<T>::iterator;

  List() = default;
  List(std::initializer_list<T> items) : v_(items) {}
  List(std::vector<T> items) noexcept : v_(std::move(items)) {  // NOLINT: converting on purpose
    if constexpr (detail::mayBorrow<T>()) claimAll();
  }
  List(const List&) = default;
  List(List&& o) noexcept : v_(std::move(o.v_)) {
    if constexpr (detail::mayBorrow<T>()) {
      if (!detail::tlsRelocating) claimAll();
    }
  }
  List& operator=(const List&) = default;
  List& operator=(List&& o) noexcept {
    List moved(std::move(o));
    v_.swap(moved.v_);
    return *this;
  }

  size_t size() const noexcept { return v_.size(); }
  bool empty() const noexcept { return v_.empty(); }
  const T& operator[](size_t i) const noexcept { return v_[i]; }
  T& operator[](size_t i) noexcept { return v_[i]; }
  const T& at(size_t i) const { return v_.at(i); }
  const T& front() const { return v_.front(); }
  const T& back() const { return v_.back(); }
  const_iterator begin() const noexcept { return v_.begin(); }
  const_iterator end() const noexcept { return v_.end(); }
  iterator begin() noexcept { return v_.begin(); }
  iterator end() noexcept { return v_.end(); }

  // Growing and filling, for building messages.
  void push_back(T item) { v_.push_back(std::move(item)); }
  T& emplace_back() { return v_.emplace_back(); }
  void resize(size_t n) { v_.resize(n); }
  void reserve(size_t n) { v_.reserve(n); }
  void clear() noexcept { v_.clear(); }

  // A copy as a plain vector; its elements hold their own counts.
  std::vector<T> toVector() const { return v_; }

  friend bool operator==(const List& a, const List& b) { return a.v_ == b.v_; }

 private:
  template <class U>
  friend void detail::claim(List<U>& l) noexcept;

  void claimAll() noexcept {
    for (auto& e : v_) detail::claim(e);
  }

  std::vector<T> v_;
};

namespace detail {
template <class T>
void claim(List<T>& l) noexcept {
  if constexpr (mayBorrow<T>()) l.claimAll();
}
}  // namespace detail

}  // namespace qv::proto

// Shared byte storage for the protocol layer.
//
// A received transport message is copied once into a reference-counted block;
// frames, and the strings and byte fields of every message read from them,
// are slices of that block. A slice keeps the block alive, so nothing read
// from a frame can outlive its bytes.
//
// Inside a decoded message, fields are "borrowed" slices: they do not touch
// the reference count, because the message itself holds the block (one
// count per message instead of one per field). Borrowed slices exist only as
// sub-objects of a decoded message; copying or moving one out always yields
// a counted slice, so a field taken out of a message stays valid on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace qv::proto {

class Bytes;

namespace detail {

struct Block {
  std::atomic<uint32_t> refs;
  uint32_t size;

  uint8_t* data() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
  static Block* create(size_t size);
  void retain() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
  }
  static void destroy(Block* block) noexcept;
};

// Holds one count on a block; used by messages to keep their fields' bytes.
class BlockRef {
 public:
  BlockRef() noexcept = default;
  explicit BlockRef(Block* block) noexcept : block_(block) {
    if (block_) block_->retain();
  }
  BlockRef(const BlockRef& o) noexcept : BlockRef(o.block_) {}
  BlockRef(BlockRef&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  BlockRef& operator=(BlockRef o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~BlockRef() {
    if (block_) block_->release();
  }
  Block* get() const noexcept { return block_; }

 private:
  Block* block_ = nullptr;
};

struct BytesAccess;

}  // namespace detail

// An immutable slice of shared bytes. Copies share the storage.
class Bytes {
 public:
  Bytes() noexcept = default;
  static Bytes copyOf(std::span<const uint8_t> data);
  static Bytes copyOf(std::string_view text);
  static Bytes copyOf(std::initializer_list<uint8_t> data);

  Bytes(const Bytes& o) noexcept : tagged_(o.tagged_ & ~kBorrowed), off_(o.off_), len_(o.len_) {
    if (auto* b = block()) b->retain();
  }
  Bytes(Bytes&& o) noexcept : tagged_(o.tagged_), off_(o.off_), len_(o.len_) {
    // A borrowed slice moved out of its message must hold its own count,
    // unless the whole message is being relocated with its block.
    if ((tagged_ & kBorrowed) && !relocating()) {
      tagged_ &= ~kBorrowed;
      block()->retain();
    }
    o.tagged_ = 0;
    o.off_ = o.len_ = 0;
  }
  Bytes& operator=(const Bytes& o) noexcept {
    Bytes copy(o);
    swap(copy);
    return *this;
  }
  Bytes& operator=(Bytes&& o) noexcept {
    Bytes moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Bytes() {
    if (!(tagged_ & kBorrowed)) {
      if (auto* b = block()) b->release();
    }
  }

  const uint8_t* data() const noexcept {
    auto* b = block();
    return b ? b->data() + off_ : nullptr;
  }
  size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  std::span<const uint8_t> span() const noexcept { return {data(), len_}; }
  const uint8_t* begin() const noexcept { return data(); }
  const uint8_t* end() const noexcept { return data() + len_; }
  uint8_t operator[](size_t i) const noexcept { return data()[i]; }

  // A counted slice of this one; throws std::out_of_range when it does not fit.
  Bytes slice(size_t offset, size_t length) const;
  std::vector<uint8_t> toVector() const { return {begin(), end()}; }
  // True when both slices keep the same storage alive.
  bool sharesStorageWith(const Bytes& o) const noexcept {
    return block() != nullptr && block() == o.block();
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept;

 private:
  friend struct detail::BytesAccess;
  static constexpr uintptr_t kBorrowed = 1;
  static bool relocating() noexcept;

  detail::Block* block() const noexcept {
    return reinterpret_cast<detail::Block*>(tagged_ & ~kBorrowed);
  }
  void swap(Bytes& o) noexcept {
    std::swap(tagged_, o.tagged_);
    std::swap(off_, o.off_);
    std::swap(len_, o.len_);
  }

  uintptr_t tagged_ = 0;  // Block*, low bit set when borrowed
  uint32_t off_ = 0;
  uint32_t len_ = 0;
};

namespace detail {
struct BytesAccess {
  static Block* block(const Bytes& b) noexcept { return b.block(); }
  static uint32_t offset(const Bytes& b) noexcept { return b.off_; }
  static bool borrowed(const Bytes& b) noexcept { return b.tagged_ & Bytes::kBorrowed; }
  static void claim(Bytes& b) noexcept {
    if (b.tagged_ & Bytes::kBorrowed) {
      b.tagged_ &= ~Bytes::kBorrowed;
      b.block()->retain();
    }
  }
  static uint32_t useCount(const Bytes& b) noexcept {
    return b.block() ? b.block()->refs.load(std::memory_order_relaxed) : 0;
  }
  // Points `dst` at bytes of `block`; a borrowed slice takes no count.
  static void assign(Bytes& dst, Block* block, uint32_t off, uint32_t len, bool borrow) noexcept {
    if (!(dst.tagged_ & Bytes::kBorrowed)) {
      if (auto* old = dst.block()) old->release();
    }
    if (block == nullptr) {
      dst.tagged_ = 0;
    } else if (borrow) {
      dst.tagged_ = reinterpret_cast<uintptr_t>(block) | Bytes::kBorrowed;
    } else {
      block->retain();
      dst.tagged_ = reinterpret_cast<uintptr_t>(block);
    }
    dst.off_ = off;
    dst.len_ = len;
  }
};
}  // namespace detail

// A writable buffer whose bytes can be handed out as `Bytes` slices; the
// slices see later changes to the buffer.
class SharedBuffer {
 public:
  SharedBuffer() noexcept = default;
  explicit SharedBuffer(size_t size);
  static SharedBuffer copyOf(std::span<const uint8_t> data);
  SharedBuffer(const SharedBuffer& o) noexcept : ref_(o.ref_) {}
  SharedBuffer(SharedBuffer&&) noexcept = default;
  SharedBuffer& operator=(SharedBuffer o) noexcept {
    ref_ = std::move(o.ref_);
    return *this;
  }

  uint8_t* data() noexcept { return ref_.get() ? ref_.get()->data() : nullptr; }
  size_t size() const noexcept { return ref_.get() ? ref_.get()->size : 0; }
  Bytes bytes() const { return slice(0, size()); }
  Bytes slice(size_t offset, size_t length) const;

 private:
  detail::BlockRef ref_;
};

}  // namespace qv::proto

template <>
struct std::hash<qv::proto::Bytes> {
  size_t operator()(const qv::proto::Bytes& b) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};

/*
 * Creates the counted blocks and hands out slices of them. A new block starts with one count for
 * its creator; Bytes or SharedBuffer takes its own count, and the creation count is then dropped.
 */
#include "proto_v2/bytes.h"

#include "proto_v2/list.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace qv::proto {

namespace detail {

Block* Block::create(size_t size) {
  // The size is stored in 32 bits, as are slice offsets and lengths.
  if (size > std::numeric_limits<uint32_t>::max()) throw std::length_error("byte block too large");
  // Header and bytes share one allocation; data() points just past the header.
  void* raw = ::operator new(sizeof(Block) + size);
  auto* block = new (raw) Block;
  block->refs.store(1, std::memory_order_relaxed);
  block->size = static_cast<uint32_t>(size);
  return block;
}

void Block::destroy(Block* block) noexcept {
  block->~Block();
  ::operator delete(block);
}

}  // namespace detail

namespace {
// The count goes from 1 to 2 in assign and back to 1 after release.
Bytes adopt(detail::Block* block) {
  Bytes out;
  // `assign` takes its own count; drop the creation count afterwards.
  detail::BytesAccess::assign(out, block, 0, block->size, false);
  block->release();
  return out;
}
}  // namespace

// While the flag is set, a moved slice stays borrowed.
bool Bytes::relocating() noexcept {
  return detail::tlsRelocating;
}

Bytes Bytes::copyOf(std::span<const uint8_t> data) {
  if (data.empty()) return {};
  auto* block = detail::Block::create(data.size());
  std::memcpy(block->data(), data.data(), data.size());
  return adopt(block);
}

Bytes Bytes::copyOf(std::string_view text) {
  return copyOf(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes Bytes::copyOf(std::initializer_list<uint8_t> data) {
  return copyOf(std::span(data.begin(), data.size()));
}

Bytes Bytes::slice(size_t offset, size_t length) const {
  // Subtracting avoids overflow in offset plus length. With 10 bytes, offset 8 and length 3 fails
  // because 3 exceeds 2.
  if (offset > len_ || length > len_ - offset) throw std::out_of_range("Bytes::slice");
  Bytes out;
  detail::BytesAccess::assign(out, block(), off_ + static_cast<uint32_t>(offset),
                              static_cast<uint32_t>(length), false);
  return out;
}

bool operator==(const Bytes& a, const Bytes& b) noexcept {
  // Empty slices may have null data, so memcmp is skipped.
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

SharedBuffer::SharedBuffer(size_t size) {
  auto* block = detail::Block::create(size);
  std::memset(block->data(), 0, size);
  ref_ = detail::BlockRef(block);
  block->release();
}

SharedBuffer SharedBuffer::copyOf(std::span<const uint8_t> data) {
  SharedBuffer out(data.size());
  if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
  return out;
}

Bytes SharedBuffer::slice(size_t offset, size_t length) const {
  if (offset > size() || length > size() - offset) throw std::out_of_range("SharedBuffer::slice");
  Bytes out;
  detail::BytesAccess::assign(out, ref_.get(), static_cast<uint32_t>(offset),
                              static_cast<uint32_t>(length), false);
  return out;
}

}  // namespace qv::proto

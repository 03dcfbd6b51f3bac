#pragma once
// Ties a native handle to the object that owns it: unless released, the
// library finalises the handle when the owner (and so the guard) goes.
#include <cstdint>
#include <memory>

namespace qv::lean {

class LeanLibrary;

class LeanHandleGuard {
 public:
  LeanHandleGuard() = default;
  LeanHandleGuard(std::shared_ptr<const LeanLibrary> library, uint64_t handle);
  ~LeanHandleGuard();
  LeanHandleGuard(LeanHandleGuard&& other) noexcept;
  LeanHandleGuard& operator=(LeanHandleGuard&& other) noexcept;
  LeanHandleGuard(const LeanHandleGuard&) = delete;
  LeanHandleGuard& operator=(const LeanHandleGuard&) = delete;

  // The owner disposed of the handle itself; a second release does nothing.
  void release() noexcept;
  bool attached() const noexcept { return token_ != nullptr; }

 private:
  std::shared_ptr<const LeanLibrary> library_;
  void* token_ = nullptr;
};

}  // namespace qv::lean

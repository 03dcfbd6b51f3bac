/*
 * Holds a library token for a native handle and ends it in one of two ways: handleFinalize when
 * the guard goes, handleTokenFree when the owner released it first. A null token_ marks a guard
 * with nothing to do.
 */
#include "lean/lean_handle_guard.h"

#include <utility>

#include "lean/lean_library.h"

namespace qv::lean {

LeanHandleGuard::LeanHandleGuard(std::shared_ptr<const LeanLibrary> library, uint64_t handle)
    : library_(std::move(library)) {
  token_ = library_->bindings().handleTokenNew(handle);
}

LeanHandleGuard::~LeanHandleGuard() {
  if (token_) library_->bindings().handleFinalize(token_);
}

// The source keeps a null token, so its destructor does not finalise the handle a second time.
LeanHandleGuard::LeanHandleGuard(LeanHandleGuard&& other) noexcept
    : library_(std::move(other.library_)), token_(std::exchange(other.token_, nullptr)) {}

LeanHandleGuard& LeanHandleGuard::operator=(LeanHandleGuard&& other) noexcept {
  if (this != &other) {
    // The old token goes back through its own library, so this must come before library_ is
    // replaced.
    if (token_) library_->bindings().handleFinalize(token_);
    library_ = std::move(other.library_);
    token_ = std::exchange(other.token_, nullptr);
  }
  return *this;
}

void LeanHandleGuard::release() noexcept {
  if (!token_) return;
  // token_ is cleared in the same step, so neither a second release nor the destructor uses the
  // freed token.
  library_->bindings().handleTokenFree(std::exchange(token_, nullptr));
}

}  // namespace qv::lean

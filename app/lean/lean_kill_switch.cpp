/*
 * Creates the library's kill switch and deny list objects and forwards calls to them by handle,
 * turning failed statuses into LeanException. Deny list changes go through changeList, which
 * checks the identity and copies it into a LeanBlock for the native call. The fake list applies
 * the same length check but keeps its entries as text in a set.
 */
#include "lean/lean_kill_switch.h"

#include <cstring>

#include "lean/lean_alloc.h"
#include "lean/lean_exception.h"
#include "lean/lean_library.h"

namespace qv::lean {
namespace {

void checkIdentity(std::span<const uint8_t> identity) {
  if (identity.size() != 32) {
    throw LeanArgumentError("identity", "identity must be 32 bytes",
                            std::to_string(identity.size()) + " bytes");
  }
}

uint64_t newHandle(int32_t (*fn)(uint64_t*), const char* operation) {
  LeanBlock cell(8);
  auto* out = reinterpret_cast<uint64_t*>(cell.get());
  // Throws on a failed status before the cell is read, so a handle is returned only after success.
  leanCheck(fn(out), operation);
  return *out;
}

void changeList(int32_t (*fn)(uint64_t, const uint8_t*), uint64_t handle,
                std::span<const uint8_t> identity, const char* operation) {
  // Has to come first: the copy below reads exactly 32 bytes from the span.
  checkIdentity(identity);
  LeanBlock block(32);
  std::memcpy(block.get(), identity.data(), 32);
  leanCheck(fn(handle, block.get()), operation);
}

std::string textOf(std::span<const uint8_t> identity) {
  std::string out;
  for (size_t i = 0; i < identity.size(); ++i) {
    // The separator keeps different identities distinct: bytes 1,12 and 11,2 would both read 112
    // without it.
    if (i) out += ',';
    out += std::to_string(identity[i]);
  }
  return out;
}

}  // namespace

// The initialisers rely on the declaration order library_, handle_, guard_: the handle is made
// through library_, and the guard takes both. If newHandle throws, no guard exists and nothing is
// finalised.
NativeLeanKillSwitch::NativeLeanKillSwitch(std::shared_ptr<const LeanLibrary> library)
    : library_(std::move(library)),
      handle_(newHandle(library_->bindings().killSwitchNew, "killSwitchNew")),
      guard_(library_, handle_) {}

void NativeLeanKillSwitch::engage() {
  leanCheck(library_->bindings().killSwitchEngage(handle_), "killSwitchEngage");
}

NativeLeanDenyList::NativeLeanDenyList(std::shared_ptr<const LeanLibrary> library)
    : library_(std::move(library)),
      handle_(newHandle(library_->bindings().denyListNew, "denyListNew")),
      guard_(library_, handle_) {}

void NativeLeanDenyList::add(std::span<const uint8_t> identity) {
  changeList(library_->bindings().denyListAdd, handle_, identity, "denyListAdd");
}

void NativeLeanDenyList::remove(std::span<const uint8_t> identity) {
  changeList(library_->bindings().denyListRemove, handle_, identity, "denyListRemove");
}

void FakeDenyList::add(std::span<const uint8_t> identity) {
  checkIdentity(identity);
  // A set holds each identity once, so adding it again changes nothing, and one remove is enough
  // to take it out.
  entries_.insert(textOf(identity));
}

void FakeDenyList::remove(std::span<const uint8_t> identity) {
  checkIdentity(identity);
  entries_.erase(textOf(identity));
}

}  // namespace qv::lean

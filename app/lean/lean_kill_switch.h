#pragma once
// The process-wide kill switch (stops all tactile output at once) and deny
// list (identities whose handshakes the library refuses). Native ones come
// from the open library; the fakes stand in while it is unavailable.
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "lean/lean_handle_guard.h"

namespace qv::lean {

class LeanLibrary;

class LeanKillSwitch {
 public:
  virtual ~LeanKillSwitch() = default;
  virtual void engage() = 0;
};

class LeanDenyList {
 public:
  virtual ~LeanDenyList() = default;
  // identity: a peer's 32-byte key; other lengths raise LeanArgumentError.
  virtual void add(std::span<const uint8_t> identity) = 0;
  virtual void remove(std::span<const uint8_t> identity) = 0;
};

class NativeLeanKillSwitch final : public LeanKillSwitch {
 public:
  explicit NativeLeanKillSwitch(std::shared_ptr<const LeanLibrary> library);
  void engage() override;  // LeanException "killSwitchEngage"
  uint64_t handle() const noexcept { return handle_; }
  const LeanLibrary& library() const noexcept { return *library_; }

 private:
  std::shared_ptr<const LeanLibrary> library_;
  uint64_t handle_ = 0;
  LeanHandleGuard guard_;
};

class NativeLeanDenyList final : public LeanDenyList {
 public:
  explicit NativeLeanDenyList(std::shared_ptr<const LeanLibrary> library);
  void add(std::span<const uint8_t> identity) override;     // "denyListAdd"
  void remove(std::span<const uint8_t> identity) override;  // "denyListRemove"
  uint64_t handle() const noexcept { return handle_; }
  const LeanLibrary& library() const noexcept { return *library_; }

 private:
  std::shared_ptr<const LeanLibrary> library_;
  uint64_t handle_ = 0;
  LeanHandleGuard guard_;
};

class FakeKillSwitch final : public LeanKillSwitch {
 public:
  void engage() override {}
};

class FakeDenyList final : public LeanDenyList {
 public:
  void add(std::span<const uint8_t> identity) override;
  void remove(std::span<const uint8_t> identity) override;
  // Each identity as its byte values in decimal joined with ",".
  const std::set<std::string>& entries() const noexcept { return entries_; }

 private:
  std::set<std::string> entries_;
};

}  // namespace qv::lean

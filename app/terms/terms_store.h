// This device's acceptance of the built-in Terms of Use: which version and
// when, stored in the terms module slot of the plain store.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"

namespace qv::base {
class Clock;
}

namespace qv::terms {

inline constexpr const char* kTermsVersion = "2026-10-11";

struct TermsAcceptance {
  std::string version;
  std::int64_t acceptedAtUs = 0;  // the instant, microseconds since the epoch

  bool isCurrent() const { return version == kTermsVersion; }
  // {"version":"…","acceptedAt":"…Z"}
  std::string encode() const;
  // None for anything but an object with a non-empty text "version" and an
  // "acceptedAt" whose text form is an ISO-8601 date or date-time.
  static std::optional<TermsAcceptance> decode(const std::optional<std::string>& text);
  bool operator==(const TermsAcceptance&) const = default;
};

class TermsStore {
 public:
  using Read = std::function<QCoro::Task<std::optional<std::string>>()>;
  using Write = std::function<QCoro::Task<>(std::string)>;

  TermsStore(Read read, Write write, const base::Clock& clock);

  // Re-reads the store; never fails (an unreadable one is no acceptance).
  QCoro::Task<> load();
  // Accepts the current version now: notifies first, then writes; a failed
  // write is swallowed (the next start asks again).
  QCoro::Task<> accept();
  bool accepted() const { return acceptance_ && acceptance_->isCurrent(); }
  bool loaded() const { return loaded_; }
  const std::optional<TermsAcceptance>& acceptance() const { return acceptance_; }
  base::Broadcast<>& changes() { return changes_; }

 private:
  Read read_;
  Write write_;
  const base::Clock& clock_;
  std::optional<TermsAcceptance> acceptance_;
  bool loaded_ = false;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::terms

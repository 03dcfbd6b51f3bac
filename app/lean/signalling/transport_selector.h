#pragma once
// Decides for one peer link whether and how long to try the lean transport
// and what to do when that fails. Pure: the link feeds it offers and its
// events and carries out the actions it answers. In the mode "force" a
// failed attempt is torn down and given up, never switched.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lean/signalling/negative_cache.h"
#include "lean/signalling/system_clock.h"
#include "lean/signalling/transport_offer.h"

namespace qv::lean {

enum class TransportLeanFlag { automatic, force };
enum class SelectorPhase { idle, tryingLean, leanActive, fallingBack, dcActive, failed };
// "SelectorPhase.tryingLean"
std::string selectorPhaseText(SelectorPhase phase);

enum class LeanFailure {
  deadline,
  handshakeRejected,
  iceFailed,
  noAudio,
  remoteGone,
  backlogOverflow
};
std::string leanFailureName(LeanFailure failure);

struct NoAction {
  bool operator==(const NoAction&) const = default;
};
struct StartLean {
  bool operator==(const StartLean&) const = default;
};
struct TearDownLean {
  LeanFailure failure;
  bool operator==(const TearDownLean&) const = default;
};
struct GiveUp {
  std::string reason;
  std::optional<LeanFailure> failure;
  bool operator==(const GiveUp&) const = default;
};
using SelectorAction = std::variant<NoAction, StartLean, TearDownLean, GiveUp>;
using SelectorActions = std::vector<SelectorAction>;

class TransportSelector {
 public:
  static constexpr int64_t kCommitWaitMs = 3000;

  TransportSelector(TransportLeanFlag flag, NegativeCache& cache, std::string peerKey,
                    std::string network, int64_t leanDeadlineMs,
                    int64_t commitWaitMs = kCommitWaitMs, SystemClock clock = SystemClock());

  SelectorActions begin(const TransportOffer& local, const TransportOffer& remote);
  SelectorActions tick();
  SelectorActions onLeanEstablished();
  SelectorActions onFirstAudio();
  SelectorActions onLeanFailed(LeanFailure failure);
  void extendLeanDeadline(int64_t ms);

  SelectorPhase phase() const noexcept { return phase_; }
  std::optional<int64_t> deadline() const noexcept { return deadline_; }
  bool established() const noexcept { return established_; }
  std::optional<LeanFailure> lastFailure() const noexcept { return lastFailure_; }

 private:
  SelectorActions failLean(LeanFailure failure);

  TransportLeanFlag flag_;
  NegativeCache& cache_;
  std::string peerKey_, network_;
  int64_t leanDeadlineMs_, commitWaitMs_;
  SystemClock clock_;
  SelectorPhase phase_ = SelectorPhase::idle;
  std::optional<int64_t> deadline_;
  bool established_ = false;
  std::optional<LeanFailure> lastFailure_;
};

}  // namespace qv::lean

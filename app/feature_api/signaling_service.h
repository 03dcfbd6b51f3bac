// Small module messages between the participants of the current call, under
// the rules that keep modules from disturbing the call or each other: kind
// names, reserved core kinds, blocked participants, consent per room, size
// caps and token-bucket rate gates, both ways.
#pragma once

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "feature_api/json.h"

namespace qv::base {
class Clock;
}

namespace qv::feature {

class RoomConsentRegistry;
class SignalingTransport;
struct RawSignal;

// One kind a module owns.
struct SignalingKind {
  std::string name;  // "^[A-Z][A-Z0-9_]{2,31}$"
  double ratePerSecond = 1;
  int burst = 1;
  std::size_t maxBytes = 0;  // UTF-8 length of the payload's JSON text, without "type"
  bool consent = false;      // the owner must hold consent in the current room
  // Inbound payloads (without "type") pass only when it holds; a throwing
  // predicate counts as false. None: every payload passes.
  std::function<bool(const Json& payload)> validate;
  bool lossy = false;  // may be dropped or reordered on the way
  // Must get through: outbound no readiness, consent or rate checks; inbound
  // no block or consent checks and a fixed 20 per second per sender; in a
  // per-peer fan-out one failing copy does not stop the others.
  bool always = false;
};

struct InboundSignal {
  std::string type;
  std::string moduleId;  // the kind's owner
  std::string from;
  Json payload;  // without "type"
};

class SignalingService {
 public:
  static constexpr std::string_view kNamePattern = "^[A-Z][A-Z0-9_]{2,31}$";
  static constexpr std::size_t kMaxGates = 4096;
  static constexpr std::size_t kGatesAfterPrune = 2048;
  // Nesting at or below this depth (the payload itself is 0) never fits.
  static constexpr int kMaxDepth = 17;

  using RoomIdProvider = std::function<std::optional<std::string>()>;
  // The remote participants to send one copy each, or none for a single
  // broadcast.
  using BroadcastTargets = std::function<std::optional<std::vector<std::string>>()>;
  using BlockedPredicate = std::function<bool(const std::string& participantId)>;

  // `clock` is read in microseconds on its monotonic scale.
  SignalingService(RoomConsentRegistry& consents, RoomIdProvider roomId, const base::Clock& clock);
  ~SignalingService();
  SignalingService(const SignalingService&) = delete;
  SignalingService& operator=(const SignalingService&) = delete;

  void setBroadcastTargets(BroadcastTargets targets) { broadcastTargets_ = std::move(targets); }
  void setBlockedPredicate(BlockedPredicate blocked) { blocked_ = std::move(blocked); }

  // All of the module's kinds or none: InvalidArgument for a bad name, a
  // reserved one, a rate of 0 or less or a burst below 1; StateError for a
  // name that is owned already (or repeated in the list).
  void registerKinds(const std::string& moduleId, const std::vector<SignalingKind>& kinds);
  // In registration order.
  const std::vector<std::string>& registeredKinds() const { return kindOrder_; }

  // The transport must outlive the service, or be replaced first.
  void attachTransport(SignalingTransport* transport);
  bool ready() const;
  base::Broadcast<>& readyChanges() { return readyChanges_; }
  base::Broadcast<InboundSignal>& incoming() { return incoming_; }

  // True when the signal, or at least one copy of it, went to the transport;
  // false when it was refused. A transport failure passes to the caller.
  QCoro::Task<bool> send(std::string kind, Json payload,
                         std::optional<std::string> toParticipantId = std::nullopt);

  // send's checks and rate token for one recipient, answered at once: true
  // when the signal was handed to the transport (without waiting for it;
  // a transport failure is dropped), false when it was refused. For lossy
  // traffic whose sender must count only what really left.
  bool offer(const std::string& kind, Json payload, const std::string& toParticipantId);

  void forgetParticipant(const std::string& participantId);
  void resetRateLimits();
  std::size_t gateCount() const { return gates_.size(); }

  // Whether the payload's JSON text fits `maxBytes` in UTF-8; deep nesting
  // and oversize are refused from a bounded walk before anything is encoded.
  static bool fitsWire(const Json& payload, std::size_t maxBytes);

  static bool isReserved(std::string_view name);

 private:
  struct Registered {
    std::string moduleId;
    SignalingKind kind;
  };
  struct Gate {
    std::string key;
    std::int64_t timeUs = 0;
    std::int64_t intervalUs = 1;
    double tokens = 0;
    int burst = 1;
  };

  bool allowRate(const std::string& key, double ratePerSecond, int burst);
  void pruneGates(std::int64_t nowUs);
  void eraseGatesWithPrefix(const std::string& prefix);
  void onRaw(const RawSignal& signal);
  bool consentMissing(const Registered& r) const;

  RoomConsentRegistry& consents_;
  RoomIdProvider roomId_;
  const base::Clock& clock_;
  BlockedPredicate blocked_;
  BroadcastTargets broadcastTargets_;
  std::unordered_map<std::string, Registered> registrations_;
  std::vector<std::string> kindOrder_;
  base::Broadcast<InboundSignal> incoming_;
  SignalingTransport* transport_ = nullptr;
  base::Subscription transportIncoming_;
  base::Subscription transportReady_;
  base::Broadcast<> readyChanges_;
  // Least recently refreshed first.
  std::list<Gate> gateOrder_;
  std::unordered_map<std::string, std::list<Gate>::iterator> gates_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::feature

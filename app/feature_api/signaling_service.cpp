/*
 * Passes module signals between modules and one attached transport, and refuses those that break
 * their kind's rules. A kind must be registered before anything of it moves; send and offer check
 * outbound signals, onRaw checks inbound ones and emits what passes. Each path looks up the kind
 * and applies the tests that hold for it: blocking, consent, size and a token bucket. The buckets
 * share one table keyed by direction, participant and kind, a map into a list ordered by last
 * accepted signal, so that both lookup and dropping the oldest are cheap.
 */
#include "feature_api/signaling_service.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "base/clock.h"
#include "base/detached_task.h"
#include "feature_api/errors.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_transport.h"

namespace qv::feature {

namespace {

// The application's own room protocol.
constexpr std::array<std::string_view, 14> kReserved = {
    "PRESENCE",         "PING",       "PONG",     "CHAT",       "CHAT_OP",
    "CHAT_OPS",         "CHAT_SYNC",  "REACTION", "AUDIO_TEST", "AUDIO_TEST_REFERENCE",
    "AUDIO_TEST_FRAME", "MUTE_STATE", "JOIN",     "LEAVE"};

constexpr double kAlwaysInboundRate = 20;
// With a burst of 1 the inbound limit is also a spacing of 50 ms: a second signal 30 ms after an
// accepted one finds 0.6 of a token and is dropped.
constexpr int kAlwaysInboundBurst = 1;
// Keeps budget + 1 from overflowing for absurd limits.
constexpr std::size_t kBudgetCap = std::size_t(1) << 40;

bool matchesNamePattern(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  if (name[0] < 'A' || name[0] > 'Z') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A cheap lower bound of the JSON text's length; anything above `budget`
// means "too large", and the walk stops as soon as that is certain.
std::size_t lowerBound(const Json& value, std::size_t budget, int depth) {
  // Within the budget the counts are exact except for escapes and empty containers, which come out
  // shorter. For {"a":[1,2]} the array gives 1 + 2 + 2 = 5 and the object 1 + 5 + 5 = 11, the
  // length of the text.
  const std::size_t over = budget + 1;
  // Applies to scalars too, so the deepest value accepted is at depth 16. It also bounds the
  // recursion, here and in the dump that follows in fitsWire.
  if (depth >= SignalingService::kMaxDepth) return over;
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t total = 1;
      for (const auto& [key, member] : value.items()) {
        total += key.size() + 4;
        if (total > budget) return over;
        total += lowerBound(member, budget - total, depth + 1);
        if (total > budget) return over;
      }
      return total;
    }
    case Json::value_t::array: {
      std::size_t total = 1;
      for (const auto& element : value) {
        total += lowerBound(element, budget - total, depth + 1) + 1;
        if (total > budget) return over;
      }
      return total;
    }
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    default:
      try {
        return value.dump().size();
      } catch (...) {
        return over;
      }
  }
}

}  // namespace

SignalingService::SignalingService(RoomConsentRegistry& consents, RoomIdProvider roomId,
                                   const base::Clock& clock)
    : consents_(consents), roomId_(std::move(roomId)), clock_(clock) {}

SignalingService::~SignalingService() = default;

bool SignalingService::isReserved(std::string_view name) {
  return std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

void SignalingService::registerKinds(const std::string& moduleId,
                                     const std::vector<SignalingKind>& kinds) {
  // The first loop only checks and the second only stores, so a refused kind leaves the registry
  // unchanged. Names repeated within the list need their own set because registrations_ is not yet
  // filled.
  std::unordered_set<std::string> seen;
  for (const auto& kind : kinds) {
    if (!matchesNamePattern(kind.name)) {
      throw InvalidArgument("kind", "must match " + std::string(kNamePattern), kind.name);
    }
    if (isReserved(kind.name)) throw InvalidArgument("kind", "reserved by the core", kind.name);
    // A gate needs a positive rate (NaN included) and room for one token.
    if (!(kind.ratePerSecond > 0) || !std::isfinite(kind.ratePerSecond)) {
      throw InvalidArgument("kind", "rate must be above 0", kind.name);
    }
    if (kind.burst < 1) throw InvalidArgument("kind", "burst must be at least 1", kind.name);
    if (auto owned = registrations_.find(kind.name); owned != registrations_.end()) {
      throw StateError("kind " + kind.name + " already owned by " + owned->second.moduleId);
    }
    if (!seen.insert(kind.name).second) {
      throw StateError("kind " + kind.name + " already owned by " + moduleId);
    }
  }
  for (const auto& kind : kinds) {
    registrations_.emplace(kind.name, Registered{moduleId, kind});
    kindOrder_.push_back(kind.name);
  }
  // The transport's list is replaced as a whole, so it gets the kinds of all modules, not just the
  // new ones. Without a transport, attachTransport passes them later.
  if (transport_) transport_->setAcceptedKinds(kindOrder_);
}

void SignalingService::attachTransport(SignalingTransport* transport) {
  transportIncoming_.cancel();
  transportReady_.cancel();
  transport_ = transport;
  if (!transport_) return;
  transportReady_ = transport_->readyChanges().subscribe([this] { readyChanges_.emit(); });
  transport_->setAcceptedKinds(kindOrder_);
  transportIncoming_ =
      transport_->incoming().subscribe([this](const RawSignal& signal) { onRaw(signal); });
}

bool SignalingService::ready() const {
  return transport_ != nullptr && transport_->ready();
}

bool SignalingService::consentMissing(const Registered& r) const {
  const auto room = roomId_ ? roomId_() : std::nullopt;
  return !room || !consents_.isGranted(*room, r.moduleId);
}

QCoro::Task<bool> SignalingService::send(std::string kind, Json payload,
                                         std::optional<std::string> toParticipantId) {
  // An empty target would reach everybody without the per-peer fan-out
  // that keeps blocked participants out: it is a broadcast.
  if (toParticipantId && toParticipantId->empty()) toParticipantId.reset();
  auto found = registrations_.find(kind);
  if (transport_ == nullptr || found == registrations_.end()) co_return false;
  // A copy in the coroutine frame: k is still read after a suspension, when the service and its
  // map may be gone.
  const Registered reg = found->second;
  const SignalingKind& k = reg.kind;
  if (!k.always && !transport_->ready()) co_return false;
  if (toParticipantId && blocked_ && blocked_(*toParticipantId)) co_return false;
  if (!k.always && k.consent && consentMissing(reg)) co_return false;
  // A "type" in the payload would overwrite the kind when the members are copied below.
  if (!payload.is_object() || payload.contains("type")) co_return false;
  if (!fitsWire(payload, k.maxBytes)) co_return false;

  Json message = Json::object();
  message["type"] = kind;
  for (auto& [key, value] : payload.items()) message[key] = std::move(value);

  SignalingTransport* transport = transport_;
  // Each co_await in the loop may outlast the service, so the token is tested before any member is
  // touched again.
  auto alive = guard_.token();
  if (!toParticipantId) {
    std::optional<std::vector<std::string>> targets =
        broadcastTargets_ ? broadcastTargets_() : std::nullopt;
    // An empty list differs from none: it sends nothing and returns false, while none falls
    // through to the single broadcast.
    if (targets) {
      bool sent = false;
      std::exception_ptr firstError;
      for (const auto& id : *targets) {
        if (!alive) co_return sent;
        if (blocked_ && blocked_(id)) continue;
        // Each recipient has its own bucket, so one may be skipped while others get their copy.
        // The blocked test comes first and costs no token.
        if (!k.always && !allowRate("out:" + id + ":" + kind, k.ratePerSecond, k.burst)) continue;
        try {
          co_await transport->send(message, k.lossy, id);
          sent = true;
        } catch (...) {
          if (!k.always) throw;
          if (!firstError) firstError = std::current_exception();
        }
      }
      if (sent || !firstError) co_return sent;
      std::rethrow_exception(firstError);
    }
  }
  // The bucket comes last, so a signal refused by an earlier check costs no token. All single
  // broadcasts of a kind share one bucket, with "*" in place of the participant.
  if (!k.always &&
      !allowRate("out:" + toParticipantId.value_or("*") + ":" + kind, k.ratePerSecond, k.burst)) {
    co_return false;
  }
  co_await transport->send(std::move(message), k.lossy, toParticipantId);
  co_return true;
}

namespace {

// Parameters are taken by value so that the coroutine frame owns them after offer has returned.
// Nothing of the service is used, so only the transport has to live until the send ends.
QCoro::Task<> sendDroppingFailure(SignalingTransport* transport, Json message, bool lossy,
                                  std::string target) {
  try {
    co_await transport->send(std::move(message), lossy, std::move(target));
  } catch (...) {
    // An offered signal has been counted as gone; its failure is the loss
    // the caller already tolerates.
  }
}

}  // namespace

bool SignalingService::offer(const std::string& kind, Json payload,
                             const std::string& toParticipantId) {
  auto found = registrations_.find(kind);
  if (transport_ == nullptr || found == registrations_.end() || toParticipantId.empty()) {
    return false;
  }
  const SignalingKind& k = found->second.kind;
  if (!k.always && !transport_->ready()) return false;
  if (blocked_ && blocked_(toParticipantId)) return false;
  if (!k.always && k.consent && consentMissing(found->second)) return false;
  if (!payload.is_object() || payload.contains("type")) return false;
  if (!fitsWire(payload, k.maxBytes)) return false;
  if (!k.always && !allowRate("out:" + toParticipantId + ":" + kind, k.ratePerSecond, k.burst)) {
    return false;
  }
  Json message = Json::object();
  message["type"] = kind;
  for (auto& [key, value] : payload.items()) message[key] = std::move(value);
  // Eager: the transport has the message before this returns.
  base::runDetached(sendDroppingFailure(transport_, std::move(message), k.lossy, toParticipantId),
                    "signal offer");
  return true;
}

void SignalingService::onRaw(const RawSignal& signal) {
  const Json& message = signal.payload;
  if (!message.is_object()) return;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  const std::string name = type->get<std::string>();
  auto found = registrations_.find(name);
  if (found == registrations_.end()) return;
  const Registered& reg = found->second;
  const SignalingKind& k = reg.kind;
  if (!k.always && blocked_ && blocked_(signal.from)) return;
  if (!k.always && k.consent && consentMissing(reg)) return;
  const double rate = k.always ? kAlwaysInboundRate : k.ratePerSecond;
  const int burst = k.always ? kAlwaysInboundBurst : k.burst;
  // The token is taken before the payload is copied, measured and validated, so oversized or
  // invalid signals use up the sender's allowance too.
  if (!allowRate("in:" + signal.from + ":" + name, rate, burst)) return;
  Json payload = message;
  payload.erase("type");
  if (!fitsWire(payload, k.maxBytes)) return;
  if (k.validate) {
    try {
      if (!k.validate(payload)) return;
    } catch (...) {
      return;
    }
  }
  incoming_.emit(InboundSignal{name, reg.moduleId, signal.from, std::move(payload)});
}

bool SignalingService::allowRate(const std::string& key, double ratePerSecond, int burst) {
  const auto interval = std::max<std::int64_t>(1, std::llround(1'000'000.0 / ratePerSecond));
  const std::int64_t now = clock_.monotonicUs();
  // A key without a gate starts with a full bucket. With rate 2 and burst 3 the interval is 500000
  // us; the first signal leaves 2 tokens, and one 250000 us later finds 2.5 and leaves 1.5.
  double tokens = burst;
  if (auto it = gates_.find(key); it != gates_.end()) {
    const Gate& gate = *it->second;
    const double elapsed = static_cast<double>(std::max<std::int64_t>(0, now - gate.timeUs));
    tokens = std::clamp(gate.tokens + elapsed / static_cast<double>(interval), 0.0,
                        static_cast<double>(burst));
    // A refusal neither takes nor refreshes anything.
    if (tokens < 1) return false;
    // The list node goes before the map entry that holds its iterator, and the gate is added again
    // at the back to keep the list in refresh order.
    gateOrder_.erase(it->second);
    gates_.erase(it);
  }
  if (gates_.size() >= kMaxGates) pruneGates(now);
  gateOrder_.push_back(Gate{key, now, interval, tokens - 1, burst});
  gates_.emplace(key, std::prev(gateOrder_.end()));
  return true;
}

void SignalingService::pruneGates(std::int64_t nowUs) {
  for (auto it = gateOrder_.begin(); it != gateOrder_.end();) {
    const double elapsed = static_cast<double>(std::max<std::int64_t>(0, nowUs - it->timeUs));
    // A refilled gate can be dropped without effect, since a missing one also counts as full.
    if (it->tokens + elapsed / static_cast<double>(it->intervalUs) >= it->burst) {
      gates_.erase(it->key);
      it = gateOrder_.erase(it);
    } else {
      ++it;
    }
  }
  if (gates_.size() >= kMaxGates) {
    // Still full, so the oldest gates go until kGatesAfterPrune are left, which spares the next
    // inserts another walk. At 4096 gates this drops 2048.
    std::size_t drop = gates_.size() - kGatesAfterPrune;
    while (drop-- > 0) {
      gates_.erase(gateOrder_.front().key);
      gateOrder_.pop_front();
    }
  }
}

void SignalingService::eraseGatesWithPrefix(const std::string& prefix) {
  for (auto it = gateOrder_.begin(); it != gateOrder_.end();) {
    if (it->key.compare(0, prefix.size(), prefix) == 0) {
      gates_.erase(it->key);
      it = gateOrder_.erase(it);
    } else {
      ++it;
    }
  }
}

void SignalingService::forgetParticipant(const std::string& participantId) {
  // The closing colon keeps participant p1 from matching the gates of p12.
  eraseGatesWithPrefix("in:" + participantId + ":");
  eraseGatesWithPrefix("out:" + participantId + ":");
}

void SignalingService::resetRateLimits() {
  gates_.clear();
  gateOrder_.clear();
}

bool SignalingService::fitsWire(const Json& payload, std::size_t maxBytes) {
  const std::size_t budget = std::min(maxBytes, kBudgetCap);
  if (lowerBound(payload, budget, 0) > budget) return false;
  try {
    // The walk above ignores escapes: a line break counts as one byte there but takes two in the
    // text, so the exact length decides.
    return payload.dump().size() <= maxBytes;
  } catch (const Json::exception&) {
    return false;  // not UTF-8
  }
}

}  // namespace qv::feature

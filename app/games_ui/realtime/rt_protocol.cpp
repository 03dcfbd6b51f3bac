/*
 * Moves inputs from guest to host and state from host to guest, tolerating lost, repeated and
 * reordered payloads. The host queues fresh inputs and reports the last one it took in its next
 * snapshot; the guest drops its inputs up to that number and replays the rest over the restored
 * state. In return, input payloads name the last snapshot the guest applied, which the host uses
 * as a delta base. Ticks and sequence numbers travel as 16 bits and wrap, so they are compared
 * with newer16 and ahead16.
 */
#include "games_ui/realtime/rt_protocol.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "games_core/fnv32.h"
#include "games_ui/realtime/realtime_sim.h"

namespace qv::games::rt {

nlohmann::ordered_json Checkpoint::toJson() const {
  return {{"tick", tick}, {"ack", ack}, {"d", toBase64(bytes)}};
}

bool HostFrames::onInputPayload(std::span<const std::uint8_t> payload) {
  auto decoded = decodeInputs(payload);
  if (!decoded) return false;
  snapshotAck_ = decoded->snapshotAck;
  for (auto& e : decoded->entries) {
    // A payload can repeat recent inputs, oldest first, to cover a lost one: with 5 accepted, a
    // payload of 5, 6, 7 adds 6 and 7. Newest first would make 6 look old and lose it.
    if (lastAccepted_ && !newer16(*lastAccepted_, e.seq)) continue;  // repeated or old
    lastAccepted_ = e.seq;
    queue_.push_back({e.seq, std::move(e.bytes)});
  }
  while (queue_.size() > kHostQueue) queue_.pop_front();
  return true;
}

// The acknowledgement is cumulative: if 5 was pushed out of the full queue, taking 6 acknowledges
// both, and the guest stops replaying 5.
std::optional<HostFrames::Queued> HostFrames::takeInput() {
  if (queue_.empty()) return std::nullopt;
  auto q = std::move(queue_.front());
  queue_.pop_front();
  inputAck_ = q.seq;
  return q;
}

const std::vector<std::uint8_t>* HostFrames::historyAt(std::uint16_t tick) const {
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (it->first == tick) return &it->second;
  }
  return nullptr;
}

void HostFrames::remember(std::uint16_t tick, std::span<const std::uint8_t> state) {
  for (auto it = history_.begin(); it != history_.end(); ++it) {
    if (it->first == tick) {
      spare_.push_back(std::move(it->second));
      history_.erase(it);
      break;
    }
  }
  std::vector<std::uint8_t> copy;
  if (!spare_.empty()) {
    copy = std::move(spare_.back());
    spare_.pop_back();
  }
  copy.assign(state.begin(), state.end());
  history_.emplace_back(tick, std::move(copy));
  while (history_.size() > kHistory) {
    spare_.push_back(std::move(history_.front().second));
    history_.pop_front();
  }
}

std::optional<std::span<const std::uint8_t>> HostFrames::buildSnapshot(
    std::int64_t tick, std::span<const std::uint8_t> state, bool full) {
  const auto t16 = static_cast<std::uint16_t>(tick & 0xFFFF);
  // Recorded before the base lookup, since remember may drop entries that a pointer from historyAt
  // refers to.
  remember(t16, state);
  std::optional<std::uint32_t> hash;
  if (tick % kHashEvery == 0) hash = fnv32(state);
  bool sendFull = full || forceFull_ || tick - lastFullTick_ >= kFullEvery;
  std::optional<std::uint16_t> base;
  if (!sendFull) {
    const std::vector<std::uint8_t>* b = snapshotAck_ ? historyAt(*snapshotAck_) : nullptr;
    // The 12 is the largest delta header (6 bytes, 2 for the base tick, 4 for the hash), the 6 a
    // full header without a hash. For a 100-byte state the delta must stay under 94 bytes, or the
    // full state goes out.
    if (b != nullptr && ahead16(*snapshotAck_, t16) <= kDeltaReach &&
        buildDelta(*b, state, delta_) && delta_.size() + 12 < state.size() + 6) {
      base = *snapshotAck_;
    } else {
      sendFull = true;
    }
  }
  encodeSnapshot(t16, inputAck_, base, hash, base ? std::span<const std::uint8_t>(delta_) : state,
                 payload_);
  if (sendFull) {
    lastFullTick_ = tick;
    forceFull_ = false;
  }
  if (payload_.size() > kMaxPayload) {
    if (diag_)
      diag_("rt.oversize", "snapshot " + std::to_string(payload_.size()) + " bytes dropped");
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(payload_);
}

// Carries inputAck_ so the guest can drop the inputs the host has already taken.
std::optional<Checkpoint> HostFrames::checkpoint(std::int64_t tick,
                                                 std::span<const std::uint8_t> state) {
  if (state.size() > kMaxPayload) return std::nullopt;
  forceFull_ = true;
  return Checkpoint{static_cast<std::uint16_t>(tick & 0xFFFF), inputAck_,
                    std::vector<std::uint8_t>(state.begin(), state.end())};
}

// The first number is 1, so the host's initial acknowledgement of 0 covers no input. Only the
// newest 30 unacknowledged inputs, one second's worth, stay available for replay.
std::uint16_t GuestFrames::addInput(std::vector<std::uint8_t> bytes) {
  seq_ = static_cast<std::uint16_t>(seq_ + 1);
  InputEntry e{seq_, estimatedTick(), std::move(bytes)};
  unacked_.push_back(e);
  while (unacked_.size() > kUnacked) unacked_.pop_front();
  recent_.push_back(std::move(e));
  while (recent_.size() > kRecent) recent_.pop_front();
  return seq_;
}

// Acknowledged inputs stay in recent_ and are sent again; the host skips them by number.
void GuestFrames::encodeInputs(bool newestOnly, std::vector<std::uint8_t>& out) const {
  out.clear();
  if (recent_.empty()) return;
  std::vector<InputEntry> entries;
  if (newestOnly) {
    entries.push_back(recent_.back());
  } else {
    entries.assign(recent_.begin(), recent_.end());
  }
  rt::encodeInputs(lastApplied_.value_or(0), entries, out);
}

const std::vector<std::uint8_t>* GuestFrames::baseAt(std::uint16_t tick) const {
  for (auto it = bases_.rbegin(); it != bases_.rend(); ++it) {
    if (it->first == tick) return &it->second;
  }
  return nullptr;
}

// Ignored covers an old tick or a delta whose base is gone; only bad results raise the counter.
GuestFrames::Outcome GuestFrames::onSnapshotPayload(std::span<const std::uint8_t> payload) {
  const auto h = parseSnapshotHeader(payload);
  if (!h) {
    ++bad_;
    return Outcome::bad;
  }
  if (lastApplied_ && !newer16(*lastApplied_, h->tick)) return Outcome::ignored;
  std::span<const std::uint8_t> body;
  if (h->delta()) {
    const auto* base = baseAt(h->baseTick);
    if (base == nullptr) return Outcome::ignored;
    if (!applyDelta(*base, payload, h->bodyOffset, scratch_)) {
      ++bad_;
      return Outcome::bad;
    }
    body = scratch_;
  } else {
    body = payload.subspan(h->bodyOffset);
  }
  if (body.empty() || body.size() > kMaxPayload) {
    ++bad_;
    return Outcome::bad;
  }
  return applyInner(h->tick, h->inputAck, body,
                    h->hashed() ? std::optional<std::uint32_t>(h->hash) : std::nullopt);
}

GuestFrames::Outcome GuestFrames::applyInner(std::uint16_t tick, std::uint16_t ack,
                                             std::span<const std::uint8_t> body,
                                             std::optional<std::uint32_t> hash) {
  // Checked before restore, so a mismatch leaves the simulation and the stored bases as they were.
  if (hash && fnv32(body) != *hash) {
    ++bad_;
    if (diag_) diag_("rt.hash", "checksum mismatch tick=" + std::to_string(tick));
    return Outcome::bad;
  }
  bool restored = false;
  try {
    restored = sim_->restore(body);
  } catch (const std::exception&) {
    restored = false;
  }
  if (!restored) {
    ++bad_;
    return Outcome::bad;
  }
  // body may point into a base that is about to be replaced: copy first.
  std::vector<std::uint8_t> copy(body.begin(), body.end());
  for (auto it = bases_.begin(); it != bases_.end(); ++it) {
    if (it->first == tick) {
      bases_.erase(it);
      break;
    }
  }
  bases_.emplace_back(tick, std::move(copy));
  while (bases_.size() > kGuestBases) bases_.pop_front();
  // Set only after a successful restore: the next input payload names this tick, and the host may
  // then build deltas on it.
  lastApplied_ = tick;
  ticksSince_ = 0;
  // With ack 7 and inputs 6 to 9 unacknowledged, 6 and 7 go and 8 and 9 are replayed.
  std::erase_if(unacked_, [ack](const InputEntry& e) { return !newer16(ack, e.seq); });
  pending_.clear();
  for (const auto& e : unacked_) pending_.push_back(e.bytes);
  // A throw here does not undo the snapshot, which is already restored and stored as a base.
  try {
    sim_->reconcile(own_, pending_);
  } catch (const std::exception&) {
  }
  if (hash && diag_) {
    diag_("rt.drift", "tick=" + std::to_string(tick) +
                          " predErr=" + std::to_string(sim_->lastPredictionError()) + " unacked=" +
                          std::to_string(unacked_.size()) + " bad=" + std::to_string(bad_));
  }
  ++applied_;
  return Outcome::applied;
}

// Goes to applyInner without the newer-tick test, so a checkpoint can also set the guest back to
// an earlier tick.
GuestFrames::Outcome GuestFrames::applyCheckpoint(const nlohmann::ordered_json& payload) {
  if (!payload.is_object()) return Outcome::ignored;
  const auto t = payload.find("tick");
  const auto a = payload.find("ack");
  const auto d = payload.find("d");
  if (t == payload.end() || a == payload.end() || d == payload.end()) return Outcome::ignored;
  if (!t->is_number_integer() || !a->is_number_integer() || !d->is_string()) {
    return Outcome::ignored;
  }
  const auto& text = d->get_ref<const std::string&>();
  // Bounds the decoding work; 700 bytes take 936 characters, so the largest state still fits.
  if (text.size() > kCheckpointTextMax) return Outcome::ignored;
  auto bytes = fromBase64Strict(text);
  if (!bytes || bytes->size() > kMaxPayload) return Outcome::ignored;
  // Integers of any size or sign reduce modulo 65536.
  const auto mod16 = [](const nlohmann::ordered_json& v) {
    return v.is_number_unsigned() ? static_cast<std::uint16_t>(v.get<std::uint64_t>() & 0xFFFF)
                                  : static_cast<std::uint16_t>(v.get<std::int64_t>() & 0xFFFF);
  };
  return applyInner(mod16(*t), mod16(*a), *bytes, std::nullopt);
}

}  // namespace qv::games::rt

/*
 * Decodes the fixed-layout incoming record, either into an owned LeanIncoming variant or field by
 * field through LeanIncomingView. The kind at offset 4 picks the item, and for tactile items the
 * byte at offset 78 picks the sub-kind. toIncoming decodes first and then passes the item through
 * the policy, which replaces remote control input with a gated drop.
 */
#include "lean/lean_incoming.h"

#include "lean/lean_event.h"
#include "lean/lean_record.h"

namespace qv::lean {

LeanIncoming decodeIncoming(std::span<const uint8_t> record, std::span<const uint8_t> media) {
  // Must precede the length read at offset 12, which a shorter record may not contain.
  if (record.size() < kLeanIncomingRecordSize) return IncomingDropped{DropReason::malformed};
  const uint32_t len = record::get<uint32_t>(record.data(), 12);
  // A length equal to the buffer is accepted: with 1500 bytes of media, 1500 passes and 1501 is
  // malformed. first(len) requires this bound.
  if (len > media.size()) return IncomingDropped{DropReason::malformed};
  return decodeIncomingBytes(record, media.first(len));
}

LeanIncoming decodeIncomingBytes(std::span<const uint8_t> rec, std::span<const uint8_t> p) {
  // Checked again because this function can be called directly; the fields below reach up to
  // offset 84.
  if (rec.size() < kLeanIncomingRecordSize) return IncomingDropped{DropReason::malformed};
  const uint8_t* r = rec.data();
  const int32_t kind = record::get<int32_t>(r, 4);
  const int64_t seq = record::get<int64_t>(r, 16);
  switch (kind) {
    case 1:
      return IncomingAudio{seq, std::vector<uint8_t>(p.begin(), p.end()), r[73] != 0, r[74], r[75]};
    case 2:
      switch (r[78]) {
        case 0:
          return IncomingStop{seq};
        case 1: {
          TactileBall ball;
          ball.active = r[81] != 0;
          ball.pos = record::get<float>(r, 40);
          ball.amp = record::get<float>(r, 44);
          ball.speed = record::get<float>(r, 48);
          // Without the flag at offset 82, freq keeps the default of TactileBall.
          if (r[82]) ball.freq = record::get<float>(r, 52);
          return IncomingBall{seq, ball};
        }
        case 2:
          return IncomingLevels{seq, r[83], std::vector<uint8_t>(p.begin(), p.end())};
        case 4:
          return IncomingStopAck{seq};
        default:
          // Sub-kind 3 and every unlisted number land here. Mode bytes above 4 are clamped, so 9
          // becomes 4, before the cast to the enum.
          return IncomingCtrlBin{seq, static_cast<CtrlMode>(r[84] > 4 ? 4 : r[84]),
                                 ctrlCommandsOf(p)};
      }
    case 3:
      return IncomingReport{};
    case 4: {
      const uint32_t reason = record::get<uint32_t>(r, 8);
      // Reasons above 5 are clamped to 5, so 200 reads as 5.
      return IncomingDropped{static_cast<DropReason>(reason > 5 ? 5 : reason)};
    }
    default:
      return IncomingHandled{};
  }
}

// The answer depends on the item's type alone, not on latched_. Audio, stops, acknowledgements,
// reports and existing drops pass unchanged.
LeanIncoming TactileSafetyPolicy::filter(LeanIncoming item) const {
  if (std::holds_alternative<IncomingCtrlBin>(item) ||
      std::holds_alternative<IncomingLevels>(item) || std::holds_alternative<IncomingBall>(item))
    return IncomingDropped{DropReason::gated};
  return item;
}

LeanIncomingKind LeanIncomingView::kind() const noexcept {
  // Gating overrides the record's own kind, in step with toIncoming.
  if (gated_) return LeanIncomingKind::dropped;
  switch (record::get<int32_t>(record_, 4)) {
    case 1:
      return LeanIncomingKind::audio;
    case 2:
      return LeanIncomingKind::tactile;
    case 3:
      return LeanIncomingKind::report;
    case 4:
      return LeanIncomingKind::dropped;
    default:
      return LeanIncomingKind::handled;
  }
}

std::span<const uint8_t> LeanIncomingView::payload() const noexcept {
  const uint32_t len = record::get<uint32_t>(record_, 12);
  if (len > kLeanMediaSize) return {};
  return std::span<const uint8_t>(media_, len);
}

int64_t LeanIncomingView::tick() const noexcept {
  return record::get<int64_t>(record_, 16);
}
bool LeanIncomingView::marked() const noexcept {
  return record_[73] != 0;
}
uint8_t LeanIncomingView::frameMs() const noexcept {
  return record_[74];
}
uint8_t LeanIncomingView::frameClass() const noexcept {
  return record_[75];
}
uint8_t LeanIncomingView::tactileKind() const noexcept {
  return record_[78];
}

// Must agree with the sub-kinds in decodeIncomingBytes and the types that filter gates; a new
// harmless sub-kind needs a change in all three.
bool LeanIncomingView::isRemoteControl() const noexcept {
  // Every sub-kind but stop (0) and stop acknowledged (4) is remote input:
  // control commands come with any other number, not only 3.
  const uint8_t sub = record_[78];
  return record::get<int32_t>(record_, 4) == 2 && sub != 0 && sub != 4;
}

LeanIncoming LeanIncomingView::toIncoming() const {
  // A gated item is dropped without decoding, so no payload is copied.
  if (gated_) return IncomingDropped{DropReason::gated};
  return policy_->filter(decodeIncoming(std::span<const uint8_t>(record_, kLeanIncomingRecordSize),
                                        std::span<const uint8_t>(media_, kLeanMediaSize)));
}

}  // namespace qv::lean

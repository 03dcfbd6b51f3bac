/*
 * Defines one small value type per event and joins them in the LeanEvent variant, so a consumer
 * picks its case by type instead of by kind number. The events own their bytes and text, and so
 * can be stored or queued after the native buffers are reused. A new library event needs a struct,
 * an entry in the variant and a case in decodeEvent; without the case it decodes to nothing.
 */
#pragma once
// The events of a lean connection, decoded from the library's 88-byte event
// record and its payload.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lean/lean_codec_types.h"

namespace qv::lean {

using LeanBytes = std::vector<uint8_t>;

// For events that carry no data. Two values of one such type are always equal; the operator is
// still needed because comparing two variants requires it of each alternative.
#define QV_LEAN_EMPTY_EVENT(Name)                 \
  struct Name {                                   \
    bool operator==(const Name&) const = default; \
  }

struct LeanEstablished {
  std::vector<uint8_t> peerIdentity;  // 32 bytes
  bool operator==(const LeanEstablished&) const = default;
};
struct LeanHandshakeFailed {
  HandshakeFailure failure = HandshakeFailure::unknown;
  bool operator==(const LeanHandshakeFailed&) const = default;
};
// The raw code is stored and reason() derives the category from it, so a code that maps to other
// can still be read.
struct LeanClosed {
  uint32_t code = 0;
  bool byPeer = false;
  LeanCloseReason reason() const noexcept;
  bool operator==(const LeanClosed&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanBlocked);
struct LeanMessage {
  LeanBytes bytes;
  bool operator==(const LeanMessage&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanStreamCfgEvent);
QV_LEAN_EMPTY_EVENT(LeanPeerStop);
// Check stale.all before the channels: an unreadable entry sets it and leaves the list empty.
struct LeanTactileWatchdog {
  LeanStaleSet stale;
  bool operator==(const LeanTactileWatchdog&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanStopAcked);
// Here the 32-bit recording comes from the record's second number field, whereas the refused and
// fail-closed events take theirs from the 64-bit value field.
struct LeanPeerRecording {
  bool active = false;
  uint32_t recording = 0;
  uint64_t value = 0;
  bool operator==(const LeanPeerRecording&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanRecordingPermitted);
struct LeanRecordingRefused {
  uint64_t recording = 0;
  bool operator==(const LeanRecordingRefused&) const = default;
};
struct LeanRecordingFailClosed {
  uint64_t recording = 0;
  bool operator==(const LeanRecordingFailClosed&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanPathDead);
QV_LEAN_EMPTY_EVENT(LeanKeysRotated);
QV_LEAN_EMPTY_EVENT(LeanRekeyFailed);
QV_LEAN_EMPTY_EVENT(LeanRtt);
QV_LEAN_EMPTY_EVENT(LeanDecisionChanged);
// The decoder does not check the length. leanChallengeMessage takes exactly 32 bytes, so a
// receiver has to check before making that span.
struct LeanSignatureRequested {
  LeanBytes bytes;
  bool operator==(const LeanSignatureRequested&) const = default;
};
struct LeanLossyMessage {
  LeanBytes bytes;
  bool operator==(const LeanLossyMessage&) const = default;
};
// Numbers past 4 arrive as the state with value 4.
struct LeanIceStateChanged {
  LeanIceState state = LeanIceState::newState;
  bool operator==(const LeanIceStateChanged&) const = default;
};
struct LeanPairSelected {
  bool relayed = false;
  bool operator==(const LeanPairSelected&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanIceRestarted);
QV_LEAN_EMPTY_EVENT(LeanGatheringDone);
QV_LEAN_EMPTY_EVENT(LeanGatherFailed);
QV_LEAN_EMPTY_EVENT(LeanConsentLost);
QV_LEAN_EMPTY_EVENT(LeanConsentRestored);
// Valid UTF-8 even when the payload was not, since malformed bytes were replaced while decoding.
struct LeanLocalSignal {
  std::string text;
  bool operator==(const LeanLocalSignal&) const = default;
};
QV_LEAN_EMPTY_EVENT(LeanIoFailed);
QV_LEAN_EMPTY_EVENT(LeanRelayBound);
QV_LEAN_EMPTY_EVENT(LeanRelayRejected);
QV_LEAN_EMPTY_EVENT(LeanRelayLost);
QV_LEAN_EMPTY_EVENT(LeanRelayHandOverRefused);
QV_LEAN_EMPTY_EVENT(LeanRelayExpired);
// Made by the connection when its signature was taken, not decoded.
QV_LEAN_EMPTY_EVENT(LeanSignatureProvided);

#undef QV_LEAN_EMPTY_EVENT

using LeanEvent = std::variant<
    LeanEstablished, LeanHandshakeFailed, LeanClosed, LeanBlocked, LeanMessage, LeanStreamCfgEvent,
    LeanPeerStop, LeanTactileWatchdog, LeanStopAcked, LeanPeerRecording, LeanRecordingPermitted,
    LeanRecordingRefused, LeanRecordingFailClosed, LeanPathDead, LeanKeysRotated, LeanRekeyFailed,
    LeanRtt, LeanDecisionChanged, LeanSignatureRequested, LeanLossyMessage, LeanIceStateChanged,
    LeanPairSelected, LeanIceRestarted, LeanGatheringDone, LeanGatherFailed, LeanConsentLost,
    LeanConsentRestored, LeanLocalSignal, LeanIoFailed, LeanRelayBound, LeanRelayRejected,
    LeanRelayLost, LeanRelayHandOverRefused, LeanRelayExpired, LeanSignatureProvided>;

// A shorter record span decodes to nothing; a longer one is accepted and the extra bytes are
// ignored.
inline constexpr size_t kLeanEventRecordSize = 88;

// record: the 88-byte event record; payload: the payload buffer, of which the
// record's length field names the used bytes (a length past the buffer
// decodes to nothing). Unknown kinds decode to nothing.
std::optional<LeanEvent> decodeEvent(std::span<const uint8_t> record,
                                     std::span<const uint8_t> payload);
// The 12 bytes of a LeanDecisionNative record.
EncoderDecision decisionOf(std::span<const uint8_t> decision12);
HandshakeFailure handshakeFailureOf(uint32_t code) noexcept;
LeanStaleSet staleSetOf(std::span<const uint8_t> payload, bool allFlag);
// A kind above 2 is read as linear, so an unknown kind does not drop the command.
std::vector<CtrlCommand> ctrlCommandsOf(std::span<const uint8_t> payload);

}  // namespace qv::lean

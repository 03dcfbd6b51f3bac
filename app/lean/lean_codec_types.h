/*
 * Plain value types for control commands, tactile messages, encoder decisions and watchdog
 * channels, kept free of native memory. Variants separate the alternatives, so a reader asks which
 * type is held instead of checking a tag. LeanConnection turns a TactileMessage into its native
 * record and returns an EncoderDecision from the library's answer.
 */
#pragma once
// Value types the transport library's event and incoming records decode to.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::lean {

// sendTactile writes the numeric value as one byte, voice as 0 up to audio as 4, so reordering the
// names would change what is sent.
enum class CtrlMode : uint8_t { voice, onScreen, pattern, videoTracking, audio };
// Also sent as its number, in byte 2 of a command entry.
enum class CtrlKind : uint8_t { scalar, rotate, linear };
enum class DropReason : uint8_t { malformed, gated, replay, auth, dead, badPlaintext };
enum class HandshakeFailure {
  unknown,
  noise,
  payload,
  signature,
  denied,
  notAllowed,
  timeout,
  identity,
  identityChanged
};
enum class LeanIceState { newState, checking, connected, completed, disconnected };
enum class LeanCloseReason { normal, blocked, protocol, timeout, backlogOverflow, other };

// One control command; its 8-byte entry: device, feature, kind, flags (1
// clockwise, 2 duration present), value, duration (little-endian).
struct CtrlCommand {
  uint8_t device = 0;
  uint8_t feature = 0;
  CtrlKind kind = CtrlKind::scalar;
  bool clockwise = false;
  uint16_t value = 0;
  // Absent and zero differ: both send 0 as the duration, but only a present value sets flag 2.
  std::optional<uint16_t> durationMs;
  bool operator==(const CtrlCommand&) const = default;
};

struct EncoderDecision {
  uint32_t frameMs = 0;
  uint32_t kbps = 0;
  bool fec = false;
  uint8_t loss = 0;
  bool dtx = false;
  bool red = false;
  bool operator==(const EncoderDecision&) const = default;
  // "EncoderDecision(20ms, 32kbps, fec=true, loss=5, dtx=false, red=false)"
  std::string toString() const;
};

struct TactileBall {
  bool active = false;
  float pos = 0, amp = 0, speed = 0;
  // Sent as 0 together with a cleared presence byte when absent, so a real 0 stays distinct.
  std::optional<float> freq;
  bool operator==(const TactileBall&) const = default;
};
struct TactileCtrlBin {
  CtrlMode mode = CtrlMode::voice;
  // Order is kept when the entries are written; more than kMaxCommands makes sendTactile throw.
  std::vector<CtrlCommand> commands;
  bool operator==(const TactileCtrlBin&) const = default;
};
using TactileMessage = std::variant<TactileBall, TactileCtrlBin>;

// Stale tactile channels of a watchdog event.
struct LeanBallChannel {
  // There are no fields to compare, so any two values are equal.
  bool operator==(const LeanBallChannel&) const = default;
};
struct LeanLevelsChannel {
  uint8_t channel = 0;
  bool operator==(const LeanLevelsChannel&) const = default;
};
struct LeanCtrlChannel {
  uint8_t device = 0;
  uint8_t feature = 0;
  bool operator==(const LeanCtrlChannel&) const = default;
};
using LeanTactileChannel = std::variant<LeanBallChannel, LeanLevelsChannel, LeanCtrlChannel>;
size_t hashOf(const LeanTactileChannel& channel) noexcept;
size_t hashOf(const CtrlCommand& command) noexcept;
size_t hashOf(const EncoderDecision& decision) noexcept;

struct LeanStaleSet {
  std::vector<LeanTactileChannel> channels;
  // Stands apart from the list, so an empty list alone does not mean that all channels are stale.
  bool all = false;
  bool operator==(const LeanStaleSet&) const = default;
};

}  // namespace qv::lean

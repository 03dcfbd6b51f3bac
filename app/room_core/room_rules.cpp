/*
 * Holds the signalling rules as functions of their arguments, with no state between calls. Hex
 * helpers convert session ids and feed the lean-binding proof; the text functions map codes and
 * reasons to what the user reads, and two predicates sort join failures. leanOp classifies a
 * payload, and the carrier selector describes its choice for a log line.
 */
#include "room_core/room_rules.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"

namespace qv::room {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, though meshHex writes lowercase only; -1 marks a character that is not
// hex.
int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
}  // namespace

std::string meshHex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: byte 0xAF becomes "af".
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::array<uint8_t, 16> meshUnhex(std::string_view text) {
  std::array<uint8_t, 16> out{};
  if (text.size() != 32) return out;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(text[2 * i]);
    const int lo = hexValue(text[2 * i + 1]);
    // A bad pair zeroes its own byte and the rest still decode, so the caller cannot tell bad
    // input from real zeros.
    out[i] = hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The parameter order is not the byte order. The server checks the proof against the same bytes,
// so a changed order or separator makes it fail.
std::vector<uint8_t> leanBindProofBytes(uint64_t sessionNumber, std::string_view clientId,
                                        std::string_view principal,
                                        std::span<const uint8_t> publicKey, std::string_view roomId,
                                        std::string_view serverId) {
  std::vector<uint8_t> out;
  for (std::string_view part : {kLeanBindProofLabel, serverId, principal, roomId}) {
    appendText(out, part);
    // The zero byte marks where a part ends; without it "ab" then "c" would give the same bytes as
    // "a" then "bc".
    out.push_back(0);
  }
  appendText(out, std::to_string(sessionNumber));
  out.push_back(0);
  appendText(out, clientId);
  out.push_back(0);
  // Goes last with no zero after it; a 32-byte key adds 64 characters.
  appendText(out, meshHex(publicKey));
  return out;
}

std::string connectionFailureText(v2::V2FailureKind kind) {
  switch (kind) {
    case v2::V2FailureKind::unsupportedVersion:
      return "This server needs a newer version of the app.";
    case v2::V2FailureKind::unauthorized:
    case v2::V2FailureKind::forbidden:
    case v2::V2FailureKind::noCredential:
      return "Your access to this server was refused.";
    default:
      return "Could not reach the server. Check your connection and try again.";
  }
}

std::string joinFailureText(int code, std::string_view key, bool live) {
  // Must come before the plain 4403 test, which would otherwise catch it. This text is the same
  // for rooms and calls.
  if (code == 4403 && key == "account_required") return "You must be logged in to interact live";
  if (code == 4403) return live ? "You cannot join this room." : "You cannot join this call.";
  // 4408 with any other key falls through to the general text at the end.
  if (code == 4408 && key == "room_full") return "The stage is full.";
  if (code == 4404) return live ? "The room has ended." : "The call has ended.";
  return live ? "Could not connect to the room." : "The call could not connect.";
}

std::string leanBindFailureText(std::string_view reason) {
  if (reason == "account_required") {
    return "Speaking in a live room needs an account. Sign in to speak; you can keep listening.";
  }
  if (reason == "lean_unavailable") return "Speaking is not available on this server right now.";
  if (reason == "not_a_speaker")
    return "You are listening in this room. Join as a speaker to talk.";
  if (reason == "key_in_use") return "This device is already speaking in this room.";
  if (reason == "bad_device" || reason == "bad_proof") {
    return "This device could not prove itself to the room. Try again.";
  }
  if (reason == "lean_rate" || reason == "limited") {
    return "Too many attempts. Wait a moment and try again.";
  }
  // An unknown reason gets the general text, so new server reasons still show something readable.
  return std::string(kSpeakersFailureText);
}

bool isTerminalJoinFailure(const MeshJoinFailure& f) {
  const int code = f.code();
  const std::string& reason = f.reason();
  // Either side is enough: a listed code counts whatever its reason, and a listed reason whatever
  // its code.
  return code == 4403 || code == 4404 || code == 4408 || reason == "not_found" ||
         reason == "call_state" || reason == "call_room";
}

bool isForgottenCall(const MeshJoinFailure& f) {
  const std::string& reason = f.reason();
  // The codes count only when no reason came with them: 4403 with an empty reason is a forgotten
  // call, 4403 with "account_required" is not.
  return reason == "call_room" || reason == "not_found" ||
         (reason.empty() && (f.code() == 4403 || f.code() == 4404));
}

std::optional<uint8_t> leanOp(std::span<const uint8_t> payload) {
  // A view on the payload, not a copy, so the bytes must outlive the parsing.
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  const auto json = app::parseJsonBounded(text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto op = json->find("op");
  // The type is checked before get_ref, which throws when the value is not a string.
  if (op == json->end() || !op->is_string()) return std::nullopt;
  // The position is the returned number, so the order is fixed: "signal" gives 2. The loop bound
  // of 5 has to follow the table's length.
  static constexpr std::string_view kOps[] = {"offer", "answer", "signal", "decline", "bye"};
  const std::string& name = op->get_ref<const std::string&>();
  for (uint8_t i = 0; i < 5; ++i) {
    if (name == kOps[i]) return i;
  }
  return std::nullopt;
}

std::string toString(LeanSigCarrierKind kind) {
  return kind == LeanSigCarrierKind::sigLean ? "LeanSigCarrierKind.sigLean"
                                             : "LeanSigCarrierKind.envelope";
}

std::string LeanSigCarrierSelector::describe() const {
  // Asks carrier() instead of repeating its rule. Advertised and then refused gives
  // "sigcarrier=envelope advertised=true refused=true".
  const std::string name = carrier() == LeanSigCarrierKind::sigLean ? "sigLean" : "envelope";
  return "sigcarrier=" + name + " advertised=" + (advertised ? "true" : "false") +
         " refused=" + (refused ? "true" : "false");
}

}  // namespace qv::room

// The room signalling rules that need no connection: hex forms of session
// ids, the texts users see for failures, the lean-binding proof, the choice
// of carrier for peer signalling and the op of a "LEAN1" payload.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "room_core/mesh_types.h"
#include "v2_client/v2_failure.h"

namespace qv::room {

// Every byte as two lowercase hex digits.
std::string meshHex(std::span<const uint8_t> bytes);
// 16 bytes: zeros unless the text is exactly 32 characters; a pair that is
// not hex gives 0.
std::array<uint8_t, 16> meshUnhex(std::string_view text);

// The ASCII label at the head of every lean-binding proof; the server
// checks proofs against the same text.
inline constexpr std::string_view kLeanBindProofLabel = "qv.lean.bind-proof.v1";
static_assert(kLeanBindProofLabel.size() == 21);

// Label, server id, principal, room id, session number in decimal and
// client id, each followed by a zero byte, then meshHex of the public key.
std::vector<uint8_t> leanBindProofBytes(uint64_t sessionNumber, std::string_view clientId,
                                        std::string_view principal,
                                        std::span<const uint8_t> publicKey, std::string_view roomId,
                                        std::string_view serverId);

// What the user reads when a connection fails for good, or a join, a lean
// binding or the whole reconnect fails.
std::string connectionFailureText(v2::V2FailureKind kind);
std::string joinFailureText(int code, std::string_view key, bool live);
std::string leanBindFailureText(std::string_view reason);
inline constexpr std::string_view kGiveUpText = "Call ended: could not reconnect";
inline constexpr std::string_view kSpeakersFailureText =
    "Could not connect to the speakers. Try again.";
// Codes 4403, 4404, 4408; reasons "not_found", "call_state", "call_room".
bool isTerminalJoinFailure(const MeshJoinFailure& failure);
// A "call-" room whose call the server no longer knows.
bool isForgottenCall(const MeshJoinFailure& failure);

// The "op" of a "LEAN1" payload's JSON object: offer 0, answer 1, signal 2,
// decline 3, bye 4; none for anything else.
std::optional<uint8_t> leanOp(std::span<const uint8_t> payload);
inline constexpr size_t kSigLeanPayloadLimit = 4096;
inline constexpr uint32_t kSigLeanFeature = 4;

enum class LeanSigCarrierKind { envelope, sigLean };
std::string toString(LeanSigCarrierKind kind);

// Whether "LEAN1" signalling may use sig.lean: advertised by the welcome and
// not refused since.
struct LeanSigCarrierSelector {
  bool advertised = false;
  bool refused = false;

  void noteWelcomeFeatures(uint32_t features) noexcept {
    advertised = (features & kSigLeanFeature) != 0;
    refused = false;
  }
  void noteRefused() noexcept { refused = true; }
  LeanSigCarrierKind carrier() const noexcept {
    return advertised && !refused ? LeanSigCarrierKind::sigLean : LeanSigCarrierKind::envelope;
  }
  std::string describe() const;
};

}  // namespace qv::room

#pragma once
// The small formats two peer links exchange: the signalling envelope, the
// offer built from tokens, the canonical JSON writer of the in-band wire,
// the key binding of a call, the capability announcements and the
// classification of every received control text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lean/signalling/transport_offer.h"

namespace qv::room_media {

// Compact JSON with keys ordered by their UTF-8 bytes. Throws
// std::invalid_argument ("not a JSON value") for binary values, non-finite
// numbers and text that is not UTF-8.
std::string canonicalJson(const nlohmann::json& value);

struct LeanEnvelope {
  static constexpr std::size_t kMaxQueuedSignals = 64;

  // {"type": "lean", "targetId", "tx"?, "lean"?, "fallback"?}. A signal that
  // is not JSON leaves "lean" out.
  static nlohmann::ordered_json build(const std::string& targetId,
                                      const std::optional<std::vector<std::string>>& tokens,
                                      const std::optional<std::string>& signalJson,
                                      const std::optional<nlohmann::json>& fallback = {});
  static std::vector<std::string> firstTokens() { return {"lean1", "dc1"}; }

  // The remote lean signal as JSON text, absent when none came.
  std::optional<std::string> signalJson;
};

// An offer with the tokens, carrying the fixed signalling when "lean1" is
// among them.
lean::TransportOffer offerFromTokens(const std::vector<std::string>& tokens);

// The keys a call is bound to.
struct LeanCallBinding {
  bool creatorFlag = false;
  std::vector<std::uint8_t> preSharedKey;
  std::vector<std::vector<std::uint8_t>> peerKeys;

  // Compares every byte of every key of the same length (no early exit).
  bool allows(const std::optional<std::vector<std::uint8_t>>& key) const noexcept;
  bool allows(std::span<const std::uint8_t> key) const noexcept;
};

// {"type":"lean.audio.caps","plat":"desktop","link":…,"exp":0|1}
std::string leanAudioCapsMessage(std::string_view linkClass, bool expensive);
// {"type":"LEAN_TACTILE","ok":…}
std::string leanTactileCapsMessage(bool ok);

// What a peer says of its platform and link; absent members stay absent.
struct LeanRemoteCaps {
  std::optional<std::string> platform;
  std::optional<std::string> link;
  std::optional<bool> expensive;
  bool operator==(const LeanRemoteCaps&) const = default;
  // "desktop/wifi/1", "?" for absent members.
  std::string tripleText() const;
  // "remote plat=… link=… exp=…"
  std::string diagText() const;
};

struct LeanControlAudioCaps {
  LeanRemoteCaps caps;
};
struct LeanControlTactile {
  bool ok = false;
};
struct LeanControlText {
  std::string text;
};
struct LeanControlDropped {};
using LeanControlInput =
    std::variant<LeanControlDropped, LeanControlAudioCaps, LeanControlTactile, LeanControlText>;

// Malformed UTF-8 and texts above 8,192 UTF-16 units are dropped; audio
// and tactile capability messages are recognised; everything else is text.
LeanControlInput classifyLeanControl(std::span<const std::uint8_t> bytes);
inline constexpr std::size_t kLeanMaxControlUnits = 8192;

}  // namespace qv::room_media

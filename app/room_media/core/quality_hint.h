#pragma once
// The two texts in which call peers agree on a connection fix:
// "QUALITY_HINT" (please adjust your side) and "QUALITY_HINT_ACK" (done or
// not). Peer texts are untrusted: every field is checked and clamped.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qv::room_media {

struct QualityHint {
  std::string id;  // 1..32 characters
  int ttl = 600;   // seconds
  std::optional<int> frameMs;
  std::optional<int> kbps;
  std::optional<bool> fec;
  std::optional<int> jitMs;

  // {"type", "v", "id", "ttl", "frameMs", "kbps", "fec", "jitMs"}, the last
  // four only when set.
  std::string toJson() const;
  // None for a map that is not a version-1 hint with a usable id; numbers
  // are rounded and clamped.
  static std::optional<QualityHint> parse(const nlohmann::json& map);

  bool operator==(const QualityHint&) const = default;
};

struct QualityHintAck {
  std::string id;
  bool applied = false;
  std::optional<double> lossPct;  // 0..100

  // {"type", "v", "id", "applied", "loss"}; "loss" rounded, only when known.
  std::string toJson() const;
  // None without "v" 1 and a text "id".
  static std::optional<QualityHintAck> parse(const nlohmann::json& map);

  bool operator==(const QualityHintAck&) const = default;
};

// Texts of this many characters or more are never read.
inline constexpr std::size_t kMaxFixTextChars = 513;
// What a control text of a peer is to the fix controller: a hint, an
// answer, or something for other handlers (too long, not JSON, not a map,
// another type). A hint or answer that fails its checks is still consumed.
struct FixText {
  enum class Kind { other, hint, ack } kind = Kind::other;
  std::optional<QualityHint> hint;    // only a valid one
  std::optional<QualityHintAck> ack;  // only a valid one
};
FixText classifyFixText(std::string_view text);

// Characters as UTF-16 code units, the way peers count them.
std::size_t utf16Length(std::string_view utf8);

}  // namespace qv::room_media

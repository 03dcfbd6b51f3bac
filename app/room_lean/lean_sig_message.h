#pragma once
// The "LEAN1" texts two devices of a call exchange through the server to
// pair up directly: offer, answer, link signals, decline, bye and restart.
// Each is the prefix followed by canonical JSON; nothing here is signed.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::room_lean {

enum class LeanSigOp { offer, answer, signal, decline, bye, restart };

// "offer" … "restart"
const char* leanSigOpName(LeanSigOp op) noexcept;
// "LeanSigOp.offer" …
std::string toString(LeanSigOp op);
// The op whose name equals the text exactly.
std::optional<LeanSigOp> parseLeanSigOp(std::string_view name) noexcept;

// A byte array of the wrong length given to a constructor.
class LeanSigArgumentError : public std::invalid_argument {
 public:
  LeanSigArgumentError(std::string name, std::size_t value, std::size_t expected);
  const std::string& name() const noexcept { return name_; }
  std::size_t value() const noexcept { return value_; }

 private:
  std::string name_;
  std::size_t value_;
};

class LeanSigMessage {
 public:
  static constexpr std::string_view kPrefix = "LEAN1";
  static constexpr std::size_t kMaxText = 12000;
  static constexpr std::size_t kMaxReasonBytes = 64;
  static constexpr std::size_t kSidBytes = 16;
  static constexpr std::size_t kIdBytes = 32;
  using Sid = std::array<std::uint8_t, kSidBytes>;
  using Key = std::array<std::uint8_t, kIdBytes>;

  static LeanSigMessage offer(std::span<const std::uint8_t> id, std::span<const std::uint8_t> sid);
  static LeanSigMessage answer(std::span<const std::uint8_t> id, nlohmann::json lean,
                               std::span<const std::uint8_t> sid);
  static LeanSigMessage signal(nlohmann::json lean, std::span<const std::uint8_t> sid);
  static LeanSigMessage decline(std::string_view reason, std::span<const std::uint8_t> sid);
  static LeanSigMessage bye(std::span<const std::uint8_t> sid);
  static LeanSigMessage restart();

  // Throws std::logic_error when the text would exceed 12,000 bytes.
  std::string encode() const;
  // None for anything that is not a well-formed message; never throws.
  static std::optional<LeanSigMessage> decode(std::string_view text) noexcept;
  static bool looksLikeLean(std::string_view text) noexcept {
    return text.substr(0, kPrefix.size()) == kPrefix;
  }

  LeanSigOp op() const noexcept { return op_; }
  const Sid& sid() const noexcept { return sid_; }
  const std::optional<Key>& id() const noexcept { return id_; }
  int profile() const noexcept { return profile_; }
  const std::optional<nlohmann::json>& lean() const noexcept { return lean_; }
  const std::string& reason() const noexcept { return reason_; }
  std::string sidHex() const;
  // Canonical JSON of the link's object, or none.
  std::optional<std::string> leanJson() const;

  bool operator==(const LeanSigMessage&) const = default;

  // The text itself when its UTF-8 form fits 64 bytes; otherwise the first
  // 64 bytes, a character cut in the middle becoming U+FFFD.
  static std::string cut(std::string_view text);

 private:
  explicit LeanSigMessage(LeanSigOp op) : op_(op) {}

  LeanSigOp op_;
  Sid sid_{};
  std::optional<Key> id_;
  int profile_ = 0;
  std::optional<nlohmann::json> lean_;
  std::string reason_;
};

}  // namespace qv::room_lean

// The text form of group key messages: "LEAN1" followed by one JSON object,
// at most 1024 bytes, told apart from peer signalling by "op":"gk". Byte
// strings are lower-case hexadecimal. The JSON text is not what is signed:
// helloSigned and keySigned give the signed bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::group {

struct GkHello {
  std::string room;
  uint8_t slot = 0;
  std::array<uint8_t, 32> x{};   // X25519 public key of this membership
  std::array<uint8_t, 32> id{};  // the device key
  std::array<uint8_t, 64> sig{};
  std::optional<uint8_t> e;  // the sender's current epoch
  bool operator==(const GkHello&) const = default;
};

struct GkKey {
  std::string room;
  uint8_t epoch = 0;
  uint8_t from = 0;
  uint8_t to = 0;
  std::array<uint8_t, 32> eph{};
  std::array<uint8_t, 48> box{};  // wrapped group key and tag
  std::array<uint8_t, 32> id{};
  std::array<uint8_t, 64> sig{};
  bool operator==(const GkKey&) const = default;
};

using GkMessage = std::variant<GkHello, GkKey>;

struct GkCodec {
  static constexpr std::string_view kPrefix = "LEAN1";
  static constexpr size_t kMaxText = 1024;
  static constexpr size_t kMaxRoom = 64;
  // Signature labels; distinct from each other and from every other label
  // and salt of ours.
  static constexpr char kHelloLabel[] = "hushlantern gk hello";  // 20 characters
  static constexpr char kKeyLabel[] = "hushlantern gk key";      // 18 characters

  // Throw std::logic_error "a gk message is larger than 1024 bytes".
  static std::string encodeHello(const GkHello& hello);
  static std::string encodeKey(const GkKey& key);
  // None for anything that is not a well-formed hello or key.
  static std::optional<GkMessage> decode(std::string_view text);
  static bool isGk(std::string_view text) noexcept;

  static std::vector<uint8_t> helloSigned(std::string_view room, uint8_t slot,
                                          const std::array<uint8_t, 32>& x);
  static std::vector<uint8_t> keySigned(std::string_view room, uint8_t epoch, uint8_t from,
                                        uint8_t to, const std::array<uint8_t, 32>& eph,
                                        const std::array<uint8_t, 48>& box);
};

}  // namespace qv::group

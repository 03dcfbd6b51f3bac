// The small toolbox for signed data: Ed25519 key pairs and signatures, the
// canonical JSON form of documents to be signed, unpadded base64url and
// lower-case hex.
#pragma once

#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::friends {

using Bytes = std::vector<std::uint8_t>;

// Malformed base64url or hex text.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document that has no canonical form (a value without a JSON form, text
// that is not UTF-8 or UTF-16 in UTF-8 clothing).
class CanonicalError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The private seed is wiped when the pair goes.
struct SigningKeyPair {
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> publicKey{};

  SigningKeyPair() = default;
  SigningKeyPair(const SigningKeyPair&) = default;
  SigningKeyPair& operator=(const SigningKeyPair&) = default;
  ~SigningKeyPair();
  Bytes publicKeyBytes() const { return Bytes(publicKey.begin(), publicKey.end()); }
};

class FriendsCrypto {
 public:
  // From the secure random source.
  static QCoro::Task<SigningKeyPair> newSigningKeyPair();
  // RFC 8032 key generation; the seed must be 32 bytes.
  static QCoro::Task<SigningKeyPair> signingKeyPairFromSeed(Bytes seed);
  // The 64-byte signature of the message.
  static QCoro::Task<Bytes> sign(SigningKeyPair keyPair, Bytes message);
  // Through the shared signature verifier (cached, batched).
  static QCoro::Task<bool> verify(Bytes publicKey, Bytes message, Bytes signature);

  // Keys sorted by UTF-16 code units, compact, UTF-8.
  static Bytes canonical(const nlohmann::json& value);
  static std::string canonicalText(const nlohmann::json& value);

  static std::string b64u(std::span<const std::uint8_t> bytes);
  static Bytes unb64u(std::string_view text);
  static std::string hex(std::span<const std::uint8_t> bytes);
  static Bytes unhex(std::string_view text);

  // The same work without a future, for code that is not a coroutine.
  static SigningKeyPair keyPairFromSeed(std::span<const std::uint8_t> seed);
  static Bytes signNow(const SigningKeyPair& keyPair, std::span<const std::uint8_t> message);
  // Plain Ed25519 verification; false for wrong sizes or any failure.
  static bool verifyNow(std::span<const std::uint8_t> publicKey,
                        std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> signature) noexcept;
};

}  // namespace qv::friends

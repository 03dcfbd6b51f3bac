#pragma once
// Certificate pins: "sha256:" + the unpadded base64url SHA-256 digest of a
// certificate's subject public key information (SPKI). Nothing here throws.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

struct V2Pin {
  static bool isValid(std::string_view pin);
  // Compares in constant time once both texts have the pin's length.
  static bool matches(std::string_view pin, std::span<const std::uint8_t> certificateDer);
  // The SPKI element (tag, length and content) of an X.509 certificate.
  static std::optional<std::vector<std::uint8_t>> spkiOfCertificate(
      std::span<const std::uint8_t> certificateDer);
  static std::string pinOfSpki(std::span<const std::uint8_t> spki);
};

}  // namespace qv::app

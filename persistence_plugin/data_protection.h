#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvanta_persistence {

// Plain bytes that are overwritten with zeros when dropped.
class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  WipedBytes(WipedBytes&& other) noexcept = default;
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  ~WipedBytes();
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void wipe();
  std::vector<uint8_t> bytes_;
};

// Protects data for the current user: only this user can unprotect it, and
// only with the same entropy. nullopt means the operation failed (for
// unprotect also: the blob did not authenticate).
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual std::optional<std::vector<uint8_t>> protect(
      std::span<const uint8_t> plaintext, std::u16string_view description,
      std::optional<std::span<const uint8_t>> entropy) = 0;
  virtual std::optional<WipedBytes> unprotect(std::span<const uint8_t> blob,
                                              std::optional<std::span<const uint8_t>> entropy) = 0;
};

// AES-256-GCM under a per-user master key: 32 random bytes in a 0600 file
// ("$XDG_DATA_HOME/Quorvanta/Live/data-protection.key" by default), made
// on the first protect. The entropy is authenticated data, so a blob only
// opens with the entropy it was made with.
class MasterKeyDataProtection : public DataProtection {
 public:
  // Without a path, the default file under the XDG data folder, looked up
  // at each call.
  explicit MasterKeyDataProtection(std::optional<std::filesystem::path> keyFile = std::nullopt);

  std::optional<std::vector<uint8_t>> protect(
      std::span<const uint8_t> plaintext, std::u16string_view description,
      std::optional<std::span<const uint8_t>> entropy) override;
  std::optional<WipedBytes> unprotect(std::span<const uint8_t> blob,
                                      std::optional<std::span<const uint8_t>> entropy) override;

  std::optional<std::filesystem::path> keyFile() const;

 private:
  std::optional<WipedBytes> loadKey(bool create) const;
  std::optional<std::filesystem::path> keyFile_;
};

}  // namespace quorvanta_persistence

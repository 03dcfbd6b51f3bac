// Seals the private part of stored abuse reports (the reporter's words and
// the reported person's name) with AES-256-GCM under one key per
// installation, kept in the secret store and made on the first seal.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lifetime_guard.h"
#include "safety/safety_waiters.h"

namespace qv::v2 {

// AES-GCM with 32-byte keys, 12-byte nonces, 16-byte tags and no associated
// data.
class ReportCipher {
 public:
  virtual ~ReportCipher() = default;
  // Ciphertext followed by the tag; none on failure.
  virtual std::optional<std::vector<uint8_t>> seal(const std::vector<uint8_t>& key,
                                                   const std::vector<uint8_t>& nonce,
                                                   std::string_view plain) const = 0;
  // The plain bytes, or none when the tag does not match or anything fails.
  virtual std::optional<std::string> open(const std::vector<uint8_t>& key,
                                          const std::vector<uint8_t>& nonce,
                                          const std::vector<uint8_t>& cipherAndTag) const = 0;
};

// Over OpenSSL's libcrypto.
class OpenSslAesGcm final : public ReportCipher {
 public:
  std::optional<std::vector<uint8_t>> seal(const std::vector<uint8_t>& key,
                                           const std::vector<uint8_t>& nonce,
                                           std::string_view plain) const override;
  std::optional<std::string> open(const std::vector<uint8_t>& key,
                                  const std::vector<uint8_t>& nonce,
                                  const std::vector<uint8_t>& cipherAndTag) const override;
};

// The process's secure random source: n bytes, or a throw.
std::vector<uint8_t> secureRandomBytes(size_t n);

// Standard Base64 with padding.
std::string base64Encode(const std::vector<uint8_t>& bytes);
// Strict: standard alphabet, padding required, nothing else.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

class AesGcmReportSealer {
 public:
  static constexpr std::string_view kSecretKey = "safety.reports.key.v1";
  static constexpr std::string_view kPrefix = "rs1.";

  using ReadKey = std::function<QCoro::Task<std::optional<std::string>>()>;
  using WriteKey = std::function<QCoro::Task<>(std::string keyText)>;
  using Random = std::function<std::vector<uint8_t>(size_t n)>;

  AesGcmReportSealer(ReadKey readKey, WriteKey writeKey, Random random = secureRandomBytes,
                     const ReportCipher* cipher = nullptr);
  AesGcmReportSealer(const AesGcmReportSealer&) = delete;
  AesGcmReportSealer& operator=(const AesGcmReportSealer&) = delete;

  // "rs1." + Base64(nonce | ciphertext | tag); none when no key can be had or
  // anything fails. Never throws.
  QCoro::Task<std::optional<std::string>> seal(std::string text);
  // The text, or none when the value is not sealed under this key. Never
  // creates a key; never throws.
  QCoro::Task<std::optional<std::string>> open(std::string sealed);

 private:
  QCoro::Task<std::optional<std::vector<uint8_t>>> keyFor(bool create);
  QCoro::Task<std::optional<std::vector<uint8_t>>> loadKey(bool create);

  ReadKey readKey_;
  WriteKey writeKey_;
  Random random_;
  OpenSslAesGcm ownCipher_;
  const ReportCipher* cipher_;
  std::optional<std::vector<uint8_t>> key_;
  bool loading_ = false;
  Waiters loaded_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::v2

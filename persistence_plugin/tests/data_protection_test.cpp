/*
 * Tests the master key protection against real files below a temporary home. They cover the key
 * file's size and modes, the match of entropy between protecting and unprotecting, the refusal of
 * altered or shortened blobs, and what happens when the key file is missing or malformed. The
 * fixture's helpers convert between text and bytes, and gtest builds a new fixture for each test.
 */
#include "persistence_plugin/data_protection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/temp_home.h"

namespace quorvanta_persistence {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) {
  return {s.begin(), s.end()};
}

class DataProtectionTest : public ::testing::Test {
 protected:
  std::filesystem::path keyFile() const {
    return home.data() / "Quorvanta" / "Live" / "data-protection.key";
  }
  std::vector<uint8_t> protect(std::string_view plain,
                               std::optional<std::span<const uint8_t>> entropy) {
    auto blob = protection.protect(bytesOf(plain), u"Quorvanta secret", entropy);
    EXPECT_TRUE(blob.has_value());
    return blob.value_or(std::vector<uint8_t>{});
  }
  // Keeps a refused blob (no value) apart from an empty secret that opened correctly (an empty
  // string).
  std::optional<std::string> unprotect(const std::vector<uint8_t>& blob,
                                       std::optional<std::span<const uint8_t>> entropy) {
    auto plain = protection.unprotect(blob, entropy);
    if (!plain) return std::nullopt;
    return std::string(plain->bytes().begin(), plain->bytes().end());
  }

  // Declared before the protection, so the home is set up first and removed last.
  TempHome home;
  MasterKeyDataProtection protection;
  const std::vector<uint8_t> entropy = bytesOf("Wrenfolding.Ambervault.Hollowquills.k2");
};

TEST_F(DataProtectionTest, CreatesPrivateMasterKeyOnFirstProtect) {
  const auto blob = protect("s3cret-token", entropy);
  ASSERT_TRUE(std::filesystem::exists(keyFile()));
  EXPECT_EQ(std::filesystem::file_size(keyFile()), 32u);
  EXPECT_EQ(TempHome::mode(keyFile()), 0600u);
  EXPECT_EQ(TempHome::mode(keyFile().parent_path()), 0700u);
  // A search that returns the end found nothing: neither the start of the entropy nor the
  // plaintext may show in the blob.
  EXPECT_EQ(std::search(blob.begin(), blob.end(), entropy.begin(), entropy.begin() + 6),
            blob.end());
  const std::string plain = "s3cret-token";
  EXPECT_EQ(std::search(blob.begin(), blob.end(), plain.begin(), plain.end()), blob.end());
  EXPECT_EQ(unprotect(blob, entropy), "s3cret-token");
  EXPECT_EQ(unprotect(protect("", entropy), entropy), "");
}

TEST_F(DataProtectionTest, EntropyMustMatch) {
  const auto withEntropy = protect("a", entropy);
  const auto without = protect("b", std::nullopt);
  EXPECT_EQ(unprotect(withEntropy, std::nullopt), std::nullopt);
  // One byte short of the full 38, so a matching beginning is not enough.
  EXPECT_EQ(unprotect(withEntropy, std::span<const uint8_t>(entropy).first(37)), std::nullopt);
  EXPECT_EQ(unprotect(without, entropy), std::nullopt);
  EXPECT_EQ(unprotect(without, std::nullopt), "b");
}

TEST_F(DataProtectionTest, RefusesEveryAlteredByte) {
  const auto blob = protect("value", entropy);
  for (size_t i = 0; i < blob.size(); ++i) {
    auto altered = blob;
    // Flips a single bit whose position moves with the index: bit 0 in byte 0, bit 1 in byte 9.
    altered[i] ^= static_cast<uint8_t>(1u << (i % 8));
    EXPECT_EQ(unprotect(altered, entropy), std::nullopt) << "byte " << i;
  }
  // Cuts the blob to nothing, to ten bytes and to one byte less than its full length.
  for (size_t size : {size_t{0}, size_t{10}, blob.size() - 1}) {
    EXPECT_EQ(unprotect({blob.begin(), blob.begin() + size}, entropy), std::nullopt) << size;
  }
}

TEST_F(DataProtectionTest, NeverCreatesOrReplacesKeyWhenUnprotecting) {
  const auto blob = protect("value", entropy);
  std::filesystem::remove(keyFile());
  // With the key gone, opening has to fail and must not leave a new key behind.
  EXPECT_EQ(unprotect(blob, entropy), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(keyFile()));
  // A new key does not open blobs of the lost one.
  protect("other", entropy);
  EXPECT_EQ(unprotect(blob, entropy), std::nullopt);
}

TEST_F(DataProtectionTest, UnusableKeyFileIsLeftAlone) {
  std::filesystem::create_directories(keyFile().parent_path());
  // Five bytes in place of a 32-byte key. Protecting must fail and keep the file, since a
  // replacement would destroy whatever it held.
  TempHome::writeFile(keyFile(), bytesOf("short"));
  EXPECT_FALSE(protection.protect(bytesOf("v"), u"d", entropy).has_value());
  EXPECT_EQ(TempHome::readFile(keyFile()), bytesOf("short"));
}

}  // namespace
}  // namespace quorvanta_persistence

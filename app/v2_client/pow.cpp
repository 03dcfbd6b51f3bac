/*
 * Solves and checks a hash puzzle: a decimal counter is appended to a nonce until the SHA-256
 * digest starts with enough zero hex digits. Solver and checker share the digit test and must hash
 * the same bytes, nonce first and then the counter's plain decimal text.
 */
#include "v2_client/pow.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

namespace qv::v2 {

namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

}  // namespace

bool hasZeroNibbles(std::span<const std::uint8_t> digest, int difficulty) {
  // A digest too short for the difficulty fails; difficulty 0 accepts any digest.
  if (difficulty < 0 || static_cast<std::size_t>((difficulty + 1) / 2) > digest.size()) {
    return false;
  }
  const int whole = difficulty / 2;
  for (int k = 0; k < whole; ++k) {
    if (digest[k] != 0) return false;
  }
  // For difficulty 5, two bytes must be zero and the third below 16. An even difficulty must not
  // read digest[whole], which can lie past the end: 64 digits use up all 32 bytes.
  return difficulty % 2 == 0 || digest[whole] < 16;
}

std::optional<std::string> solvePow(std::string_view nonce, int difficulty,
                                    const PowLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  // The nonce is hashed once; each candidate continues from a copy.
  Ctx prefix(EVP_MD_CTX_new());
  Ctx work(EVP_MD_CTX_new());
  EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!prefix || !work || !sha) {
    EVP_MD_free(sha);
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> shaOwner(sha, &EVP_MD_free);
  if (EVP_DigestInit_ex(prefix.get(), sha, nullptr) != 1 ||
      EVP_DigestUpdate(prefix.get(), nonce.data(), nonce.size()) != 1) {
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  char digits[24];
  for (std::int64_t i = 0; i < limits.maxCandidates; ++i) {
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
    unsigned int len = 0;
    // The copy overwrites the state that the previous candidate finalized.
    if (ec != std::errc() || EVP_MD_CTX_copy_ex(work.get(), prefix.get()) != 1 ||
        EVP_DigestUpdate(work.get(), digits, static_cast<std::size_t>(end - digits)) != 1 ||
        EVP_DigestFinal_ex(work.get(), digest, &len) != 1) {
      return std::nullopt;
    }
    if (hasZeroNibbles(std::span<const std::uint8_t>(digest, len), difficulty)) {
      return std::string(digits, end);
    }
    // The clock is read once per 4096 candidates to keep it cheap, so maxTime can be overrun by
    // one such batch.
    if (i % 4096 == 4095 && std::chrono::steady_clock::now() - start > limits.maxTime) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool checkPow(std::string_view nonce, int difficulty, std::string_view solution) {
  // Accepts only the form the solver writes: at most 19 digits, as in the largest int64, and no
  // leading zero. "0" passes, "007" does not.
  if (solution.empty() || solution.size() > 19 || (solution.size() > 1 && solution[0] == '0')) {
    return false;
  }
  for (char c : solution) {
    if (c < '0' || c > '9') return false;
  }
  std::string input(nonce);
  input.append(solution);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  return hasZeroNibbles(std::span<const std::uint8_t>(digest, len), difficulty);
}

}  // namespace qv::v2

#pragma once
// The proof of work of the app session handshake: find the first counter i
// such that SHA-256(nonce || decimal(i)) starts with `difficulty` zero
// hexadecimal digits. Pure and thread-safe; callers run it off the main loop.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::v2 {

struct PowLimits {
  std::int64_t maxCandidates = 5'000'000;
  std::chrono::microseconds maxTime{5'000'000};
};

// The first `difficulty` hex digits of the digest, most significant first,
// are zero.
bool hasZeroNibbles(std::span<const std::uint8_t> digest, int difficulty);

// The solution as decimal text, or none when a limit was reached first.
std::optional<std::string> solvePow(std::string_view nonce, int difficulty,
                                    const PowLimits& limits = {});

// Whether `solution` solves the challenge (used by the test servers).
bool checkPow(std::string_view nonce, int difficulty, std::string_view solution);

}  // namespace qv::v2

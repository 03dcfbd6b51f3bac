#pragma once
// Typed reads of JSON values for snapshot restores and action data. Actions
// read through the optional forms (a wrong type is a rejection, never an
// exception); restores read through the throwing forms, which name the key
// in a TypeError.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/json.h"

namespace qv::games {

// The member under key, or null when m is not an object or lacks it. A
// member holding JSON null counts as absent.
const Json* member(const Json& m, std::string_view key) noexcept;

// A JSON integer (not a real such as 1.0). Unsigned values above the signed
// range are not integers here.
std::optional<std::int64_t> integerOf(const Json& v) noexcept;
// Any JSON number, truncated toward zero and saturated to 64 bits.
std::optional<std::int64_t> truncatedOf(const Json& v) noexcept;
// The low 32 bits of a JSON integer (a generator state).
std::optional<std::uint32_t> low32Of(const Json& v) noexcept;
// The text of a JSON string.
std::optional<std::string> textOf(const Json& v);

// Restore helpers. Absent (or null) members give the default; a present
// member of the wrong type throws TypeError.
std::int64_t readInteger(const Json& m, std::string_view key);  // required
std::int64_t readIntegerOr(const Json& m, std::string_view key, std::int64_t fallback);
std::int64_t readNumber(const Json& m, std::string_view key);  // required, truncated
std::int64_t readNumberOr(const Json& m, std::string_view key, std::int64_t fallback);
std::optional<std::int64_t> readOptNumber(const Json& m, std::string_view key);
std::optional<std::int64_t> readOptInteger(const Json& m, std::string_view key);
std::uint32_t readRng(const Json& m, std::string_view key = "rng");  // required
std::optional<std::string> readOptText(const Json& m, std::string_view key);
std::string readTextOr(const Json& m, std::string_view key, std::string fallback);
std::vector<std::string> readTextList(const Json& m, std::string_view key);  // absent: empty
std::vector<std::int64_t> readIntegerList(const Json& m, std::string_view key);
const Json& readObject(const Json& m, std::string_view key);  // required
const Json* readOptObject(const Json& m, std::string_view key);
// True only for the boolean true.
bool isTrue(const Json& m, std::string_view key) noexcept;

// Parses JSON text from outside: none when it is not JSON or nests deeper
// than maxDepth arrays and objects.
std::optional<Json> parseUntrustedJson(std::string_view text, int maxDepth = 32);

[[noreturn]] void throwType(std::string_view key, std::string_view expected);

}  // namespace qv::games

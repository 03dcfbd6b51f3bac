#pragma once
// The sentences for refusals of live interaction: of the live connection and
// of chat messages (`liveRefusalText`), and of room joins and actions inside
// a room (`forbiddenText`). No Qt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::account {

namespace AccountStrings {
// "You are kicked from this server until 2026-03-05 09:07." (local time).
std::string refusalKickedUntil(std::int64_t untilMs);
}  // namespace AccountStrings

// None for codes that show nothing (e.g. "dev_only_account").
std::optional<std::string> liveRefusalText(std::string_view code,
                                           std::optional<std::int64_t> untilMs = std::nullopt);
std::string forbiddenText(std::string_view code);

}  // namespace qv::account
